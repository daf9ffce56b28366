/*
 * Checks the machine's folder table and NormalizePath against a temporary machine root. SetUp
 * points the machine layer at that root and reloads the table, so every test starts from the same
 * folders whatever an earlier test did. The table is shared through a shared_ptr: a reload builds
 * a new table, and a caller that kept the old pointer still sees the old folders.
 */
#include "common/sys/system_paths.h"

#include <gtest/gtest.h>

#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

class SystemPathsTest : public ::testing::Test {
protected:
    // Reloading is needed because InitSystemPaths fills the table only once per process; without
    // it a test would see folders read under an earlier root.
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        win::InitMachineRoot();
        nv::ReloadSystemPaths();
    }
    // root_ is a member, so it is constructed with the fixture, before SetUp runs.
    nvtest::TempRoot root_;
};

TEST_F(SystemPathsTest, FoldersComeFromTheRoot) {
    auto f = nv::InitSystemPaths();
    EXPECT_EQ(f->windows, "C:\\Windows\\");
    EXPECT_EQ(f->driveRoot, "C:\\");
    EXPECT_EQ(f->system, "C:\\Windows\\system32\\");
    EXPECT_EQ(f->drivers, "C:\\Windows\\system32\\drivers\\");
    // An empty string marks a folder that could not be found.
    EXPECT_EQ(f->systemWow64, "");
    // The profile is the application-data folder with its last component cut off, and it keeps the
    // trailing backslash.
    EXPECT_EQ(f->profile, "C:\\Windows\\system32\\config\\systemprofile\\AppData\\");
    // The search list starts with the system folder and then the Windows folder; PATH entries
    // follow.
    EXPECT_EQ(f->searchList.at(0), f->system);
    EXPECT_EQ(f->searchList.at(1), f->windows);
}

TEST_F(SystemPathsTest, KnownFoldersBecomeTokensInTheirOrder) {
    const std::string programs = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    const std::string userStart = "C:\\Windows\\system32\\config\\systemprofile\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu";
    struct Case {
        std::string path, normalized;
    } cases[] = {
        {"C:\\Windows\\System32\\drivers\\etc\\hosts", "%SYSDIR%\\drivers\\etc\\hosts"},
        {"c:\\windows\\SYSTEM32\\kernel32.dll", "%SYSDIR%\\kernel32.dll"},
        {"C:\\Windows\\notepad.exe", "%WINDIR%\\notepad.exe"},
        {"C:\\Program Files\\Common Files\\x.dll", "%COMMONFILES%\\x.dll"},
        {"C:\\Program Files\\App\\a.exe", "%PROGRAMFILES%\\App\\a.exe"},
        {programs + "\\Startup\\run.lnk", "%START_PROGRAMSALL%\\Startup\\run.lnk"},
        {userStart + "\\Programs\\Startup\\me.lnk", "%START_PROGRAMS%\\Startup\\me.lnk"},
        // The profile token (AppData without its last part) comes before the Start Menu's.
        {userStart + "\\x.lnk", "%USERPROFILE%\\Roaming\\Microsoft\\Windows\\Start Menu\\x.lnk"},
        {"C:\\Windows\\system32\\config\\systemprofile\\Desktop\\d.txt", "%DESKTOP%\\d.txt"},
        {"C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\y", "%USERPROFILE%\\Local\\y"},
        {"C:\\ProgramData\\z", "%ALLUSERS_APPDATA%\\z"},
        {"C:\\Windows\\Downloaded Program Files\\c.ocx", "%WINDIR%\\Downloaded Program Files\\c.ocx"},
        {"C:\\data\\file.txt", "%SystemDiskRoot%\\data\\file.txt"},
        {"D:\\data\\file.txt", "D:\\data\\file.txt"},
        {"", ""},
    };
    // The match ignores letter case ("c:\windows\SYSTEM32"). A path on another drive is left
    // unchanged, and so is an empty path. "Downloaded Program Files" keeps its name under
    // %WINDIR%.
    for (const auto& c : cases) EXPECT_EQ(nv::NormalizePath(c.path), c.normalized) << c.path;
}

TEST_F(SystemPathsTest, FoldersAreReadOncePerProcess) {
    auto before = nv::InitSystemPaths();
    // This moves the Windows folder in the registry. The cached table does not see the change
    // until ReloadSystemPaths, so "C:\WINNT" first matches only the drive root.
    win::RegistryKey::Create(win::Hive::LocalMachine, win::kNtCurrentVersionKey).WriteString("SystemRoot", "C:\\WINNT");
    EXPECT_EQ(nv::NormalizePath("C:\\WINNT\\a"), "%SystemDiskRoot%\\WINNT\\a");
    nv::ReloadSystemPaths();
    EXPECT_EQ(nv::NormalizePath("C:\\WINNT\\a"), "%WINDIR%\\a");
    EXPECT_EQ(before->windows, "C:\\Windows\\");  // an earlier reader keeps its table
}

}  // namespace
