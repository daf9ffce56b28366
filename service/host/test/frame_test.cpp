// The service frame run as a real service through the service control manager, and in the
// console: command line, states, pause and continue, stop, the trace file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/scm/scm.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {

using nvtest::WaitFor;

namespace fs = std::filesystem;
// The name the frame program installs itself under with /I; TearDown stops and deletes it.
constexpr const char* kName = "NvFrameTest";

// Polls until the condition holds; false after the deadline (a hang, not a slow machine).
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        win::InitMachineRoot();
    }
    void TearDown() override {
        // Leave no service process behind.
        win::ScServiceHandle service;
        // Runs after failed tests too: a service left installed would make the next test's /I fail
        // with error 1073.
        if (Open(service, win::kServiceAllAccess)) {
            win::ServiceStatus status;
            win::ControlService(service, win::kServiceControlStop, status);
            // The result of the wait is ignored, so deletion is tried even when the stop did not
            // finish.
            WaitFor([&] { return State() == win::kServiceStopped; });
            win::DeleteService(service);
        }
    }

    static std::string Program() { return (nvtest::BuildBinDir() / "nv_frame_test_service").string(); }
    static nvtest::ProcessResult Frame(std::vector<std::string> args) {
        args.insert(args.begin(), Program());
        return nvtest::RunProcess(args);
    }
    static nvtest::ProcessResult Nvadm(std::vector<std::string> args) {
        args.insert(args.begin(), (nvtest::BuildBinDir() / "nvadm").string());
        return nvtest::RunProcess(args);
    }
    static bool Open(win::ScServiceHandle& service, uint32_t access) {
        win::ScManagerHandle manager;
        // Both calls return 0 on success; any other value means the manager or the service could
        // not be opened.
        if (win::OpenSCManager("", "", win::kScManagerConnect, manager) != 0) return false;
        return win::OpenService(manager, kName, access, service) == 0;
    }
    static uint32_t State() {
        win::ScServiceHandle service;
        win::ServiceStatus status;
        // 0 means the state could not be read, so a WaitFor on a state keeps polling.
        if (!Open(service, win::kServiceQueryStatus) || win::QueryServiceStatus(service, status) != 0) return 0;
        return status.currentState;
    }
    std::string ReadText(const fs::path& path) const {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The frame writes its files on drive C, which lies under the root's drive_c folder.
    std::string FrameLog() const { return ReadText(root_.path() / "drive_c" / "frame.txt"); }
    std::string TraceLog() const { return ReadText(root_.path() / "drive_c" / "svc.log"); }
    // Returns the number on the last line that starts with "tick ", or 0 before the first tick.
    int Ticks() const {
        std::istringstream in(FrameLog());
        int ticks = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("tick ", 0) == 0) ticks = std::stoi(line.substr(5));
        }
        return ticks;
    }

    nvtest::TempRoot root_;
};

TEST_F(FrameTest, CommandLineErrorsNameTheArgument) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Each case runs the program once. Every error must reach standard error with one trailing
    // newline and exit code 1.
    const std::vector<Case> cases = {
        {{"-x"}, "Unknown switch -x"},
        {{"/q"}, "Unknown switch /q"},
        {{"abc"}, "Invalid parameter abc"},
        {{"/Ix"}, "Invalid parameter /Ix"},
        {{"/L", "-x"}, "Unknown switch -x"},
        {{"/D"}, "Error 1060 : The specified service does not exist as an installed service."},
        // Started by hand, not by the manager.
        {{}, "Error 1063 : The service process could not connect to the service controller."},
    };
    for (const Case& c : cases) {
        auto run = Frame(c.args);
        EXPECT_EQ(run.exitCode, 1) << c.error;
        EXPECT_EQ(run.err, c.error + "\n");
    }
}

