// The service control manager: the stand-in for OpenSCManager, OpenService, CreateService,
// DeleteService, StartService, ControlService, QueryServiceStatus(Ex), QueryServiceConfig and
// the database lock.
//
// There is no manager process. The service database is the registry, HKLM
// "SYSTEM\CurrentControlSet\Services\NAME", with the values Windows keeps there (Type, Start,
// ErrorControl, ImagePath, DisplayName, Description, DependOnService, DependOnGroup, Group,
// ObjectName, and DeleteFlag for a service marked for deletion). What a running service
// reports lives below <root>/run/scm/ (root's folder, readable by all, so every user can
// query):
//   run/scm/dblock            the database lock: an open-file-description lock that its
//                             holder's death releases; the file names the owner
//   run/scm/<key>/status      the last status the service reported, with its pid and the
//                             start time of that pid, so a dead or replaced process is never
//                             taken for the service: its state then reads STOPPED
//   run/scm/<key>/control     the service's control socket (SOCK_SEQPACKET, mode 0600); its
//                             dispatcher also accepts only root peers (SO_PEERCRED)
//   run/scm/<key>/output.log  the service process's standard output and error
// <key> is the service name in lower case (service names ignore letter case).
//
// Access: only root may create, delete, start, stop, pause, continue, interrogate or lock;
// every user may connect, query status and configuration and the lock status. A handle
// asking for more than its caller may have is refused with ERROR_ACCESS_DENIED, as Windows
// refuses it when the handle is opened.
//
// Every call returns a Windows error number: 0 (kErrorSuccess) on success. Handles are
// move-only objects; any thread may use them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scm/scm_types.h"

