// nvadm sc query|start|stop|delete NAME: the service control manager from the command line.
//   query   prints the state name: RUNNING, STOPPED, START_PENDING, STOP_PENDING, PAUSED, ...
//   start   starts the service and waits until it has left START_PENDING; fails unless it
//           then runs
//   stop    sends STOP and waits until the service has stopped
//   delete  deletes the service (a running one is removed when it stops)
// nvadm sc autostart|autostop: what the machine does at boot and at shutdown.
//   autostart  starts every service of the root whose start type is automatic and that does
//              not run yet (one that runs counts as started), printing the name of each it
//              started; fails when one could not be started (the others are still started)
//   autostop   stops every automatic service that runs
// Exit status: 0 done, 1 failed (the error on standard error with its Windows number),
// 2 bad usage.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "tools/nvadm/commands.h"

namespace nvadm {
namespace {

constexpr const char* kUsage = "sc query|start|stop|delete NAME | sc autostart|autostop";
constexpr auto kWaitLimit = std::chrono::seconds(30);
constexpr auto kPollEvery = std::chrono::milliseconds(50);

std::string ErrorText(uint32_t error) {
    const char* text = nullptr;
    switch (error) {
        case win::kScErrorAccessDenied: text = "access is denied"; break;
        case win::kScErrorFileNotFound: text = "the service's program was not found"; break;
        case win::kScErrorInvalidName: text = "the service name is invalid"; break;
        case win::kScErrorServiceDoesNotExist: text = "the service does not exist"; break;
        case win::kScErrorServiceAlreadyRunning: text = "the service is already running"; break;
        case win::kScErrorServiceNotActive: text = "the service has not been started"; break;
        case win::kScErrorServiceCannotAcceptCtrl: text = "the service cannot accept control messages now"; break;
        case win::kScErrorInvalidServiceControl: text = "the service does not accept this control"; break;
        case win::kScErrorServiceRequestTimeout: text = "the service did not respond in time"; break;
        case win::kScErrorServiceDatabaseLocked: text = "the service database is locked"; break;
        case win::kScErrorServiceDisabled: text = "the service is disabled"; break;
        case win::kScErrorServiceMarkedForDelete: text = "the service has been marked for deletion"; break;
        case win::kScErrorProcessAborted: text = "the service's process ended unexpectedly"; break;
        case win::kScErrorDependentServicesRunning: text = "other running services depend on it"; break;
        case win::kScErrorNotSupported: text = "no driver loader is available for a driver service"; break;
        default: break;
    }
    std::string line = text != nullptr ? text : "failed";
    return line + " (error " + std::to_string(error) + ")";
}

int Failed(const std::string& verb, const std::string& name, uint32_t error) {
    return Fail("sc " + verb + " " + name + ": " + ErrorText(error));
}

// Polls the state while `keepWaiting` holds for it (at most kWaitLimit); the last status read.
template <typename Predicate>
uint32_t WaitWhile(const win::ScServiceHandle& service, Predicate keepWaiting, win::ServiceStatus& status) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (true) {
        if (uint32_t error = win::QueryServiceStatus(service, status)) return error;
        if (!keepWaiting(status.currentState) || std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(kPollEvery);
    }
}

// The win32 services of the root whose start type is automatic, in name order.
std::vector<std::string> AutomaticServices() {
    std::vector<std::string> names;
    auto services = win::RegistryKey::Open(win::Hive::LocalMachine, win::kServicesKey);
    if (!services) return names;
    for (const std::string& name : services->SubKeyNames()) {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, std::string(win::kServicesKey) + "\\" + name);
        if (!key || key->ReadDword("Start").value_or(0) != win::kServiceAutoStart) continue;
        if ((key->ReadDword("Type").value_or(0) & (win::kServiceWin32OwnProcess | win::kServiceWin32ShareProcess)) == 0) continue;
        names.push_back(name);
    }
    return names;
}

int StartOrStop(const std::string& verb, const std::string& name);

int RunAutomatic(bool start) {
    int status = 0;
    for (const std::string& name : AutomaticServices()) {
        win::ScManagerHandle manager;
        win::ScServiceHandle service;
        win::ServiceStatus now;
        if (win::OpenSCManager({}, {}, win::kScManagerConnect, manager) != 0 ||
            win::OpenService(manager, name, win::kServiceQueryStatus, service) != 0 ||
            win::QueryServiceStatus(service, now) != 0) {
            status = Fail("sc " + std::string(start ? "autostart " : "autostop ") + name + ": cannot query it");
            continue;
        }
        const bool runs = now.currentState != win::kServiceStopped;
        if (runs == start) continue;
        if (StartOrStop(start ? "start" : "stop", name) != 0) {
            status = 1;
            continue;
        }
        std::printf("%s\n", name.c_str());
    }
    return status;
}

int RunSc(const Args& args) {
    if (args.size() == 1 && (args[0] == "autostart" || args[0] == "autostop")) return RunAutomatic(args[0] == "autostart");
    if (args.size() != 2) return Fail(std::string("usage: nvadm ") + kUsage, 2);
    return StartOrStop(args[0], args[1]);
}

int StartOrStop(const std::string& verb, const std::string& name) {
    uint32_t access = 0;
    if (verb == "query") {
        access = win::kServiceQueryStatus;
    } else if (verb == "start") {
        access = win::kServiceStart | win::kServiceQueryStatus;
    } else if (verb == "stop") {
        access = win::kServiceStop | win::kServiceQueryStatus;
    } else if (verb == "delete") {
        access = win::kDelete;
    } else {
        return Fail("sc: unknown action \"" + verb + "\"; usage: nvadm " + kUsage, 2);
    }
    win::ScManagerHandle manager;
    if (uint32_t error = win::OpenSCManager({}, {}, win::kScManagerConnect, manager)) {
        return Failed(verb, name, error);
    }
    win::ScServiceHandle service;
    if (uint32_t error = win::OpenService(manager, name, access, service)) return Failed(verb, name, error);
    win::ServiceStatus status;
    if (verb == "query") {
        if (uint32_t error = win::QueryServiceStatus(service, status)) return Failed(verb, name, error);
        std::printf("%s\n", win::ServiceStateName(status.currentState));
        return 0;
    }
    if (verb == "start") {
        if (uint32_t error = win::StartService(service)) return Failed(verb, name, error);
        if (uint32_t error = WaitWhile(
                service, [](uint32_t state) { return state == win::kServiceStartPending; }, status)) return Failed(verb, name, error);
        if (status.currentState != win::kServiceRunning) {
            return Fail("sc start " + name + ": the service is " + win::ServiceStateName(status.currentState));
        }
        return 0;
    }
    if (verb == "stop") {
        if (uint32_t error = win::ControlService(service, win::kServiceControlStop, status)) {
            return Failed(verb, name, error);
        }
        if (uint32_t error = WaitWhile(
                service, [](uint32_t state) { return state != win::kServiceStopped; }, status)) return Failed(verb, name, error);
        if (status.currentState != win::kServiceStopped) {
            return Fail("sc stop " + name + ": the service is " + win::ServiceStateName(status.currentState));
        }
        return 0;
    }
    if (uint32_t error = win::DeleteService(service)) return Failed(verb, name, error);
    return 0;
}

Registration reg{"sc", RunSc, kUsage};

}  // namespace
}  // namespace nvadm