TEST_F(FrameTest, RunsPausesContinuesAndStopsAsAService) {
    // /I and -i are both accepted as the install switch, as the second install shows.
    auto install = Frame({"/I"});
    ASSERT_EQ(install.exitCode, 0) << install.err;
    // A second install finds the service there.
    EXPECT_EQ(Frame({"-i"}).err, "Error 1073 : The specified service already exists.\n");

    win::ScServiceHandle service;
    ASSERT_TRUE(Open(service, win::kServiceAllAccess));
    win::ServiceConfig config;
    ASSERT_EQ(win::QueryServiceConfig(service, config), 0u);
    EXPECT_EQ(config.startType, win::kServiceAutoStart);
    EXPECT_EQ(config.serviceType, win::kServiceWin32OwnProcess);
    EXPECT_EQ(config.displayName, "Norvane Frame Test");
    // The first word of the image path must be this program, so the manager starts the same
    // binary.
    EXPECT_EQ(win::ServiceImageArgv(config.binaryPathName).at(0), Program());
    EXPECT_EQ(Nvadm({"sc", "query", kName}).out, "STOPPED\n");

    // "/L" among the start parameters switches the trace file on.
    ASSERT_EQ(win::StartService(service, {"/L"}), 0u);
    ASSERT_TRUE(WaitFor([&] { return State() == win::kServiceRunning; }));
    EXPECT_EQ(Nvadm({"sc", "query", kName}).out, "RUNNING\n");
    // Two ticks show that the worker is looping, not merely started.
    ASSERT_TRUE(WaitFor([&] { return Ticks() >= 2; }));

    win::ServiceStatus status;
    ASSERT_EQ(win::ControlService(service, win::kServiceControlPause, status), 0u);
    ASSERT_TRUE(WaitFor([&] { return State() == win::kServicePaused; }));
    // The worker may finish the pass it was in; then it holds.
    int paused = 0;
    // Polls until two readings 300 ms apart agree, then waits 300 ms more to confirm the count
    // stays frozen.
    ASSERT_TRUE(WaitFor([&] {
        int before = Ticks();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        paused = Ticks();
        return paused == before;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Ticks(), paused);

    ASSERT_EQ(win::ControlService(service, win::kServiceControlContinue, status), 0u);
    ASSERT_TRUE(WaitFor([&] { return State() == win::kServiceRunning; }));
    // More than one new tick shows the worker resumed, not just finished an old pass.
    ASSERT_TRUE(WaitFor([&] { return Ticks() > paused + 1; }));

    auto stop = Nvadm({"sc", "stop", kName});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    ASSERT_TRUE(WaitFor([&] { return State() == win::kServiceStopped; }));
    // The frame writes "stopped" once its stop path has run.
    EXPECT_NE(FrameLog().find("stopped\n"), std::string::npos);
    EXPECT_EQ(Nvadm({"sc", "query", kName}).out, "STOPPED\n");

    const std::string trace = TraceLog();
    // The trace must begin with this CRLF-ended line and hold one "Control request received" line
    // for each value below.
    EXPECT_EQ(trace.rfind("Service Main Here\r\n", 0), 0u) << trace;
    for (const char* state : {"00000002", "00000006", "00000005", "00000003"}) {
        EXPECT_NE(trace.find(std::string("Control request received ") + state + "\r\n"), std::string::npos) << state;
    }

    auto remove = Frame({"/D"});
    EXPECT_EQ(remove.exitCode, 0) << remove.err;
    win::ScServiceHandle gone;
    // After /D the service can no longer be opened.
    EXPECT_FALSE(Open(gone, win::kServiceQueryStatus));
}

TEST_F(FrameTest, AWorkerThatEndsStopsTheService) {
    ASSERT_EQ(Frame({"/I"}).exitCode, 0);
    ASSERT_EQ(Nvadm({"sc", "start", kName}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return Ticks() >= 1; }));
    EXPECT_TRUE(TraceLog().empty());  // no "/L": no trace
    // Setting this named event ends the worker on its own; the service must then stop with exit
    // code 0.
    ASSERT_EQ(Nvadm({"event", "set", "Global\\FrameTestEnd"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return State() == win::kServiceStopped; }));
    EXPECT_NE(FrameLog().find("end\n"), std::string::npos);
    win::ScServiceHandle service;
    win::ServiceStatus status;
    ASSERT_TRUE(Open(service, win::kServiceQueryStatus));
    ASSERT_EQ(win::QueryServiceStatus(service, status), 0u);
    EXPECT_EQ(status.win32ExitCode, 0u);
}

TEST_F(FrameTest, AConsoleRunStopsOnTerminate) {
    // The console run gets /L and /N on its command line and is started directly, not through the
    // manager.
    auto process = win::CreateProcess("\"" + Program() + "\" /L /N");
    ASSERT_TRUE(WaitFor([&] { return Ticks() >= 2; }));
    // Terminating the process must still take the normal stop path: "stopped" is logged and the
    // exit code is 0.
    ASSERT_EQ(kill(process.pid(), SIGTERM), 0);
    ASSERT_TRUE(process.Wait(20000));
    EXPECT_EQ(process.ExitCode(), 0u);
    EXPECT_NE(FrameLog().find("stopped\n"), std::string::npos);
    // Console runs trace too, and never talk to the manager.
    EXPECT_NE(TraceLog().find("Control request received 00000002"), std::string::npos);
    EXPECT_NE(TraceLog().find("Control request received 00000003"), std::string::npos);
}

}  // namespace
