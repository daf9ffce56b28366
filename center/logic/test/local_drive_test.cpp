/*
 * Tests the local-drive check and the all-users twin lookup. CheckLocalDrive gives a verdict for a
 * path, accepting only items below the root of a fixed drive. It has separate verdicts for other
 * drives, drive roots, malformed paths and drives substituted for a folder. IsOnLocalDrive is true
 * only for Accepted. AllUsersTwin maps a folder inside the user's desktop or pictures shell folder
 * to the same place under the all-users folder read from the registry.
 */
#include "center/logic/local_drive.h"

#include <gtest/gtest.h>

#include "center/logic/test/center_fixture.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;

using nv::LocalDriveVerdict;

class LocalDriveTest : public centertest::CenterMachineTest {};

TEST_F(LocalDriveTest, OnlyFoldersAndFilesOfAFixedDriveBelowItsRootPass) {
    // S: is mapped to a folder inside C: and must come out as Substituted, while D: gets its own
    // root and counts as a second fixed drive.
    fs::create_directories(RootPath() / "drive_c" / "Users" / "Shared");
    win::AddDrive('S', RootPath() / "drive_c" / "Users" / "Shared");  // subst S: C:\Users\Shared
    fs::create_directories(RootPath() / "disk_d");
    win::AddDrive('D', RootPath() / "disk_d");                          // a second disk
    struct Row {
        const char* path;
        LocalDriveVerdict verdict;
    } rows[] = {
        {"C:\\Users\\bob\\report.doc", LocalDriveVerdict::Accepted},
        {"c:\\Windows", LocalDriveVerdict::Accepted},
        {"D:\\Data\\", LocalDriveVerdict::Accepted},
        {"Z:\\tmp\\x.txt", LocalDriveVerdict::NotFixed},       // the network drive
        {"Q:\\nothing\\here", LocalDriveVerdict::NotFixed},    // no such drive
        {"C:\\", LocalDriveVerdict::DriveRoot},
        {"D:", LocalDriveVerdict::DriveRoot},
        {"C:\\\\", LocalDriveVerdict::DriveRoot},
        {"C:\\Users\\..", LocalDriveVerdict::NotDrivePath},
        {"C:\\.\\", LocalDriveVerdict::NotDrivePath},
        {"C:\\Users\\..bob\\x", LocalDriveVerdict::Accepted},
        {"S:\\notes.txt", LocalDriveVerdict::Substituted},
        {"\\\\server\\share\\x", LocalDriveVerdict::NotDrivePath},
        {"relative\\x", LocalDriveVerdict::NotDrivePath},
        {"", LocalDriveVerdict::NotDrivePath},
    };
    // "C:\Users\..bob\x" passes because "..bob" is a plain name; only components that are exactly
    // "." or ".." make a path malformed.
    for (const Row& row : rows) {
        EXPECT_EQ(nv::CheckLocalDrive(row.path), row.verdict) << row.path;
        EXPECT_EQ(nv::IsOnLocalDrive(row.path), row.verdict == LocalDriveVerdict::Accepted) << row.path;
    }
}

class AllUsersTwinTest : public centertest::CenterMachineTest {
protected:
    // The user values carry padding and a trailing backslash, which the lookup must trim and
    // normalise. The all-users Personal value is deleted, so Documents has no twin.
    void SetUp() override {
        CenterMachineTest::SetUp();
        auto user = win::RegistryKey::Create(win::Hive::CurrentUser, nv::kShellFoldersKey);
        user.WriteString("Personal", "C:\\Users\\bob\\Documents");
        user.WriteString("My Pictures", "  C:\\Users\\bob\\Pictures  ");
        user.WriteString("Desktop", "C:\\Users\\bob\\Desktop\\");
        auto machine = win::RegistryKey::Create(win::Hive::LocalMachine, nv::kShellFoldersKey);
        machine.WriteString("CommonPictures", "C:\\Users\\Public\\Pictures");
        machine.WriteString("Common Desktop", "C:\\Users\\Public\\Desktop");
        machine.DeleteValue("Common Personal");
    }
};

// Matching ignores case and a trailing backslash, subfolders carry over below the twin, and every
// twin ends with a backslash. Example: "C:\Users\...\Pictures\Holidays" becomes
// "C:\Users\Public\Pictures\Holidays\".
TEST_F(AllUsersTwinTest, DesktopAndPicturesHaveAllUsersTwinsOthersNone) {
    EXPECT_EQ(nv::CommonShellFolderName("My Pictures"), "CommonPictures");
    EXPECT_EQ(nv::CommonShellFolderName("Desktop"), "Common Desktop");
    struct Row {
        const char* folder;
        std::optional<std::string> twin;
    } rows[] = {
        {"C:\\Users\\bob\\Desktop\\", "C:\\Users\\Public\\Desktop\\"},
        {"c:\\users\\BOB\\desktop", "C:\\Users\\Public\\Desktop\\"},
        {"C:\\Users\\bob\\Desktop\\Work\\Old\\", "C:\\Users\\Public\\Desktop\\Work\\Old\\"},
        {"C:\\Users\\bob\\Pictures", "C:\\Users\\Public\\Pictures\\"},
        {"C:\\Users\\bob\\Pictures\\Holidays", "C:\\Users\\Public\\Pictures\\Holidays\\"},
        {"C:\\Users\\bob\\Documents\\", std::nullopt},   // Personal: no all-users counterpart
        {"C:\\Users\\bob\\Desktop2\\", std::nullopt},    // not inside the desktop
        {"C:\\Data\\", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(nv::AllUsersTwin(row.folder), row.twin) << row.folder;
}

// An all-users value that exists but is empty counts as absent, so no twin is returned.
TEST_F(AllUsersTwinTest, AnEmptyAllUsersValueGivesNoTwin) {
    win::RegistryKey::Create(win::Hive::LocalMachine, nv::kShellFoldersKey).WriteString("Common Desktop", "");
    EXPECT_EQ(nv::AllUsersTwin("C:\\Users\\bob\\Desktop"), std::nullopt);
}

}  // namespace
