// A fresh machine root for the center's tests: drives c: and z:, the Windows folders, the
// registry, and the program folder "C:\Program Files\Norvane\".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace centertest {

namespace fs = std::filesystem;

// Drive path with a trailing backslash; SetUp creates it under the machine root.
inline constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";
// The list file sits inside kProgramFolder.
inline constexpr const char* kListFile = "C:\\Program Files\\Norvane\\USER_NVDATA.TXT";

class CenterMachineTest : public ::testing::Test {
protected:
    // When not running as root, ASSERT_TRUE fails the test and returns from SetUp. The program
    // folder is created only after the temp root and machine root are set up, so Host can map it.
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        root_ = std::make_unique<nvtest::TempRoot>();
        win::InitMachineRoot();
        fs::create_directories(Host(kProgramFolder));
    }
    void TearDown() override { root_.reset(); }

    // A drive path that cannot be mapped records a non-fatal failure and gives an empty path.
    static fs::path Host(const std::string& drivePath) {
        auto host = win::DrivePathToHost(drivePath);
        EXPECT_TRUE(host.has_value()) << drivePath;
        return host.value_or(fs::path());
    }
    // Binary mode with truncation, so the file afterwards holds exactly these bytes.
    static void WriteBytes(const fs::path& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::string ReadBytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    const fs::path& RootPath() const { return root_->path(); }

private:
    // Reset in TearDown, so each test gets a new temp root.
    std::unique_ptr<nvtest::TempRoot> root_;
};

}  // namespace centertest
