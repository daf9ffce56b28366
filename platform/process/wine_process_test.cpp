#include "platform/process/wine_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testing/temp_root.h"
#include "testing/wait_for.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct CommandLineCase {
    const char* commandLine;
    const char* program;  // nullptr: not a Wine program
};

TEST(WineProcess, TheProgramOfAWineCommandLine) {
    const std::string withNuls("C:\\windows\\system32\\cmd.exe\0/c\0del\0x", 35);
    const CommandLineCase cases[] = {
        {"C:\\windows\\system32\\cmd.exe /c del C:\\x.txt   ", "C:\\windows\\system32\\cmd.exe"},
        {"C:\\windows\\system32\\services.exe", "C:\\windows\\system32\\services.exe"},
        {"C:\\Program Files\\Tool Kit\\tool.EXE -v", "C:\\Program Files\\Tool Kit\\tool.EXE"},
        {"\"C:\\Program Files\\a.exe.d\\run.exe\" /q", "C:\\Program Files\\a.exe.d\\run.exe"},
        {"C:\\tools\\a.exec.exe x", "C:\\tools\\a.exec.exe"},
        {"  d:\\game\\start", "d:\\game\\start"},
        {"/usr/bin/wine64 notepad", nullptr},
        {"notepad.exe", nullptr},
        {"", nullptr},
        {"\"", nullptr},
    };
    for (const auto& c : cases) {
        auto program = win::WineProgramOfCommandLine(c.commandLine);
        if (c.program == nullptr) {
            EXPECT_FALSE(program) << c.commandLine;
        } else {
            EXPECT_EQ(program.value_or("(none)"), c.program) << c.commandLine;
        }
    }
    EXPECT_EQ(win::WineProgramOfCommandLine(withNuls).value_or("(none)"), "C:\\windows\\system32\\cmd.exe");
}

// A process whose executable is named as Wine's loader and whose arguments carry a Windows
// command line, as Wine leaves them.
TEST(WineProcess, ARunningWineProcessNamesItsWindowsProgram) {
    nvtest::TempRoot root;
    const fs::path loader = root.path() / "wine64";
    fs::copy_file("/bin/sleep", loader);
    fs::permissions(loader, fs::perms(0755));
    std::string arg0 = "C:\\windows\\system32\\cmd.exe";
    std::string arg1 = "30";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, loader.c_str(), nullptr, nullptr, argv, environ), 0);
    // The kernel fills in the new program's arguments a moment after the spawn returns.
    EXPECT_TRUE(nvtest::WaitFor([&] { return win::WineProgramPath(pid).has_value(); }));
    EXPECT_EQ(win::WineProgramPath(pid).value_or("(none)"), "C:\\windows\\system32\\cmd.exe");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Any other process, whatever its arguments say, runs no Wine program.
    EXPECT_FALSE(win::WineProgramPath(getpid()));
    EXPECT_TRUE(win::IsWineLoaderName("wine64-preloader"));
    EXPECT_FALSE(win::IsWineLoaderName("wineserver64"));
}

}  // namespace
