// Device paths of the driver's requests as drive paths, with a fixed table and with the
// drive map of a machine root.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "service/filter/device_path.h"
#include "testing/temp_root.h"

namespace {

// The table lists A: first. HarddiskVolume1 is a string prefix of HarddiskVolume13, yet the
// Volume13 case must give M:. So a device counts only when the path ends right after it or
// continues with a backslash.
TEST(DevicePath, BecomesTheDrivePathOfTheFirstDriveWhoseDeviceStartsIt) {
    const std::vector<nv::DriveDevice> drives = {{"A:", "\\Device\\HarddiskVolume1"},
                                                 {"C:", "\\Device\\HarddiskVolume3"},
                                                 {"M:", "\\Device\\HarddiskVolume13"}};
    struct Case {
        const char* in;
        const char* out;
    };
    // The device part matches regardless of case, as the second case shows, and the rest of the
    // path is copied unchanged. Input with no matching device, including the empty string, is
    // returned as it is.
    const Case cases[] = {
        {"\\Device\\HarddiskVolume3\\x\\a.txt", "C:\\x\\a.txt"},
        {"\\DEVICE\\harddiskvolume3\\Windows\\Win.INI", "C:\\Windows\\Win.INI"},  // the rest keeps its case
        {"\\Device\\HarddiskVolume3", "C:"},
        {"\\Device\\HarddiskVolume13\\y", "M:\\y"},          // not A: with "3\y" after it
        {"\\Device\\HarddiskVolume1\\z", "A:\\z"},
        {"\\Device\\HarddiskVolume7\\z", "\\Device\\HarddiskVolume7\\z"},  // no such drive
        {"\\x\\Device\\HarddiskVolume3\\q", "\\x\\Device\\HarddiskVolume3\\q"},  // only at the start
        {"", ""},
    };
    // Streaming c.in names the failing input in the message.
    for (const Case& c : cases) EXPECT_EQ(nv::DevicePathToDrivePath(c.in, drives), c.out) << c.in;
}

// The stream suffix is cut at its first colon. IsOwnLogFile matches app.log or kw2.log regardless
// of case, and only as the whole last path component: myapp.log, app.logs and app.log\x all fail.
TEST(DevicePath, StreamNamesAreCutAndOwnLogFilesKnown) {
    EXPECT_EQ(nv::CutStreamName("\\Device\\HarddiskVolume1\\x\\a.txt:stream:$DATA"), "\\Device\\HarddiskVolume1\\x\\a.txt");
    EXPECT_EQ(nv::CutStreamName("\\a\\b"), "\\a\\b");
    for (const char* yes : {"C:\\x\\App.Log", "C:\\app.log", "KW2.LOG", "C:\\a b\\kw2.log"}) {
        EXPECT_TRUE(nv::IsOwnLogFile(yes)) << yes;
    }
    for (const char* no : {"C:\\x\\app.log.txt", "C:\\app.logs", "C:\\myapp.log", "C:\\app.log\\x", ""}) {
        EXPECT_FALSE(nv::IsOwnLogFile(no)) << no;
    }
}

// Drive D: is mapped to a folder of the temporary root, so it gets its own device name. That name
// must differ from C:'s for the two conversions below to tell them apart.
TEST(DevicePath, UsesTheDriveMapOfTheMachineRoot) {
    nvtest::TempRoot root;
    win::InitMachineRoot();
    std::filesystem::create_directories(root.path() / "data_d");
    win::AddDrive('D', root.path() / "data_d");
    const std::string c = win::QueryDosDevice("C:");
    const std::string d = win::QueryDosDevice("D:");
    ASSERT_FALSE(c.empty());
    ASSERT_FALSE(d.empty());
    ASSERT_NE(c, d);
    auto drives = nv::CurrentDriveDevices();
    ASSERT_GE(drives.size(), 2u);
    // The one-argument overload is expected to read the machine's current drive map, not a fixed
    // table.
    EXPECT_EQ(nv::DevicePathToDrivePath(c + "\\Users\\a.txt"), "C:\\Users\\a.txt");
    EXPECT_EQ(nv::DevicePathToDrivePath(d + "\\b\\c.doc"), "D:\\b\\c.doc");
    // The :zone stream is cut before conversion, since it would otherwise stay in the drive path.
    EXPECT_EQ(nv::DevicePathToDrivePath(nv::CutStreamName(d + "\\b\\c.doc:zone")), "D:\\b\\c.doc");
}

}  // namespace
