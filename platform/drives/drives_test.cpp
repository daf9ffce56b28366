/*
 * Checks the drive map with C: and D: on folders below root_.path() and z: on /. It covers
 * listing, device names and types, conversion in both directions, views, cache behaviour and
 * substitution.
 */
#include "platform/drives/drives.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/root/machine_root.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

class DrivesTest : public ::testing::Test {
protected:
    // Letters are given in both cases to show that either is accepted. Windows/System32 and
    // data/Docs exist on disk for the case-matching and reverse-lookup checks.
    void SetUp() override {
        fs::create_directories(root_.path() / "drive_c" / "Windows" / "System32");
        fs::create_directories(root_.path() / "data" / "Docs");
        win::AddDrive('c', root_.path() / "drive_c");
        win::AddDrive('D', root_.path() / "data");
        win::AddDrive('z', "/");
    }
    nvtest::TempRoot root_;
};

TEST_F(DrivesTest, ListsDrivesWithDevicesAndTypes) {
    auto drives = win::ListDrives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].letter, 'C');
    // C: is volume 3 and D: is volume 4, derived from their letters.
    EXPECT_EQ(drives[0].deviceName, "\\Device\\HarddiskVolume3");
    EXPECT_EQ(drives[0].type, win::DriveType::Fixed);
    EXPECT_EQ(win::GetLogicalDriveStrings(), (std::vector<std::string>{"C:\\", "D:\\", "Z:\\"}));
    EXPECT_EQ(win::GetDriveType("z:\\"), win::DriveType::Remote);
    EXPECT_EQ(win::GetDriveType("Q:\\"), win::DriveType::NoRootDir);
    EXPECT_EQ(win::QueryDosDevice("D:"), "\\Device\\HarddiskVolume4");
    EXPECT_EQ(win::QueryDosDevice("Q:"), "");
    EXPECT_TRUE(win::RemoveDrive('d'));
    // The second removal finds no link and returns false.
    EXPECT_FALSE(win::RemoveDrive('d'));
    EXPECT_FALSE(win::FindDrive('D'));
}

TEST_F(DrivesTest, DrivePathsMapToHostPaths) {
    // hostDir is resolved, so the expected paths start from the canonical folder.
    const fs::path c = fs::canonical(root_.path() / "drive_c");
    // "New Folder" does not exist and stays as written, "\\?\" is dropped, and "C:\" maps to the
    // drive folder itself.
    struct Case {
        const char* win;
        fs::path host;
    } cases[] = {
        {"C:\\Windows\\System32\\hosts", c / "Windows" / "System32" / "hosts"},
        {"c:\\WINDOWS\\system32", c / "Windows" / "System32"},  // case found on disk
        {"C:/Windows/New Folder", c / "Windows" / "New Folder"},
        {"C:\\..\\..\\etc\\passwd", c / "etc" / "passwd"},        // never above the drive
        {"\\\\?\\C:\\Windows", c / "Windows"},
        {"C:\\", c},
    };
    for (const auto& k : cases) {
        auto host = win::DrivePathToHost(k.win);
        ASSERT_TRUE(host) << k.win;
        EXPECT_EQ(*host, k.host) << k.win;
    }
    EXPECT_FALSE(win::DrivePathToHost("Q:\\x"));
    // Neither a relative path nor a UNC path is a drive path.
    EXPECT_FALSE(win::DrivePathToHost("relative\\x"));
    EXPECT_FALSE(win::DrivePathToHost("\\\\server\\share"));
}

TEST_F(DrivesTest, HostPathsMapBackThroughTheLongestDriveZLast) {
    const fs::path c = root_.path() / "drive_c";
    // The input need not be canonical, because HostToDrivePath resolves it first.
    EXPECT_EQ(win::HostToDrivePath(c / "Windows" / "System32"), "C:\\Windows\\System32");
    EXPECT_EQ(win::HostToDrivePath(c), "C:\\");
    EXPECT_EQ(win::HostToDrivePath(root_.path() / "data" / "Docs" / "a.txt"), "D:\\Docs\\a.txt");
    // /etc lies only under z:, the last resort, so without z: no drive holds it.
    EXPECT_EQ(win::HostToDrivePath("/etc/hostname"), "Z:\\etc\\hostname");
    win::RemoveDrive('z');
    EXPECT_FALSE(win::HostToDrivePath("/etc/hostname"));
}

