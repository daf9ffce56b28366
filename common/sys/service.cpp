/*
 * Installs, removes, starts and queries one named service through the platform's service control
 * manager calls. Every method opens its own manager and service handles with the access it needs.
 * The handles close when they go out of scope, so nothing stays open between calls. Each failure
 * goes through Fail, which stores the error code in lastError and reports the operation, the
 * failing call and the service name. Install may call Start, and Start may wait for the service
 * database to unlock and for the service to leave the start-pending state.
 */
#include "common/sys/service.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/drives/drives.h"
#include "platform/registry/registry.h"

#include "common/log/log.h"

namespace nv {
namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(100);
// With one poll every 100 ms, 10001 polls let a service stay start-pending for about 1000 s before
// the wait gives up.
constexpr int kStartPendingPolls = 10001;
// 60000 ms gives WaitForDatabaseUnlock 601 checks spaced 100 ms apart, about one minute.
constexpr uint32_t kUnlockWaitMs = 60000;

bool FileExists(const std::string& path) {
    std::error_code ec;
    // A ':' as the second character marks a drive path, which exists only when its drive maps to a
    // host folder. Other paths are checked as host paths, and an empty path never exists.
    if (path.size() >= 2 && path[1] == ':') {
        auto host = win::DrivePathToHost(path);
        return host && std::filesystem::exists(*host, ec);
    }
    return !path.empty() && std::filesystem::exists(path, ec);
}

// Splits a list of names separated by NUL characters and skips empty pieces: "Tcpip\0\0Afd" gives
// {"Tcpip", "Afd"}, and an empty text gives no names.
std::vector<std::string> SplitDependencies(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

}  // namespace

TService::TService(const std::string& serviceName) : name(serviceName) {}

void TService::Fail(const char* operation, const char* call, uint32_t error) {
    lastError = error;
    ReportError(2, std::string("TService.") + operation + " " + call + " service=" + name +
                       " lastError=" + std::to_string(error));
}

void TService::SetBinaryPath(const std::string& path) {
    binaryPath = path;
    // A path containing a blank is wrapped in quotes so that C:\Program Files\Norvane\srv.exe
    // stays one command word. binaryPath keeps the bare path for the existence check in Install.
    commandPath = path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
}

bool TService::Install(bool startNow, bool waitForUnlock) {
    // An empty or missing binary path fails as file-not-found before the service manager is
    // opened.
    if (!FileExists(binaryPath)) {
        Fail("Install", "FileExists", win::kScErrorFileNotFound);
        return false;
    }
    win::ScManagerHandle manager;
    if (uint32_t error = win::OpenSCManager({}, {}, win::kScManagerAllAccess, manager)) {
        Fail("Install", "OpenSCManager", error);
        return false;
    }
    win::ScServiceHandle service;
    // A service that already exists is kept as it is and its configuration is not rewritten. The
    // description and the optional start below still happen.
    if (win::OpenService(manager, name, win::kServiceAllAccess, service) != win::kErrorSuccess) {
        win::ServiceConfig config;
        config.serviceType = serviceType;
        config.startType = startType;
        config.errorControl = win::kServiceErrorNormal;
        config.binaryPathName = commandPath;
        config.dependencies = SplitDependencies(dependencies);
        config.serviceStartName = "LocalSystem";
        config.displayName = displayName;
        if (uint32_t error = win::CreateService(manager, name, config, win::kServiceAllAccess, service)) {
            Fail("Install", "CreateService", error);
            return false;
        }
    }
    // A description that cannot be written is reported but does not make Install fail.
    if (!description.empty()) {
        try {
            win::RegistryKey::Create(win::Hive::LocalMachine, std::string(win::kServicesKey) + "\\" + name)
                .WriteString("Description", description);
        } catch (const win::RegistryError& e) {
            Fail("Install", "RegSetValueEx Description", static_cast<uint32_t>(e.code()));
        }
    }
    return startNow ? Start(true, waitForUnlock) : true;
}

bool TService::UnInstall(bool stopFirst, bool deleteKey) {
    win::ScManagerHandle manager;
    if (uint32_t error = win::OpenSCManager({}, {}, win::kScManagerCreateService, manager)) {
        Fail("UnInstall", "OpenSCManager", error);
        return false;
    }
    win::ScServiceHandle service;
    if (uint32_t error = win::OpenService(manager, name, win::kServiceAllAccess, service)) {
        Fail("UnInstall", "OpenService", error);
        return false;
    }
    // A failed stop is reported, and deletion goes ahead anyway.
    if (stopFirst) {
        win::ServiceStatus status;
        if (uint32_t error = win::ControlService(service, win::kServiceControlStop, status)) {
            Fail("UnInstall", "ControlService", error);
        }
    }
    bool deleted = true;
    if (uint32_t error = win::DeleteService(service)) {
        Fail("UnInstall", "DeleteService", error);
        deleted = false;
    }
    if (deleteKey) {
        try {
            win::RegistryKey::DeleteTree(win::Hive::LocalMachine, std::string(win::kServicesKey) + "\\" + name);
        } catch (const win::RegistryError& e) {
            Fail("UnInstall", "RegDeleteKey", static_cast<uint32_t>(e.code()));
        }
    }
    // Only DeleteService decides the result; a registry key that cannot be removed is only
    // reported.
    return deleted;
}

bool TService::Start(bool waitRunning, bool waitForUnlock) {
    win::ScManagerHandle manager;
    if (uint32_t error = win::OpenSCManager(
            {}, {}, win::kScManagerConnect | win::kScManagerCreateService | win::kScManagerQueryLockStatus, manager)) {
        Fail("Start", "OpenSCManager", error);
        return false;
    }
    win::ScServiceHandle service;
    if (uint32_t error = win::OpenService(manager, name, win::kServiceQueryStatus | win::kServiceStart, service)) {
        Fail("Start", "OpenService", error);
        return false;
    }
    // Start goes on to StartService whatever the wait returns.
    if (waitForUnlock) WaitForDatabaseUnlock(manager, kUnlockWaitMs);
    uint32_t error = win::StartService(service);
    // A service that is already running counts as started.
    if (error != win::kErrorSuccess && error != win::kScErrorServiceAlreadyRunning) {
        Fail("Start", "StartService", error);
        return false;
    }
    return waitRunning ? WaitForStartPending(service) : true;
}

bool TService::WaitForStartPending(const win::ScServiceHandle& service) {
    win::ServiceStatusProcess status;
    for (int i = 0; i < kStartPendingPolls; ++i) {
        if (uint32_t error = win::QueryServiceStatusEx(service, status)) {
            Fail("WaitForStartPending", "QueryServiceStatusEx", error);
            return false;
        }
        // Any state other than start-pending ends the wait, and only running counts as success. A
        // service still pending after the last poll gives false.
        if (status.currentState != win::kServiceStartPending) break;
        std::this_thread::sleep_for(kPollEvery);
    }
    return status.currentState == win::kServiceRunning;
}

bool TService::WaitForDatabaseUnlock(const win::ScManagerHandle& manager, uint32_t ms) {
    bool locked = true;
    // Checks ms / 100 + 1 times, 100 ms apart, then once more after the loop. A failed query gives
    // false at once.
    for (uint32_t i = 0; i < ms / 100 + 1; ++i) {
        if (!ServiceManagerLocked(manager, locked)) return false;
        if (!locked) return true;
        std::this_thread::sleep_for(kPollEvery);
    }
    if (!ServiceManagerLocked(manager, locked)) return false;
    return !locked;
}

bool TService::ServiceManagerLocked(const win::ScManagerHandle& manager, bool& locked) {
    win::ServiceLockStatus status;
    if (uint32_t error = win::QueryServiceLockStatus(manager, status)) {
        Fail("ServiceManagerLocked", "QueryServiceLockStatus", error);
        return false;
    }
    locked = status.isLocked;
    return true;
}

bool TService::IsInstalled() {
    win::ScManagerHandle manager;
    if (uint32_t error = win::OpenSCManager({}, {}, win::kScManagerConnect, manager)) {
        Fail("IsInstalled", "OpenSCManager", error);
        return false;
    }
    win::ScServiceHandle service;
    // Any OpenService failure, not only an unknown name, counts as not installed and is reported
    // through Fail.
    if (uint32_t error = win::OpenService(manager, name, win::kServiceQueryStatus, service)) {
        Fail("IsInstalled", "OpenService", error);
        return false;
    }
    return true;
}

bool TService::GetCurrentState(uint32_t& state) {
    win::ScManagerHandle manager;
    if (uint32_t error =
            win::OpenSCManager({}, {}, win::kScManagerConnect | win::kScManagerQueryLockStatus, manager)) {
        Fail("GetCurrentState", "OpenSCManager", error);
        return false;
    }
    win::ScServiceHandle service;
    if (uint32_t error = win::OpenService(manager, name, win::kServiceQueryStatus, service)) {
        Fail("GetCurrentState", "OpenService", error);
        return false;
    }
    win::ServiceStatus status;
    if (uint32_t error = win::QueryServiceStatus(service, status)) {
        Fail("GetCurrentState", "QueryServiceStatus", error);
        return false;
    }
    // state is written only on success; on failure the caller's value is left as it was.
    state = status.currentState;
    return true;
}

bool TService::IsRunning() {
    uint32_t state = 0;
    // A failed query counts as not running.
    return GetCurrentState(state) && state == win::kServiceRunning;
}

}  // namespace nv
