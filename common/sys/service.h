// TService: the programs' client of the service control manager. It installs, starts,
// queries and removes one service. Every failing call keeps its Windows error number in
// lastError and writes an error report naming the operation, the call and the service
// ("TService.Install CreateService service=NV_Service lastError=1073").
#pragma once

#include <cstdint>
#include <string>

#include "platform/scm/scm.h"

namespace nv {

class TService {
public:
    explicit TService(const std::string& serviceName);
    virtual ~TService() = default;

    // The binary path is the path; the command path registered with the service is the
    // path too, in double quotes when it contains a blank.
    void SetBinaryPath(const std::string& path);
    // Creates the service unless it exists (the binary must exist: else lastError 2), writes
    // the description when one is set, and with startNow starts it waiting until it runs.
    bool Install(bool startNow, bool waitForUnlock);
    // With stopFirst sends STOP; deletes the service (the result); with deleteKey also
    // removes its registry key.
    bool UnInstall(bool stopFirst, bool deleteKey);
    // Starts the service (one that already runs counts as started); with waitForUnlock first
    // waits up to 60 s for the database lock to go; with waitRunning the result is
    // WaitForStartPending.
    bool Start(bool waitRunning, bool waitForUnlock);
    bool IsInstalled();
    bool IsRunning();
    // The current state (kServiceRunning, ...); false when it cannot be read.
    bool GetCurrentState(uint32_t& state);
    // Polls every 100 ms (at most 10001 times) while the service is START_PENDING; true when
    // it then runs.
    bool WaitForStartPending(const win::ScServiceHandle& service);
    // Waits while the database is locked, 100 ms at a time, at most ms/100 + 1 times; true
    // when it is unlocked at the end, false when the lock status cannot be read.
    bool WaitForDatabaseUnlock(const win::ScManagerHandle& manager, uint32_t ms);
    // The lock flag of the database; false when it cannot be read.
    bool ServiceManagerLocked(const win::ScManagerHandle& manager, bool& locked);

    std::string name;
    std::string displayName;
    std::string description;
    std::string binaryPath;
    std::string commandPath;
    uint32_t startType = 0;  // the center sets kServiceAutoStart
    uint32_t serviceType = win::kServiceWin32OwnProcess;
    // Names of services it depends on, separated by NUL characters as Windows lists them;
    // empty = none.
    std::string dependencies;
    uint32_t lastError = 0;  // the error of the last failing call

private:
    // Keeps the error and reports "TService.<operation> <call> service=<name> lastError=<n>".
    void Fail(const char* operation, const char* call, uint32_t error);
};

}  // namespace nv