TEST_F(DrivesTest, AddingADriveNeedsADirectory) {
    // A missing folder and a non-letter both throw before any link is made.
    EXPECT_THROW(win::AddDrive('e', root_.path() / "missing"), std::runtime_error);
    EXPECT_THROW(win::AddDrive('1', root_.path()), std::runtime_error);
}

}  // namespace

TEST_F(DrivesTest, AViewMovesWhereADrivesFilesAreLookedUp) {
    // The files of C: as another view shows them (a filter's client looks below the filter).
    const fs::path other = root_.path() / "view_of_c";
    // The view's folders are spelled in another case, so the names found come from the view, not
    // from drive_c.
    fs::create_directories(other / "WINDOWS" / "system32");
    const win::DriveDirView view = [&](const win::Drive& drive) -> std::optional<fs::path> {
        if (drive.letter == 'C') return other;
        return std::nullopt;
    };
    EXPECT_EQ(win::DrivePathToHost("C:\\Windows\\System32\\x.dll", view), other / "WINDOWS" / "system32" / "x.dll");
    // Drives for which the view gives nullopt keep their own folder.
    EXPECT_EQ(win::DrivePathToHost("D:\\Docs", view), root_.path() / "data" / "Docs");
    EXPECT_EQ(win::DrivePathToHost("C:\\Windows\\System32\\x.dll"),
              root_.path() / "drive_c" / "Windows" / "System32" / "x.dll");
}

TEST_F(DrivesTest, AChangedDriveMapIsSeenAtOnceAfterItWasKept) {
    // Once dosdevices/ has settled the map is kept between calls; any change of a link shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_EQ(win::ListDrives().size(), 3u);
    ASSERT_EQ(win::ListDrives().size(), 3u);
    fs::create_directories(root_.path() / "e");
    win::AddDrive('e', root_.path() / "e");
    // This read comes right after AddDrive; the folder's changed times force a fresh read.
    EXPECT_EQ(win::QueryDosDevice("E:"), "\\Device\\HarddiskVolume5");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_EQ(win::ListDrives().size(), 4u);
    // Replacing by rename still changes the folder's times, so the new target shows at once.
    win::AddDrive('e', root_.path() / "data");  // replaced in place
    EXPECT_EQ(win::FindDrive('e')->hostDir, root_.path() / "data");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_TRUE(win::FindDrive('e'));
    EXPECT_TRUE(win::RemoveDrive('e'));
    EXPECT_FALSE(win::FindDrive('e'));
}

namespace {

TEST_F(DrivesTest, ADriveInsideAnotherFixedDriveIsSubstituted) {
    fs::create_directories(root_.path() / "drive_c" / "Users" / "Shared");
    win::AddDrive('S', root_.path() / "drive_c" / "Users" / "Shared");
    win::AddDrive('T', root_.path() / "drive_c");
    // S lies below C:'s folder. T shares C:'s folder under a later letter, which also keeps C
    // itself from counting as substituted.
    EXPECT_TRUE(win::IsSubstitutedDrive('S'));   // below C:'s directory
    EXPECT_TRUE(win::IsSubstitutedDrive('t'));   // C:'s own directory under a later letter
    EXPECT_FALSE(win::IsSubstitutedDrive('C'));
    EXPECT_FALSE(win::IsSubstitutedDrive('D'));  // a directory of its own
    EXPECT_FALSE(win::IsSubstitutedDrive('Z'));  // the network drive holds every directory
    EXPECT_FALSE(win::IsSubstitutedDrive('Q'));  // no such drive
}

}  // namespace
