/*
 * Checks the machine-root helpers against a temporary root: the derived paths and the default,
 * session numbers from the environment, the console session record, the modes MakeDirs gives, and,
 * when run as root, EnsureRootFolder's repair of entries another user planted.
 */
#include "platform/root/machine_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "testing/process_runner.h"

#include "testing/temp_root.h"

namespace {

TEST(MachineRoot, FollowsEnvironmentAndDefaults) {
    {
        nvtest::TempRoot root;
        EXPECT_EQ(win::MachineRoot(), root.path());
        EXPECT_EQ(win::RegistryDir(), root.path() / "registry");
        EXPECT_EQ(win::SessionObjectsDir(3), root.path() / "run" / "session" / "3");
    }
    // With the variable unset, MachineRoot falls back to its fixed default.
    unsetenv("NORVANE_ROOT");
    EXPECT_EQ(win::MachineRoot(), "/var/lib/norvane");
}

TEST(MachineRoot, SessionComesFromEnvironment) {
    setenv("NORVANE_SESSION", "7", 1);
    EXPECT_EQ(win::CurrentSessionId(), 7u);
    EXPECT_EQ(win::SessionIdOfProcess(getpid()), 7u);
    // "junk" fails the strict parse, so the result comes from the cgroup session or the default 1,
    // never from the variable.
    setenv("NORVANE_SESSION", "junk", 1);
    EXPECT_NE(win::CurrentSessionId(), 0u);  // falls back to logind or 1
    unsetenv("NORVANE_SESSION");
}

TEST(MachineRoot, ConsoleSessionIsRecordedInTheRoot) {
    nvtest::TempRoot root;
    EXPECT_EQ(win::ConsoleSessionId(), 1u);
    win::SetConsoleSessionId(4);
    EXPECT_EQ(win::ConsoleSessionId(), 4u);
}

TEST(MachineRoot, MakeDirsGivesParentsAPlainMode) {
    nvtest::TempRoot root;
    // 01777 is asked for the leaf only; run and shared, made as missing parents, must come out
    // 0755 despite the umask.
    ASSERT_TRUE(win::MakeDirs(win::RunDir() / "shared" / "leaf", 01777));
    struct stat st {};
    ASSERT_EQ(stat(win::RunDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((win::RunDir() / "shared" / "leaf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

// What another user (nobody) may have made where root wants a folder of its own: root ends
// with its own folder of the mode asked for, the entry set aside.
TEST(MachineRoot, RootFolderMadeByAnotherUserIsSetAside) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    namespace fs = std::filesystem;
    struct Planted {
        const char* what;
        std::function<bool(const fs::path&)> make;  // runs as nobody
    };
    const std::vector<Planted> cases = {
        {"a folder of nobody's", [](const fs::path& p) { return mkdir(p.c_str(), 0777) == 0; }},
        {"a link to a folder of nobody's",
         [](const fs::path& p) { return symlink("/tmp", p.c_str()) == 0; }},
        {"a file", [](const fs::path& p) { return close(open(p.c_str(), O_CREAT | O_WRONLY, 0666)) == 0; }},
    };
    for (const Planted& planted : cases) {
        SCOPED_TRACE(planted.what);
        nvtest::TempRoot root;
        const fs::path run = win::RunDir();
        ASSERT_EQ(mkdir(run.c_str(), 0777), 0);
        // A world-writable sticky run folder lets nobody create fltmgr inside it, and
        // EnsureRootFolder(run, 0755) must then reset the mode.
        ASSERT_EQ(chmod(run.c_str(), 01777), 0);  // as an older layout left it
        const fs::path dir = run / "fltmgr";
        // The child drops to nobody before planting the entry and leaves with _exit, so it runs no
        // test framework teardown; its exit status tells whether planting worked.
        pid_t child = fork();
        if (child == 0) {
            const bool ok = nvtest::BecomeNobody() && planted.make(dir);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(status, 0);

        ASSERT_TRUE(win::EnsureRootFolder(run, 0755));
        // Each planted entry, whether a foreign folder, a symlink that lstat sees as a link, or a
        // plain file, must be moved aside and replaced by root's 0700 folder.
        ASSERT_TRUE(win::EnsureRootFolder(dir, 0700));
        struct stat st {};
        ASSERT_EQ(lstat(run.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

}  // namespace
