/*
 * Checks, under a temporary root, the folders and registry defaults that InitMachineRoot makes,
 * and that a second run keeps a value changed in between. Also checks that the reading functions
 * return the Vista defaults when the registry holds no values.
 */
#include "platform/machine/machine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

TEST(Machine, InitMakesTheWindowsSkeletonAndKeepsWhatExists) {
    // InitMachineRoot throws unless the effective uid is 0, so the test stops early without root.
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    win::InitMachineRoot();
    EXPECT_EQ(fs::read_symlink(root.path() / "dosdevices" / "c:"), "../drive_c");
    EXPECT_EQ(fs::read_symlink(root.path() / "dosdevices" / "z:"), "/");
    for (const char* dir : {"Windows/system32/drivers", "Windows/Temp", "Program Files/Common Files",
                            "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup", "Users/Public/Desktop"}) {
        EXPECT_TRUE(fs::is_directory(root.path() / "drive_c" / dir)) << dir;
    }
    EXPECT_EQ(win::WindowsDirectory(), "C:\\Windows");
    EXPECT_EQ(win::SystemDirectory(), "C:\\Windows\\system32");
    EXPECT_EQ(win::ShellFolder("Common Programs"), "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
    // Run as root, the per-user shell folders resolve below the system profile.
    EXPECT_EQ(win::ShellFolder("AppData"), "C:\\Windows\\system32\\config\\systemprofile\\AppData\\Roaming");
    EXPECT_EQ(win::TempPath(), "C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\Temp\\");
    EXPECT_EQ(win::ShellFolder("NoSuchFolder"), "");

    win::RegistryKey::Create(win::Hive::LocalMachine, win::kNtCurrentVersionKey).WriteString("SystemRoot", "D:\\WINNT");
    // The second run leaves the changed SystemRoot in place, because values are written only where
    // missing.
    win::InitMachineRoot();
    EXPECT_EQ(win::WindowsDirectory(), "D:\\WINNT");
}

TEST(Machine, MissingValuesGiveTheVistaDefaults) {
    nvtest::TempRoot root;
    // An empty registry folder leaves every value missing. The test expects uid 65534 to resolve
    // to the account name "nobody".
    fs::create_directories(root.path() / "registry");
    EXPECT_EQ(win::ProgramFilesDirectory(), "C:\\Program Files");
    EXPECT_EQ(win::CommonFilesDirectory(), "C:\\Program Files\\Common Files");
    EXPECT_EQ(win::DownloadedProgramFilesDirectory(), "C:\\Windows\\Downloaded Program Files");
    EXPECT_EQ(win::ProfileFolder(65534), "C:\\Users\\nobody");
    EXPECT_EQ(win::TempPath(), "C:\\Windows\\Temp\\");
}

}  // namespace
