// Writing, installing, loading, unloading and removing the driver in a fresh machine root,
// with the real filter manager and nv_prot.sys (this test program carries the driver as the
// resource "BIN_DRV", as the service does).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/drives/drives.h"
#include "platform/fltmgr/user/fltuser.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "service/filter/driver_install.h"
#include "service/filter/test/driver_support.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kDriverPath = "C:\\Windows\\system32\\drivers\\nv_prot.sys";

class DriverInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::InitMachineRoot();
        driverFile_ = *win::DrivePathToHost(kDriverPath);
    }
    void TearDown() override { nvfilter::UnloadDriverAndWait(); }

    static std::string Bytes(const fs::path& path) { return nvfilter::ReadText(path); }
    static win::RegistryKey Key(const std::string& path) {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, path);
        if (!key) throw std::runtime_error("no key " + path);
        return std::move(*key);
    }

    nvtest::TempRoot root_;
    fs::path driverFile_;
};

TEST_F(DriverInstallTest, ExtractWritesTheResourceOnceAndKeepsAnyExistingFile) {
    fs::remove_all(driverFile_.parent_path());  // the drivers folder is made when missing
    ASSERT_TRUE(nv::ExtractDriver("BIN_DRV", kDriverPath));
    const std::string built = Bytes(nvtest::BuildBinDir() / "nv_prot.sys");
    ASSERT_GT(built.size(), 1000u);
    EXPECT_EQ(Bytes(driverFile_), built);
    // An old driver of another version stays.
    nvfilter::WriteText(driverFile_, "old driver");
    EXPECT_TRUE(nv::ExtractDriver("BIN_DRV", kDriverPath));
    EXPECT_EQ(Bytes(driverFile_), "old driver");
    // A resource the program does not carry writes nothing.
    fs::remove(driverFile_);
    EXPECT_FALSE(nv::ExtractDriver("BIN_NONE", kDriverPath));
    EXPECT_FALSE(fs::exists(driverFile_));
}

TEST_F(DriverInstallTest, InstallRegistersTheDriverServiceWithItsInstanceValues) {
    ASSERT_TRUE(nv::InstallProtectorDriver(kDriverPath));
    auto service = Key("SYSTEM\\CurrentControlSet\\Services\\nv_prot");
    EXPECT_EQ(service.ReadDword("Type"), 2u);          // SERVICE_FILE_SYSTEM_DRIVER
    EXPECT_EQ(service.ReadDword("Start"), 3u);         // SERVICE_DEMAND_START
    EXPECT_EQ(service.ReadDword("ErrorControl"), 1u);  // SERVICE_ERROR_NORMAL
    EXPECT_EQ(service.ReadString("ImagePath"), kDriverPath);
    EXPECT_EQ(service.ReadString("DisplayName"), "Norvane Filter Driver");
    EXPECT_EQ(service.ReadString("Group"), "FSFilter System Recovery");
    EXPECT_EQ(service.ReadMultiString("DependOnService"), std::vector<std::string>{"FltMgr"});
    EXPECT_EQ(Key("SYSTEM\\CurrentControlSet\\Services\\nv_prot\\Instances").ReadString("DefaultInstance"),
              "AltitudeAndFlags");
    auto entry = Key("SYSTEM\\CurrentControlSet\\Services\\nv_prot\\Instances\\AltitudeAndFlags");
    EXPECT_EQ(entry.ReadString("Altitude"), "221300");
    EXPECT_EQ(entry.ReadDword("Flags"), 0u);

    // Installing again finds the service and writes the instance values anew.
    win::RegistryKey::DeleteTree(win::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\nv_prot\\Instances");
    ASSERT_TRUE(nv::InstallProtectorDriver(kDriverPath));
    EXPECT_EQ(Key("SYSTEM\\CurrentControlSet\\Services\\nv_prot\\Instances\\AltitudeAndFlags").ReadString("Altitude"),
              "221300");
}

TEST_F(DriverInstallTest, LoadsUnloadsAndUninstallsThroughTheFilterManager) {
    const std::string missing = nvfilter::MissingPrerequisite();
    ASSERT_TRUE(missing.empty()) << missing;
    // Not installed: no matching minifilter.
    EXPECT_FALSE(nv::LoadProtectorDriver());
    ASSERT_TRUE(nv::ExtractDriver("BIN_DRV", kDriverPath));
    ASSERT_TRUE(nv::InstallProtectorDriver(kDriverPath));
    ASSERT_TRUE(nv::LoadProtectorDriver());
    std::vector<win::AttachedVolume> volumes;
    ASSERT_EQ(win::FilterListVolumes(volumes), win::S_OK);
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes[0].letter, 'C');
    EXPECT_EQ(volumes[0].deviceName, win::QueryDosDevice("C:"));
    // Loaded already: FilterLoad reports it, which does not count as loaded now.
    EXPECT_FALSE(nv::LoadProtectorDriver());
    EXPECT_TRUE(nv::UnloadProtectorDriver());
    EXPECT_FALSE(nv::UnloadProtectorDriver());

    ASSERT_TRUE(nv::LoadProtectorDriver());
    EXPECT_TRUE(nv::UninstallProtectorDriver(true, true));
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\nv_prot"));
    ASSERT_EQ(win::FilterListVolumes(volumes), win::S_OK);
    EXPECT_TRUE(volumes.empty());
    EXPECT_TRUE(fs::exists(driverFile_));  // the file stays
    // Nothing left to remove.
    EXPECT_FALSE(nv::UninstallProtectorDriver(true, true));
}

}  // namespace
