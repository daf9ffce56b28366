// The rights of an installation, tried by real users: nobody (the desktop user here) and a
// second user who must not touch nobody's files.
#include "center/install/program_rights.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/defs/def_file.h"
#include "platform/process/root_only_file.h"
#include "testing/file_text.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace nv {
namespace {
namespace fs = std::filesystem;

// A user id that owns nothing in the tree, used as the second user beside nobody.
constexpr uid_t kOtherUser = 65533;

class ProgramRightsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Root is needed to change owners and to run shells as other users.
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        // The other users must be able to reach the program folder through the temporary root.
        fs::permissions(root_.path(), fs::perms(0755));
        program_ = root_.path() / "drive_c/Program Files/Norvane";
        drivers_ = root_.path() / "drive_c/Windows/system32/drivers";
        fs::create_directories(program_);
        fs::create_directories(drivers_);
        for (const char* name : {"Norvane.exe", "Norvane_srv.exe", "Norvane_Tray.exe"})
            nvtest::WriteFileText(program_ / name, "#!/bin/sh\necho ours\n");
        nvtest::WriteFileText(program_ / "BIN_NVDATA.HCF", "definitions");
        nvtest::WriteFileText(drivers_ / "nv_prot.sys", "driver");
        // A mode a careless copy could leave.
        fs::permissions(program_, fs::perms(0777));
        fs::permissions(program_ / "Norvane.exe", fs::perms(0777));
    }
    // Runs the script with "$1" set to the program folder, as the given user. A non-zero exit
    // means the attempt failed.
    int AsUser(uid_t uid, const std::string& script) {
        return nvtest::RunProcess({"/bin/sh", "-c", script, "sh", program_.string()}, uid).exitCode;
    }

    nvtest::TempRoot root_;
    fs::path program_, drivers_;
};

TEST_F(ProgramRightsTest, EveryEntryHasTheOwnerAndModeOfTheTable) {
    ApplyInstallationRights(program_, drivers_ / "nv_prot.sys", nvtest::kNobody);
    for (const RightsEntry& entry : InstallationRights()) {
        // The driver entry names the driver file; every other entry is relative to the program
        // folder.
        fs::path path = entry.path == kDriverRightsPath ? drivers_ / "nv_prot.sys" : program_ / entry.path;
        std::string name = path.string();
        while (name.back() == '\\') name.pop_back();
        struct stat st {};
        // lstat checks the entry itself, never a link's target. The 07777 mask keeps the setuid,
        // setgid and sticky bits in the comparison.
        ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, entry.mode) << name;
        EXPECT_EQ(st.st_uid, entry.owner == RightsOwner::Root ? 0u : nvtest::kNobody) << name;
        EXPECT_EQ(entry.kind == RightsKind::Folder, S_ISDIR(st.st_mode)) << name;
    }
    // The service's own checks agree: the programs are root's alone.
    std::string why;
    // The service's checks agree: the program file opens as root-only and the folder check reports
    // no problem, shown as an empty string.
    EXPECT_TRUE(win::OpenRootOnlyFile(program_ / "Norvane.exe", why).IsOpen()) << why;
    EXPECT_EQ(win::RootOnlyFolderProblem(program_), "");
}

TEST_F(ProgramRightsTest, NoOtherUserReplacesAProgramOrAddsOne) {
    ApplyInstallationRights(program_, drivers_ / "nv_prot.sys", nvtest::kNobody);
    // The attempts are overwriting, moving into Update, deleting and adding programs, adding one
    // through "Update/..", and overwriting the definitions. Each needs write access to a
    // root-owned file or to the program folder.
    const std::string attempts[] = {
        "echo bad > \"$1/Norvane.exe\"",
        "mv \"$1/Norvane_srv.exe\" \"$1/Update/x\"",
        "rm -f \"$1/Norvane_Tray.exe\"",
        "echo bad > \"$1/KW2.EXE\"",
        "ln -s /bin/sh \"$1/Update/../Norvane2.exe\"",
        "echo bad > \"$1/BIN_NVDATA.HCF\"",
    };
    for (const std::string& attempt : attempts) {
        // Each attempt must fail for the desktop user, who owns parts of the tree, as well as for
        // the unrelated user.
        EXPECT_NE(AsUser(nvtest::kNobody, attempt), 0) << attempt;
        EXPECT_NE(AsUser(kOtherUser, attempt), 0) << attempt;
    }
    EXPECT_EQ(nvtest::ReadFileText(program_ / "Norvane.exe"), "#!/bin/sh\necho ours\n");
    EXPECT_TRUE(fs::exists(program_ / "Norvane_Tray.exe"));
    EXPECT_FALSE(fs::exists(program_ / "KW2.EXE"));
}

