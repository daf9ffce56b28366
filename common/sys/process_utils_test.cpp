/*
 * Runs the process, session and privilege helpers as root against a fresh machine root. Each test
 * lays out programs under the root's drive_c folder, which the drive path "C:\" reaches, and then
 * checks what the helpers report or start. The session test builds a desktop first: a sleeping
 * explorer.exe owned by nobody in session 7, plus root's record naming nobody as that session's
 * user. Only then is RunInUserSession asked to start a program there.
 */
#include "common/sys/process_utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/process/session_user.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

class ProcessUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Root is required because the tests start processes as other users and record session
        // users, which the header says only root may write.
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        win::InitMachineRoot();
    }
    nvtest::TempRoot root_;
};

TEST_F(ProcessUtilsTest, DescribesAndLaunchesProcesses) {
    nv::TProcess self;
    ASSERT_TRUE(self.Create(getpid()));
    EXPECT_EQ(self.parentPid, getppid());
    EXPECT_EQ(self.imageName, "nv_sys_test");
    // A pid the test expects no process to hold, so Create must report the process as gone.
    EXPECT_FALSE(nv::TProcess().Create(0x3FFFFFF0));

    // /bin/sh copied as sh.exe is reached through the drive path C:\Windows\sh.exe, and "exit 3"
    // gives a known exit code to read back.
    fs::copy_file("/bin/sh", root_.path() / "drive_c" / "Windows" / "sh.exe");
    nv::TProcess child;
    ASSERT_TRUE(child.Launch("C:\\Windows\\sh.exe", "-c \"exit 3\""));
    EXPECT_TRUE(child.handle.Wait(10000));
    EXPECT_EQ(child.handle.ExitCode(), 3u);
    EXPECT_FALSE(nv::TProcess().Launch("C:\\Windows\\missing.exe", ""));
}

TEST_F(ProcessUtilsTest, RunsAProgramOnTheDesktopOfASessionsUser) {
    const fs::path windows = root_.path() / "drive_c" / "Windows";
    fs::copy_file("/bin/sleep", windows / "explorer.exe");
    // The session's desktop: explorer.exe of user nobody in session 7, with its own variable.
    win::LaunchOptions desktop;
    desktop.uid = nvtest::kNobody;
    desktop.gid = nvtest::kNobody;
    desktop.sessionId = 7;
    desktop.environment = std::vector<std::string>{"DESKTOP_MARK=nobody-desktop", "PATH=/usr/bin:/bin"};
    auto explorer = win::CreateProcess("C:\\Windows\\explorer.exe 30", desktop);
    // Polls every 10 ms for up to 2 s (200 rounds) until the desktop process shows up in session
    // 7, since RunInUserSession fails when the session has no such process.
    for (int i = 0; i < 200 && nv::FindProcessInSession("explorer.exe", 7) < 0; ++i) usleep(10000);
    // Root's record names the session's user.
    ASSERT_TRUE(win::SetConsoleSessionUser(7, nvtest::kNobody));

    fs::copy_file("/bin/sh", windows / "report.exe");
    const fs::path out = root_.path() / "drive_c" / "report.txt";
    // Mode 01777 lets the program, which runs as nobody, create the report file in drive_c.
    fs::permissions(root_.path() / "drive_c", fs::perms(01777));
    pid_t started = 0;
    ASSERT_TRUE(nv::RunInUserSession(7, "C:\\Windows\\report.exe",
                                     "-c \"id -u > " + out.string() + "; echo $DESKTOP_MARK $NORVANE_SESSION >> " +
                                         out.string() + "\"",
                                     0x3000, true, &started));
    EXPECT_GT(started, 0);
    // Waits up to 3 s (300 rounds of 10 ms) for the report; the uid line plus the two words make
    // it at least 10 bytes once both commands have run.
    for (int i = 0; i < 300 && (!fs::exists(out) || fs::file_size(out) < 10); ++i) usleep(10000);
    std::ifstream in(out);
    std::string uid, mark, session;
    in >> uid >> mark >> session;
    // 65534 is nobody's uid, which shows the program ran as the session's user; the mark shows it
    // got explorer.exe's environment rather than the caller's.
    EXPECT_EQ(uid, "65534");
    EXPECT_EQ(mark, "nobody-desktop");
    EXPECT_EQ(session, "7");

    // Session 8 has no recorded user, so nothing starts.
    EXPECT_FALSE(nv::RunInUserSession(8, "C:\\Windows\\report.exe", "", 0x3000, true));
    kill(explorer.pid(), SIGKILL);
    explorer.Wait(10000);
}

TEST_F(ProcessUtilsTest, UserAndPrivilegesOfThisProcess) {
    // Running as root, the process is seen as the SYSTEM account.
    EXPECT_EQ(nv::CurrentUserSidText(), "S-1-5-18");
    EXPECT_EQ(nv::UserPrivileges().accountName, "SYSTEM");
    EXPECT_TRUE(nv::EnablePrivilege("SeLoadDriverPrivilege", true));
    EXPECT_FALSE(nv::EnablePrivilege("SeNoSuchPrivilege", true));
}

TEST_F(ProcessUtilsTest, GrantsEveryoneAccessToAnExistingKey) {
    // Fails while the key does not exist. After the grant, nvadm running as nobody can write a
    // value under the key.
    EXPECT_FALSE(nv::GrantEveryoneKeyAccess(win::Hive::LocalMachine, "Software\\Norvane"));
    win::RegistryKey::Create(win::Hive::LocalMachine, "Software\\Norvane");
    EXPECT_TRUE(nv::GrantEveryoneKeyAccess(win::Hive::LocalMachine, "Software\\Norvane"));
    auto add = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvadm").string(), "reg", "add",
                                   "HKLM\\Software\\Norvane", "ProtectionMode", "REG_SZ", "1"},
                                  nvtest::kNobody);
    EXPECT_EQ(add.exitCode, 0) << add.err;
}

}  // namespace
