// A service program for the manager's tests. It runs as a service through the dispatcher,
// accepts STOP, PAUSE/CONTINUE and SHUTDOWN, and writes what happens to it to a record file
// so that the tests can see it from outside:
//   scm_test_service [--record FILE] [--exit-now] [--stop-code N] [--no-pause]
//     --record FILE   append one line per event: "main ARGS...", "control N", "stopped"
//     --exit-now      end at once without connecting to the manager
//     --stop-code N   report N as the service-specific exit code when stopping
//     --no-pause      do not accept PAUSE/CONTINUE
// Run by hand (not by the manager) it prints the dispatcher's error and exits 2.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/scm/service_host.h"

namespace {

std::string recordPath;
uint32_t stopCode = 0;
bool acceptPause = true;

std::mutex lock;  // guards status, stopRequested and the record file
std::condition_variable stopSignal;
bool stopRequested = false;
win::ServiceStatusHandle statusHandle = 0;
win::ServiceStatus status;

void Record(const std::string& line) {
    if (recordPath.empty()) return;
    std::ofstream out(recordPath, std::ios::app);
    out << line << '\n';
}

void Report(uint32_t state, uint32_t waitHint = 0) {
    status.serviceType = win::kServiceWin32OwnProcess;
    status.currentState = state;
    status.controlsAccepted =
        state == win::kServiceStartPending || state == win::kServiceStopPending || state == win::kServiceStopped
            ? 0
            : win::kServiceAcceptStop | win::kServiceAcceptShutdown | (acceptPause ? win::kServiceAcceptPauseContinue : 0);
    status.waitHint = waitHint;
    status.checkPoint = waitHint != 0 ? status.checkPoint + 1 : 0;
    if (state == win::kServiceStopped && stopCode != 0) {
        status.win32ExitCode = win::kScErrorServiceSpecificError;
        status.serviceSpecificExitCode = stopCode;
    }
    if (uint32_t error = win::SetServiceStatus(statusHandle, status)) {
        std::fprintf(stderr, "SetServiceStatus: %u\n", error);
    }
}

uint32_t Handler(uint32_t control, uint32_t, void*) {
    std::lock_guard guard(lock);
    Record("control " + std::to_string(control));
    switch (control) {
        case win::kServiceControlStop:
        case win::kServiceControlShutdown:
            Report(win::kServiceStopPending, 1000);
            stopRequested = true;
            stopSignal.notify_all();
            return 0;
        case win::kServiceControlPause:
            Report(win::kServicePaused);
            return 0;
        case win::kServiceControlContinue:
            Report(win::kServiceRunning);
            return 0;
        case win::kServiceControlInterrogate:
            Report(status.currentState, status.waitHint);
            return 0;
        default:
            return win::kScErrorCallNotImplemented;
    }
}

void ServiceMain(const std::vector<std::string>& args) {
    std::unique_lock guard(lock);
    std::string line = "main";
    for (const auto& a : args) line += " " + a;
    Record(line);
    uint32_t error = 0;
    statusHandle = win::RegisterServiceCtrlHandlerEx(args.at(0), Handler, &error);
    if (statusHandle == 0) {
        std::fprintf(stderr, "RegisterServiceCtrlHandlerEx: %u\n", error);
        return;
    }
    Report(win::kServiceStartPending, 1000);
    Report(win::kServiceRunning);
    stopSignal.wait(guard, [] { return stopRequested; });
    Record("stopped");
    Report(win::kServiceStopped);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--record" && i + 1 < argc) {
            recordPath = argv[++i];
        } else if (arg == "--stop-code" && i + 1 < argc) {
            stopCode = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--no-pause") {
            acceptPause = false;
        } else if (arg == "--exit-now") {
            return 3;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    uint32_t error = win::StartServiceCtrlDispatcher({{"ScmTestService", ServiceMain}});
    if (error != 0) {
        std::fprintf(stderr, "StartServiceCtrlDispatcher: %u\n", error);
        return 2;
    }
    return 0;
}