namespace win {

// The key below HKLM that holds the services.
inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// The configuration of a service (CreateService's arguments, QUERY_SERVICE_CONFIG).
struct ServiceConfig {
    uint32_t serviceType = kServiceWin32OwnProcess;
    uint32_t startType = kServiceDemandStart;
    uint32_t errorControl = kServiceErrorNormal;
    // ImagePath: a Windows command line, the program first (quoted when it holds blanks), as
    // a drive path or a host path; %SystemRoot% and %windir% are expanded when it runs.
    std::string binaryPathName;
    std::string loadOrderGroup;                 // Group
    std::vector<std::string> dependencies;      // services; a "+" in front names a group
    std::string serviceStartName;               // ObjectName; empty = LocalSystem (win32)
    std::string displayName;                    // empty = the service name
};

class ScManagerHandle {
public:
    ScManagerHandle() = default;
    bool valid() const { return valid_; }
    uint32_t access() const { return access_; }

private:
    friend uint32_t OpenSCManager(std::string_view, std::string_view, uint32_t, ScManagerHandle&);
    bool valid_ = false;
    uint32_t access_ = 0;
};

class ScServiceHandle {
public:
    ScServiceHandle() = default;
    bool valid() const { return !name_.empty(); }
    uint32_t access() const { return access_; }
    const std::string& name() const { return name_; }  // as the caller spelt it

private:
    friend uint32_t OpenService(const ScManagerHandle&, std::string_view, uint32_t, ScServiceHandle&);
    friend uint32_t CreateService(const ScManagerHandle&, std::string_view, const ServiceConfig&,
                                  uint32_t, ScServiceHandle&);
    std::string name_;
    uint32_t access_ = 0;
};

// SC_LOCK: the database stays locked while this object (or UnlockServiceDatabase) holds it.
class ScLock {
public:
    ScLock() = default;
    ~ScLock();
    ScLock(ScLock&& other) noexcept;
    ScLock& operator=(ScLock&& other) noexcept;
    ScLock(const ScLock&) = delete;
    ScLock& operator=(const ScLock&) = delete;
    bool valid() const { return fd_ >= 0; }

private:
    friend uint32_t LockServiceDatabase(const ScManagerHandle&, ScLock&);
    friend uint32_t UnlockServiceDatabase(ScLock&);
    int fd_ = -1;
};

// QUERY_SERVICE_LOCK_STATUS.
struct ServiceLockStatus {
    bool isLocked = false;
    std::string lockOwner;      // "DOMAIN\account" of the holder
    uint32_t lockDuration = 0;  // seconds
};

// machineName: empty or this computer's name (ERROR_INVALID_COMPUTERNAME otherwise);
// databaseName: empty or "ServicesActive" (ERROR_DATABASE_DOES_NOT_EXIST otherwise).
uint32_t OpenSCManager(std::string_view machineName, std::string_view databaseName,
                       uint32_t desiredAccess, ScManagerHandle& manager);
// ERROR_SERVICE_DOES_NOT_EXIST for an unknown name, ERROR_INVALID_NAME for a malformed one.
uint32_t OpenService(const ScManagerHandle& manager, std::string_view serviceName,
                     uint32_t desiredAccess, ScServiceHandle& service);
// Needs SC_MANAGER_CREATE_SERVICE. ERROR_SERVICE_EXISTS, ERROR_DUPLICATE_SERVICE_NAME (the
// name or display name is another service's name or display name),
// ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_INVALID_PARAMETER (type, start, error control, no
// image path for a win32 service), ERROR_INVALID_SERVICE_ACCOUNT (services run as
// LocalSystem only).
uint32_t CreateService(const ScManagerHandle& manager, std::string_view serviceName,
                       const ServiceConfig& config, uint32_t desiredAccess, ScServiceHandle& service);
// Needs DELETE. A service that runs is marked for deletion and removed when it stops.
uint32_t DeleteService(const ScServiceHandle& service);
// Needs SERVICE_START. Starts the image detached, as root, in a session of its own, and
// waits until its dispatcher connects (ERROR_SERVICE_REQUEST_TIMEOUT after 30 s,
// ERROR_PROCESS_ABORTED when it ends before). ERROR_SERVICE_ALREADY_RUNNING,
// ERROR_SERVICE_DISABLED, ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_SERVICE_DATABASE_LOCKED,
// ERROR_FILE_NOT_FOUND / ERROR_ACCESS_DENIED / ERROR_BAD_EXE_FORMAT from the image. Driver
// services go to the registered driver control, ERROR_NOT_SUPPORTED without one.
uint32_t StartService(const ScServiceHandle& service, const std::vector<std::string>& args = {});
// STOP, PAUSE, CONTINUE, INTERROGATE, SHUTDOWN, PARAMCHANGE or 128..255. status receives the
// service's status whenever it is known (also on ERROR_SERVICE_CANNOT_ACCEPT_CTRL and
// ERROR_INVALID_SERVICE_CONTROL).
uint32_t ControlService(const ScServiceHandle& service, uint32_t control, ServiceStatus& status);
// Need SERVICE_QUERY_STATUS. A service whose process has died reads as STOPPED (exit code
// ERROR_PROCESS_ABORTED unless it reported its stop); one never started has exit code
// ERROR_SERVICE_NEVER_STARTED.
uint32_t QueryServiceStatus(const ScServiceHandle& service, ServiceStatus& status);
uint32_t QueryServiceStatusEx(const ScServiceHandle& service, ServiceStatusProcess& status);
// Needs SERVICE_QUERY_CONFIG.
uint32_t QueryServiceConfig(const ScServiceHandle& service, ServiceConfig& config);
// The "Description" value (ChangeServiceConfig2 / QueryServiceConfig2 SERVICE_CONFIG_DESCRIPTION).
uint32_t ChangeServiceDescription(const ScServiceHandle& service, std::string_view description);
uint32_t QueryServiceDescription(const ScServiceHandle& service, std::string& description);

// Needs SC_MANAGER_LOCK; ERROR_SERVICE_DATABASE_LOCKED while another lock is held (also one
// of the same process). While locked, StartService fails with ERROR_SERVICE_DATABASE_LOCKED.
uint32_t LockServiceDatabase(const ScManagerHandle& manager, ScLock& lock);
// ERROR_INVALID_SERVICE_LOCK for a lock that is not held.
uint32_t UnlockServiceDatabase(ScLock& lock);
// Needs SC_MANAGER_QUERY_LOCK_STATUS.
uint32_t QueryServiceLockStatus(const ScManagerHandle& manager, ServiceLockStatus& status);

// Starting and stopping driver services (kernel and file-system drivers) is the filter
// manager's work. It registers these calls; until then StartService on a driver service
// gives ERROR_NOT_SUPPORTED and a driver reads as STOPPED.
struct DriverControl {
    // Loads the driver; a Windows error number.
    std::function<uint32_t(const std::string& name, const ServiceConfig& config)> start;
    // Handles a control (STOP, INTERROGATE) for a loaded driver; fills status.
    std::function<uint32_t(const std::string& name, uint32_t control, ServiceStatusProcess& status)> control;
    // The driver's status, nullopt when it is not loaded (STOPPED).
    std::function<std::optional<ServiceStatusProcess>(const std::string& name)> query;
};
// Replaces the process's driver control; an empty DriverControl removes it.
void RegisterDriverControl(DriverControl control);

// ImagePath as a program and its arguments: split by the Windows command-line rules,
// %SystemRoot% / %windir% expanded, a drive path converted to its host path. Empty when the
// line names no program or a drive that does not exist.
std::vector<std::string> ServiceImageArgv(std::string_view imagePath);

}  // namespace win
