// A fresh machine root per test with helpers to create, query and clean up services that
// run the test service program (scm_test_service).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/scm/scm.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace scmtest {

// Each test gets a fresh temporary root, a manager handle opened with full access and a list of
// service names whose processes are killed at the end; the helpers wrap the manager calls for
// services that run the test program.
class ScmTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so every test needs root.
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        root_ = std::make_unique<nvtest::TempRoot>();
        win::InitMachineRoot();
        ASSERT_EQ(win::OpenSCManager({}, {}, win::kScManagerAllAccess, manager_), 0u);
    }

    void TearDown() override {
        // No service process outlives its test.
        for (const auto& name : started_) {
            win::ScServiceHandle service;
            win::ServiceStatusProcess status;
            if (win::OpenService(manager_, name, win::kServiceQueryStatus, service) == 0 &&
                win::QueryServiceStatusEx(service, status) == 0 && status.processId != 0) {
                kill(static_cast<pid_t>(status.processId), SIGKILL);
            }
        }
        // The temporary root is removed only after every listed service process has been killed.
        root_.reset();
    }

    static std::string TestServiceProgram() { return (nvtest::BuildBinDir() / "scm_test_service").string(); }
    static std::string Nvadm() { return (nvtest::BuildBinDir() / "nvadm").string(); }

    std::filesystem::path RecordFile(const std::string& name) const { return root_->path() / ("record-" + name); }

    // ImagePath of the test service, recording into RecordFile(name).
    std::string TestImage(const std::string& name, const std::string& extra = {}) const {
        // Example: TestImage("X", "--no-pause") gives "\"<bin>/scm_test_service\" --record
        // \"<root>/record-X\" --no-pause"; the quotes keep a blank in either path inside one
        // argument.
        std::string line = "\"" + TestServiceProgram() + "\" --record \"" + RecordFile(name).string() + "\"";
        if (!extra.empty()) line += " " + extra;
        return line;
    }

    uint32_t Create(const std::string& name, const std::string& imagePath,
                    uint32_t type = win::kServiceWin32OwnProcess) {
        win::ServiceConfig config;
        config.serviceType = type;
        config.binaryPathName = imagePath;
        win::ScServiceHandle service;
        // The name is listed before the call, so TearDown covers it whatever CreateService
        // returns.
        started_.push_back(name);
        return win::CreateService(manager_, name, config, win::kServiceAllAccess, service);
    }

    win::ScServiceHandle Open(const std::string& name, uint32_t access = win::kServiceAllAccess) {
        win::ScServiceHandle service;
        // EXPECT rather than ASSERT lets the helper return a value; on failure the
        // default-constructed handle is returned.
        EXPECT_EQ(win::OpenService(manager_, name, access, service), 0u) << name;
        return service;
    }

    win::ServiceStatusProcess Query(const std::string& name) {
        win::ServiceStatusProcess status;
        win::ScServiceHandle service = Open(name, win::kServiceQueryStatus);
        EXPECT_EQ(win::QueryServiceStatusEx(service, status), 0u);
        return status;
    }

    // Waits (at most 20 s) until the service is in `state`; its last status.
    win::ServiceStatusProcess WaitForState(const std::string& name, uint32_t state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        win::ServiceStatusProcess status = Query(name);
        // On timeout the last status is returned as it is, so callers check currentState
        // themselves; the state is polled every 10 ms.
        while (status.currentState != state && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            status = Query(name);
        }
        return status;
    }

    uint32_t Start(const std::string& name, const std::vector<std::string>& args = {}) {
        return win::StartService(Open(name), args);
    }

    uint32_t Control(const std::string& name, uint32_t control, win::ServiceStatus* status = nullptr) {
        win::ServiceStatus local;
        // A null status sends the reply into a local that is dropped.
        return win::ControlService(Open(name), control, status != nullptr ? *status : local);
    }

    std::vector<std::string> RecordLines(const std::string& name) const {
        // A record file that does not exist yet yields an empty list.
        std::ifstream in(RecordFile(name));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::unique_ptr<nvtest::TempRoot> root_;
    win::ScManagerHandle manager_;
    std::vector<std::string> started_;
};

}  // namespace scmtest