TEST_F(ProgramRightsTest, TheDesktopUserWritesItsListsInPlaceAndNoOtherUserCan) {
    ApplyInstallationRights(program_, drivers_ / "nv_prot.sys", nvtest::kNobody);
    // The product's own writer, as the desktop user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!nvtest::BecomeNobody()) _exit(2);
        try {
            WriteFileAtomically((program_ / "USER_NVDATA.TXT").string(), "c:\\docs\\a.txt\r\n");
            WriteFileAtomically((program_ / "USER_PROCDATA.TXT").string(), "c:\\tools\\x.exe|.doc,\r\n");
        } catch (...) {
            _exit(1);
        }
        // _exit leaves the forked child without running the parent's exit handlers or flushing its
        // inherited buffers.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(nvtest::ReadFileText(program_ / "USER_NVDATA.TXT"), "c:\\docs\\a.txt\r\n");
    // Another user can neither change, replace nor remove them, nor the downloads of nobody.
    EXPECT_EQ(AsUser(nvtest::kNobody, "echo mine > \"$1/Update/APP.cab\""), 0);
    for (const std::string& attempt : {std::string("echo x > \"$1/USER_NVDATA.TXT\""),
                                       std::string("rm -f \"$1/USER_PROCDATA.TXT\""),
                                       std::string("rm -f \"$1/Update/APP.cab\""),
                                       std::string("echo x > \"$1/Update/APP.cab\"")}) {
        // The other user can neither write, remove nor replace nobody's lists or downloads.
        EXPECT_NE(AsUser(kOtherUser, attempt), 0) << attempt;
    }
    EXPECT_EQ(nvtest::ReadFileText(program_ / "USER_NVDATA.TXT"), "c:\\docs\\a.txt\r\n");
    EXPECT_EQ(nvtest::ReadFileText(program_ / "Update/APP.cab"), "mine\n");
}

TEST_F(ProgramRightsTest, ALinkWhereAListBelongsIsReplacedNeverFollowed) {
    const fs::path outside = root_.path() / "outside.txt";
    nvtest::WriteFileText(outside, "secret");
    // A link stands where the desktop user's list belongs before the rights are applied.
    fs::create_symlink(outside, program_ / "USER_NVDATA.TXT");
    ApplyInstallationRights(program_, drivers_ / "nv_prot.sys", nvtest::kNobody);
    struct stat st {};
    ASSERT_EQ(lstat((program_ / "USER_NVDATA.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(stat(outside.c_str(), &st), 0);
    // The temporary root is made by root, so the outside file starts out root's. It must still be
    // root's, which shows the owner change was not applied through the link.
    EXPECT_EQ(st.st_uid, 0u) << "the link's target was given away";
}

TEST(DesktopUser, TheUserWhoAskedThroughPkexecOrSudo) {
    // The id pkexec passes is taken as the desktop user.
    ASSERT_EQ(setenv("PKEXEC_UID", "1234", 1), 0);
    EXPECT_EQ(DesktopUser(), 1234u);
    unsetenv("PKEXEC_UID");
    // With PKEXEC_UID unset, sudo's SUDO_UID is used.
    ASSERT_EQ(setenv("SUDO_UID", "4321", 1), 0);
    EXPECT_EQ(DesktopUser(), 4321u);
    // A SUDO_UID of 0 yields no desktop user.
    ASSERT_EQ(setenv("SUDO_UID", "0", 1), 0);  // root asked for root: no desktop user from it
    nvtest::TempRoot root;
    EXPECT_EQ(DesktopUser(), std::nullopt);
    unsetenv("SUDO_UID");
}

}  // namespace
}  // namespace nv
