// The fixture of the tests that mount drive C: through the filter manager: a fresh machine
// root, the test driver loaded (its host mounts C:), and its port on request.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/fltmgr/testing/fltest_support.h"
#include "platform/fltmgr/user/fltuser.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace fltest {

// Gives each filter-manager FUSE test a fresh temporary machine root with drive C prepared, the
// test driver loaded and the drive checked as mounted. TearDown undoes only what happened: it
// closes the port only if Connect opened one, and unloads only while loaded_ is set, so tests that
// unload or kill the host clear loaded_ first.
inline constexpr const char* kVolume = "\\Device\\HarddiskVolume3";

class FltmgrFuseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = fltest::MissingFusePrerequisite();
        ASSERT_TRUE(missing.empty()) << missing;
        root_ = std::make_unique<nvtest::TempRoot>();
        auto [drive, work] = fltest::PrepareDriveC(root_->path());
        drive_ = drive;
        work_ = work;
        fltest::WriteServiceKey(fltest::DriverImage());
        // On a failed load the host's log is printed to show why.
        ASSERT_EQ(win::FilterLoad(fltest::kService), win::S_OK)
            << fltest::ReadFile(win::flt::FltmgrDir() / "host.log");
        // Set only after a successful load, so a failed SetUp leaves TearDown nothing to unload.
        loaded_ = true;
        ASSERT_TRUE(fltest::IsMountPoint(drive_));
    }

    void TearDown() override {
        if (port_ != nullptr) win::CloseHandle(port_);
        if (loaded_) {
            EXPECT_EQ(win::FilterUnload(fltest::kService), win::S_OK);
            EXPECT_TRUE(fltest::WaitUnmounted(drive_));
        }
    }

    void Connect() {
        // These two words go to the driver as the connection context, sizeof context bytes.
        uint32_t context[2] = {1, 0};
        ASSERT_EQ(win::FilterConnectCommunicationPort(fltest::kPort, 0, context, sizeof context,
                                                      nullptr, &port_),
                  win::S_OK);
    }

    // The Windows name of a file below work_.
    static std::string NtName(const std::string& relative) {
        // For example, "sub/x1.txt" becomes "\Device\HarddiskVolume3\work\sub\x1.txt".
        std::string name = std::string(kVolume) + "\\work\\" + relative;
        for (char& c : name) {
            if (c == '/') c = '\\';
        }
        return name;
    }

    // Without uid the script runs as the test's own user.
    nvtest::ProcessResult Sh(const std::string& script, std::optional<uid_t> uid = std::nullopt) {
        return nvtest::RunProcess({"/bin/sh", "-c", script}, uid);
    }

    std::unique_ptr<nvtest::TempRoot> root_;
    std::filesystem::path drive_;
    std::filesystem::path work_;
    win::HANDLE port_ = nullptr;
    bool loaded_ = false;
};

}  // namespace fltest
