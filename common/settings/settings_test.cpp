/*
 * Tests the settings accessors against a registry and a drive table set up for each test. The
 * fixture sets a session variable, maps drive Z to the host root so that ProgramFolder can form a
 * drive path, and holds a TempRoot member for the test's lifetime. Raw reads a value together with
 * its type, so a test can check how the value was stored.
 */
#include "common/settings/settings.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "testing/temp_root.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("NORVANE_SESSION", "43", 1);
        win::AddDrive('z', "/");
    }
    std::optional<win::RegValue> Raw(const char* name) {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, nv::kSettingsKey);
        return key ? key->Read(name) : std::nullopt;
    }
    nvtest::TempRoot root_;
};

TEST_F(SettingsTest, MissingIntegerIsWrittenWithTheCallersDefault) {
    // The first read writes 0. After the key is deleted, the next reader writes its own default 1,
    // so the stored mode depends on which default was read first.
    EXPECT_EQ(nv::ReadInt(nv::kValProtectionMode, nv::kServiceModeDefault), 0);
    EXPECT_EQ(nv::ReadString(nv::kValProtectionMode, "?"), "0");
    win::RegistryKey::DeleteTree(win::Hive::LocalMachine, nv::kSettingsKey);
    EXPECT_EQ(nv::ReadInt(nv::kValProtectionMode, nv::kUserModeDefault), 1);
    EXPECT_EQ(nv::ReadString(nv::kValProtectionMode, "?"), "1");
    // Text that is no number gives the default and stays as it is.
    nv::WriteString("Stat3", "many");
    EXPECT_EQ(nv::ReadInt("Stat3", 0), 0);
    EXPECT_EQ(nv::ReadString("Stat3", ""), "many");
}

TEST_F(SettingsTest, OnlyTheTextOneIsOn) {
    struct Case {
        const char* text;
        bool on;
    } cases[] = {{"1", true}, {"-1", false}, {"true", false}, {"0", false}, {"", false}, {" 1", false}};
    for (const auto& c : cases) {
        nv::WriteString(nv::kValAutoUpdate, c.text);
        EXPECT_EQ(nv::ReadFlag(nv::kValAutoUpdate), c.on) << c.text;
    }
    EXPECT_FALSE(nv::ReadFlag(nv::kValSendStats));
}

TEST_F(SettingsTest, DateTimesAreEightByteDoubles) {
    nv::WriteDateTime(nv::kValRunTrayNext, 46000.25);
    EXPECT_DOUBLE_EQ(nv::ReadDateTime(nv::kValRunTrayNext, 0), 46000.25);
    auto raw = Raw(nv::kValRunTrayNext);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, win::RegType::Binary);
    EXPECT_EQ(raw->data.size(), 8u);
    // Stored as text it counts as absent.
    nv::WriteString(nv::kValRunTrayNext, "46000.25");
    // The text value has type Sz, so ReadDateTime returns the default 0.
    EXPECT_DOUBLE_EQ(nv::ReadDateTime(nv::kValRunTrayNext, 0), 0);
    EXPECT_GT(nv::NowAsDateTime(), 46000.0);  // after 2025-12-09
}

TEST_F(SettingsTest, InstallationIdIsMadeOnceAndKept) {
    std::string id = nv::InstallationId();
    // NV, then the code name the test system reports as VISTA, then 16 hex digits from the 8 bytes
    // of the date-time.
    EXPECT_TRUE(std::regex_match(id, std::regex("NVVISTA[0-9A-F]{16}"))) << id;
    EXPECT_EQ(nv::InstallationId(), id);
    EXPECT_EQ(nv::ReadString(nv::kValUid, ""), id);
}

TEST_F(SettingsTest, ProgramFolderIsTheExecutablesFolderAsADrivePath) {
    std::string folder = nv::ProgramFolder();
    EXPECT_EQ(folder.substr(0, 3), "Z:\\");
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_EQ(nv::ServicePath(), folder + "Norvane_srv.exe");
    EXPECT_EQ(nv::UserProcsPath(), folder + "USER_PROCDATA.TXT");
    // Mapping the drive path back must give the executable's host folder.
    EXPECT_EQ(*win::DrivePathToHost(folder), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

TEST_F(SettingsTest, WindowsAreFoundByClassWhileTheyExist) {
    EXPECT_EQ(nv::FindTrayWindow(), nullptr);
    win::MessageThread thread;
    win::HWND tray = thread.CreateWindow(nv::kTrayWindowClass, [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) {
        return win::LRESULT(0);
    });
    // The window is found only while it exists; after DestroyWindow the lookup gives nullptr
    // again.
    EXPECT_EQ(nv::FindTrayWindow(), tray);
    EXPECT_EQ(nv::FindCenterWindow(), nullptr);
    thread.DestroyWindow(tray);
    EXPECT_EQ(nv::FindTrayWindow(), nullptr);
}

}  // namespace
