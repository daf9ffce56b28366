/*
 * Tests the process, SID, privilege, version and command-line calls against the real host. The
 * fixture maps drive C to a fresh temporary folder and drive Z to "/", so test programs copied
 * into the temporary folder get C: paths, and binaries elsewhere on the host get Z: paths.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_.path() / "drive_c");
        win::AddDrive('c', root_.path() / "drive_c");
        win::AddDrive('z', "/");
    }
    nvtest::TempRoot root_;
};

TEST_F(ProcessTest, DescribesARunningProcess) {
    auto self = win::QueryProcess(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parentPid, getppid());
    EXPECT_EQ(self->uid, geteuid());
    // The test binary's own file name, whose file-name part becomes imageName.
    EXPECT_EQ(self->imageName, "nv_process_test");
    EXPECT_EQ(self->exePath, *win::HostToDrivePath(fs::read_symlink("/proc/self/exe")));
    EXPECT_EQ(self->exePath.substr(0, 3), "Z:\\");
    auto all = win::ProcessSnapshot();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& p) { return p.pid == getpid(); }));
    // This pid lies above the kernel's largest possible pid, so no process can have it.
    EXPECT_FALSE(win::QueryProcess(0x3FFFFFF0));
}

TEST(CommandLine, SplitsAsWindowsProgramsDo) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"\"C:\\Program Files\\Norvane\\Norvane.exe\" /install", {"C:\\Program Files\\Norvane\\Norvane.exe", "/install"}},
        {"prog a\\\\b \"c d\"", {"prog", "a\\\\b", "c d"}},
        {"prog \"a\\\"b\"", {"prog", "a\"b"}},
        {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},
        {"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},
        {"  prog   ", {"prog"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(win::SplitCommandLine(c.line), c.args) << c.line;
}

TEST_F(ProcessTest, StartsADrivePathProgramAndReportsItsExitCode) {
    fs::copy_file("/bin/sh", root_.path() / "drive_c" / "shell.exe");
    // The file is shell.exe but the path says SHELL.exe, so resolving a drive path must ignore
    // letter case for the program to start.
    auto handle = win::CreateProcess("\"C:\\SHELL.exe\" -c \"exit 7\"");
    ASSERT_TRUE(handle.valid());
    EXPECT_TRUE(handle.Wait(10000));
    EXPECT_EQ(handle.ExitCode(), 7u);
    EXPECT_THROW(win::CreateProcess("C:\\missing.exe"), std::system_error);
}

TEST_F(ProcessTest, RunsAsAnotherUserInAnotherSession) {
    // Only root can start a child under another uid and gid.
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    fs::copy_file("/bin/sleep", root_.path() / "drive_c" / "explorer.exe");
    win::LaunchOptions options;
    options.uid = nvtest::kNobody;
    options.gid = nvtest::kNobody;
    options.sessionId = 5;
    auto handle = win::CreateProcess("C:\\explorer.exe 30", options);
    ASSERT_TRUE(handle.valid());
    pid_t found = -1;
    for (int i = 0; i < 200 && found < 0; ++i) {  // until exec has replaced the forked image
        found = win::FindProcessInSession("EXPLORER.EXE", 5);
        if (found < 0) usleep(10000);
    }
    EXPECT_EQ(found, handle.pid());
    EXPECT_EQ(win::ProcessSessionId(handle.pid()), 5u);
    // The same image name in another session is not found.
    EXPECT_EQ(win::FindProcessInSession("explorer.exe", 6), -1);
    auto creds = win::QueryCredentials(handle.pid());
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->uid, nvtest::kNobody);
    // The options list no supplementary groups, so the child must not keep root's.
    EXPECT_TRUE(creds->groups.empty());
    kill(handle.pid(), SIGKILL);
    EXPECT_TRUE(handle.Wait(10000));
}

TEST(Sids, RootIsLocalSystemAndUsersRoundTrip) {
    EXPECT_EQ(win::SidOfUid(0), "S-1-5-18");
    std::string sid = win::SidOfUid(1000);
    EXPECT_EQ(sid.rfind("S-1-5-21-", 0), 0u);
    EXPECT_EQ(sid.substr(sid.size() - 5), "-1000");
    EXPECT_EQ(win::UidOfSid(sid), 1000u);
    EXPECT_EQ(win::UidOfSid("S-1-5-18"), 0u);
    // The same uid under other A, B and C parts is refused, because these parts must match the
    // ones taken from /etc/machine-id.
    EXPECT_FALSE(win::UidOfSid("S-1-5-21-1-2-3-1000"));
    EXPECT_FALSE(win::UidOfSid(sid + "x"));
    EXPECT_EQ(win::AccountNameOfUid(0), "SYSTEM");
    EXPECT_EQ(win::AccountDomainOfUid(0), "NT AUTHORITY");
    // A user other than root keeps the login name the host gives that uid.
    EXPECT_EQ(win::AccountNameOfUid(65534), "nobody");
}

TEST(Privileges, OnlyRootMayLoadDrivers) {
    EXPECT_TRUE(win::HoldsPrivilege(0, "SeLoadDriverPrivilege"));
    EXPECT_FALSE(win::HoldsPrivilege(1000, "SeLoadDriverPrivilege"));
    // The lower-case name still matches, so privilege names are compared ignoring letter case.
    EXPECT_TRUE(win::HoldsPrivilege(1000, "sechangenotifyprivilege"));
}

TEST_F(ProcessTest, VersionComesFromTheRootsRegistry) {
    // With none of the version values written yet, the defaults give Vista: 6.0, platform 2.
    auto vista = win::GetVersionEx();
    ASSERT_TRUE(vista);
    EXPECT_EQ(vista->major, 6u);
    EXPECT_EQ(vista->platformId, 2u);
    auto key = win::RegistryKey::Create(win::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    // "5.2" is split at the dot into major 5 and minor 2.
    key.WriteString("CurrentVersion", "5.2");
    win::RegistryKey::Create(win::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions")
        .WriteString("ProductType", "ServerNT");
    auto server = win::GetVersionEx();
    EXPECT_EQ(server->major, 5u);
    EXPECT_EQ(server->minor, 2u);
    // "ServerNT" maps to product type 3, the server value.
    EXPECT_EQ(server->productType, 3);
}

}  // namespace
