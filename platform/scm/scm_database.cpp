// The service database in the registry: opening the manager and services with their access
// checks, creating, deleting and reading services.
#include <unistd.h>

#include <mutex>

#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "platform/scm/scm_internal.h"
#include "platform/text/char_case.h"

namespace win {
namespace {

// Grant treats this bit as a request for everything the caller may hold. It clears the bit and
// puts the caller's whole allowed mask in its place, so a request made only of this bit is never
// refused.
constexpr uint32_t kMaximumAllowed = 0x02000000;
// A longer display name is refused with kScErrorInvalidName rather than kScErrorInvalidParameter,
// so callers can tell a bad name from a bad field.
constexpr size_t kMaxDisplayName = 256;

// What a user other than root may hold: connect, enumerate and query.
constexpr uint32_t kManagerUserAccess =
    kScManagerConnect | kScManagerEnumerateService | kScManagerQueryLockStatus | kReadControl;
// A caller other than root gets only query rights on a service. A handle that caller opens can
// read the configuration and status, but can never start, stop, change or delete the service.
constexpr uint32_t kServiceUserAccess =
    kServiceQueryConfig | kServiceQueryStatus | kServiceEnumerateDependents | kReadControl;
// This is root's ceiling on a service handle: the specific service rights plus the standard
// delete, read-control, DACL and owner rights.
constexpr uint32_t kServiceRightsMask = kServiceAllAccess | kDelete | kReadControl | kWriteDac | kWriteOwner;
constexpr uint32_t kManagerRightsMask = kScManagerAllAccess | kReadControl | kWriteDac | kWriteOwner;

// The effective uid decides, so a setuid-root program counts as root. Every root check in the
// access code goes through this test.
bool CallerIsRoot() { return geteuid() == 0; }

// Generic bits are removed and expanded into specific manager rights before Grant compares masks,
// because generic bits are in neither rights mask. Example: kGenericRead | kScManagerLock becomes
// kScManagerLock | kScManagerEnumerateService | kScManagerQueryLockStatus | kReadControl.
uint32_t MapManagerAccess(uint32_t access) {
    uint32_t mapped = access & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
    if (access & kGenericRead) mapped |= kScManagerEnumerateService | kScManagerQueryLockStatus | kReadControl;
    if (access & kGenericWrite) mapped |= kScManagerCreateService | kScManagerModifyBootConfig | kReadControl;
    if (access & kGenericExecute) mapped |= kScManagerConnect | kScManagerLock | kReadControl;
    if (access & kGenericAll) mapped |= kScManagerAllAccess;
    return mapped;
}

// This is the same expansion for service handles. Generic write adds only change-config and
// read-control, so a caller who wants to delete must ask for kDelete or for generic all.
uint32_t MapServiceAccess(uint32_t access) {
    uint32_t mapped = access & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll);
    if (access & kGenericRead) {
        mapped |= kReadControl | kServiceQueryConfig | kServiceQueryStatus | kServiceInterrogate |
                  kServiceEnumerateDependents;
    }
    if (access & kGenericWrite) mapped |= kReadControl | kServiceChangeConfig;
    if (access & kGenericExecute) {
        mapped |= kReadControl | kServiceStart | kServiceStop | kServicePauseContinue | kServiceUserDefinedControl;
    }
    if (access & kGenericAll) mapped |= kServiceAllAccess;
    return mapped;
}

// The access granted, or nullopt when the caller may not have all it asks for.
std::optional<uint32_t> Grant(uint32_t asked, uint32_t allMask, uint32_t userMask) {
    // The request must fit inside the mask; it is never trimmed to fit. Example: a caller who is
    // not root and asks for kServiceQueryStatus | kServiceStart gets nullopt, because
    // kServiceStart is outside kServiceUserAccess.
    uint32_t allowed = CallerIsRoot() ? allMask : userMask;
    if (asked & kMaximumAllowed) {
        asked &= ~kMaximumAllowed;
        asked |= allowed;
    }
    if ((asked & ~allowed) != 0) return std::nullopt;
    return asked;
}

// Leading backslashes are dropped first, so "\\\\host" and "host" compare alike. An empty name,
// "." and "localhost" need no host lookup.
bool ThisComputer(std::string_view machine) {
    while (!machine.empty() && machine.front() == '\\') machine.remove_prefix(1);
    if (machine.empty() || machine == "." || EqualsIgnoreCase(machine, "localhost")) return true;
    // The buffer is zero-filled and gethostname may fill at most all but its last byte, so the
    // name stays terminated even when it is cut short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return EqualsIgnoreCase(machine, host);
}

// An empty account counts as LocalSystem, just like the spelled-out forms.
bool IsLocalSystem(std::string_view account) {
    return account.empty() || EqualsIgnoreCase(account, "LocalSystem") ||
           EqualsIgnoreCase(account, ".\\LocalSystem") || EqualsIgnoreCase(account, "NT AUTHORITY\\SYSTEM");
}

// Returns zero (kErrorSuccess) or the first error it finds. The checks run in this order: type,
// start type, error control, path, display name, dependencies, account.
uint32_t ValidateConfig(std::string_view name, const ServiceConfig& c) {
    // The interactive bit is masked off, so an own-process or share-process type still passes with
    // it set.
    const uint32_t win32 = c.serviceType & ~kServiceInteractiveProcess;
    const bool driver = scm::IsDriverType(c.serviceType);
    if (!driver && win32 != kServiceWin32OwnProcess && win32 != kServiceWin32ShareProcess) {
        return kScErrorInvalidParameter;
    }
    if (c.startType > kServiceDisabled) return kScErrorInvalidParameter;
    // Start values below kServiceAutoStart are accepted only for drivers.
    if (!driver && c.startType < kServiceAutoStart) return kScErrorInvalidParameter;
    if (c.errorControl > kServiceErrorCritical) return kScErrorInvalidParameter;
    if (c.binaryPathName.empty()) return kScErrorInvalidParameter;
    if (c.displayName.size() > kMaxDisplayName) return kScErrorInvalidName;
    for (const auto& d : c.dependencies) {
        std::string_view dep = d;
        // A leading '+' marks a group dependency. The rest must still be a valid name, and it may
        // not equal the new service's own name, whether it names a service or a group.
        if (!dep.empty() && dep.front() == '+') dep.remove_prefix(1);
        if (!scm::ValidServiceName(dep) || EqualsIgnoreCase(dep, name)) return kScErrorInvalidParameter;
    }
    // A service that is not a driver may only run as a LocalSystem alias. A driver may name any
    // account here.
    if (!driver && !IsLocalSystem(c.serviceStartName)) return kScErrorInvalidServiceAccount;
    return kErrorSuccess;
}

// Another service whose name or display name clashes with the new service's name or display name.
bool NameTaken(std::string_view name, std::string_view displayName) {
    // Every service key is read on each call. Without a Services key there is nothing to clash
    // with.
    auto services = RegistryKey::Open(Hive::LocalMachine, kServicesKey);
    if (!services) return false;
    for (const auto& other : services->SubKeyNames()) {
        // The service's own key is skipped, so a leftover key at this name (one without a Type)
        // does not block its own creation.
        if (EqualsIgnoreCase(other, name)) continue;
        auto key = RegistryKey::Open(Hive::LocalMachine, scm::ServiceKeyPath(other));
        // Keys without a Type are not services and never clash.
        if (!key || !key->ReadDword("Type")) continue;
        // A service without a DisplayName is compared by its key name, as ReadServiceConfig shows
        // it.
        std::string otherDisplay = key->ReadString("DisplayName").value_or(other);
        if (EqualsIgnoreCase(other, displayName) || EqualsIgnoreCase(otherDisplay, name) ||
            EqualsIgnoreCase(otherDisplay, displayName)) {
            return true;
        }
    }
    return false;
}

// Written by RegisterDriverControl and copied out by CurrentDriverControl under this mutex.
// Callers then invoke their copy without holding the lock.
std::mutex driverControlLock;  // guards driverControl
DriverControl driverControl;

}  // namespace

// Any value outside the listed states reads as "UNKNOWN" rather than failing.
const char* ServiceStateName(uint32_t state) {
    switch (state) {
        case kServiceStopped:
            return "STOPPED";
        case kServiceStartPending:
            return "START_PENDING";
        case kServiceStopPending:
            return "STOP_PENDING";
        case kServiceRunning:
            return "RUNNING";
        case kServiceContinuePending:
            return "CONTINUE_PENDING";
        case kServicePausePending:
            return "PAUSE_PENDING";
        case kServicePaused:
            return "PAUSED";
        default:
            return "UNKNOWN";
    }
}

// Replaces any earlier registration.
void RegisterDriverControl(DriverControl control) {
    std::lock_guard guard(driverControlLock);
    driverControl = std::move(control);
}

namespace scm {

DriverControl CurrentDriverControl() {
    std::lock_guard guard(driverControlLock);
    return driverControl;
}

// The out flag is cleared first, so it reads false on every nullopt path. Values that are missing
// take defaults: demand start, normal error control, empty strings, and the name itself as display
// name.
std::optional<ServiceConfig> ReadServiceConfig(std::string_view name, bool* markedForDelete) {
    if (markedForDelete != nullptr) *markedForDelete = false;
    if (!ValidServiceName(name)) return std::nullopt;
    auto key = RegistryKey::Open(Hive::LocalMachine, ServiceKeyPath(name));
    if (!key) return std::nullopt;
    auto type = key->ReadDword("Type");
    if (!type) return std::nullopt;  // a key without a type is no service (yet)
    ServiceConfig c;
    c.serviceType = *type;
    c.startType = key->ReadDword("Start").value_or(kServiceDemandStart);
    c.errorControl = key->ReadDword("ErrorControl").value_or(kServiceErrorNormal);
    c.binaryPathName = key->ReadString("ImagePath").value_or("");
    c.loadOrderGroup = key->ReadString("Group").value_or("");
    c.dependencies = key->ReadMultiString("DependOnService").value_or(std::vector<std::string>{});
    // DependOnGroup entries come back with a '+' prefix. This undoes CreateService's split, so
    // "+Net" stored as the group "Net" reads back as "+Net".
    for (const auto& group : key->ReadMultiString("DependOnGroup").value_or(std::vector<std::string>{})) {
        c.dependencies.push_back("+" + group);
    }
    c.serviceStartName = key->ReadString("ObjectName").value_or("");
    c.displayName = key->ReadString("DisplayName").value_or(std::string(name));
    // A marked service still reads as a service until FinishPendingDelete removes its key.
    if (markedForDelete != nullptr) *markedForDelete = key->ReadDword("DeleteFlag").value_or(0) != 0;
    return c;
}

// Callers other than root return at once, so only root callers finish deletions. Registry errors
// are printed and swallowed, never passed to the caller.
void FinishPendingDelete(std::string_view name) {
    if (!CallerIsRoot() || !ValidServiceName(name)) return;
    try {
        bool marked = false;
        auto config = ReadServiceConfig(name, &marked);
        // An unmarked service is left alone. A key that is gone or has no Type falls through, so a
        // stale runtime folder can still be removed.
        if (config && !marked) return;
        // Drivers have no status record, so the registered driver control is asked whether the
        // driver is loaded. Without a query callback the driver counts as not loaded and is
        // removed.
        if (config && IsDriverType(config->serviceType)) {
            DriverControl drivers = CurrentDriverControl();
            if (drivers.query && drivers.query(std::string(name))) return;
        } else {
            bool running = false;
            // With no configuration the type passed is 0. Only the running flag is used here.
            EffectiveStatus(name, config ? config->serviceType : 0, &running);
            if (running) return;
        }
        // The key is deleted only when the service still exists, but the runtime folder goes in
        // both cases, which clears a stale status record.
        if (config) RegistryKey::DeleteTree(Hive::LocalMachine, ServiceKeyPath(name));
        RemoveServiceDir(name);
    } catch (const RegistryError& e) {
        std::fprintf(stderr, "scm: removing service %.*s: %s\n", static_cast<int>(name.size()), name.data(), e.what());
    }
}

}  // namespace scm

uint32_t OpenSCManager(std::string_view machineName, std::string_view databaseName, uint32_t desiredAccess,
                       ScManagerHandle& manager) {
    // The handle is reset first, so on every error the caller holds an invalid handle.
    manager = ScManagerHandle();
    if (!ThisComputer(machineName)) return kScErrorInvalidComputerName;
    if (!databaseName.empty() && !EqualsIgnoreCase(databaseName, "ServicesActive")) {
        return kScErrorDatabaseDoesNotExist;
    }
    // Connect is always added, so even a desiredAccess of zero yields a handle that can connect. A
    // caller other than root who asks for create-service is refused here.
    auto granted = Grant(MapManagerAccess(desiredAccess) | kScManagerConnect, kManagerRightsMask, kManagerUserAccess);
    if (!granted) return kScErrorAccessDenied;
    manager.valid_ = true;
    manager.access_ = *granted;
    return kErrorSuccess;
}

uint32_t OpenService(const ScManagerHandle& manager, std::string_view serviceName, uint32_t desiredAccess,
                     ScServiceHandle& service) {
    service = ScServiceHandle();
    if (!manager.valid()) return kScErrorInvalidHandle;
    if (!scm::ValidServiceName(serviceName)) return kScErrorInvalidName;
    try {
        // This runs before the existence check, so a marked service that has stopped is removed
        // and reported as missing. A marked service that still runs can still be opened.
        scm::FinishPendingDelete(serviceName);
        if (!scm::ReadServiceConfig(serviceName)) return kScErrorServiceDoesNotExist;
    } catch (const RegistryError& e) {
        // The registry error's code is returned as the Windows error number.
        return static_cast<uint32_t>(e.code());
    }
    // Access is checked after existence, so a missing service reports "does not exist" even to a
    // caller the rights check would refuse.
    auto granted = Grant(MapServiceAccess(desiredAccess), kServiceRightsMask, kServiceUserAccess);
    if (!granted) return kScErrorAccessDenied;
    service.name_ = std::string(serviceName);
    service.access_ = *granted;
    return kErrorSuccess;
}

uint32_t CreateService(const ScManagerHandle& manager, std::string_view serviceName, const ServiceConfig& config,
                       uint32_t desiredAccess, ScServiceHandle& service) {
    service = ScServiceHandle();
    if (!manager.valid()) return kScErrorInvalidHandle;
    // Creating needs both the handle's create right and a root caller.
    if ((manager.access() & kScManagerCreateService) == 0 || !CallerIsRoot()) return kScErrorAccessDenied;
    if (!scm::ValidServiceName(serviceName)) return kScErrorInvalidName;
    if (uint32_t error = ValidateConfig(serviceName, config)) return error;
    // The same substituted display name is used for the clash check and for the stored value.
    const std::string display = config.displayName.empty() ? std::string(serviceName) : config.displayName;
    // The rights check comes before any registry write, so a refused request leaves nothing
    // behind.
    auto granted = Grant(MapServiceAccess(desiredAccess), kServiceRightsMask, kServiceUserAccess);
    if (!granted) return kScErrorAccessDenied;
    try {
        scm::FinishPendingDelete(serviceName);
        bool marked = false;
        if (scm::ReadServiceConfig(serviceName, &marked)) {
            return marked ? kScErrorServiceMarkedForDelete : kScErrorServiceExists;
        }
        // A service whose key was removed while it ran is still going away.
        bool running = false;
        // Type 0 is passed because no configuration exists; only the running flag matters.
        scm::EffectiveStatus(serviceName, 0, &running);
        if (running) return kScErrorServiceMarkedForDelete;
        // Example: creating "Foo" with display name "Bar" fails if another service is named "bar"
        // or has the display name "foo" or "BAR".
        if (NameTaken(serviceName, display)) return kScErrorDuplicateServiceName;
        const bool driver = scm::IsDriverType(config.serviceType);
        RegistryKey key = RegistryKey::Create(Hive::LocalMachine, scm::ServiceKeyPath(serviceName));
        // The path is stored as an expandable string. ServiceImageArgv expands %SystemRoot% and
        // %windir% in it when the program is started.
        key.WriteString("ImagePath", config.binaryPathName, RegType::ExpandSz);
        key.WriteString("DisplayName", display);
        key.WriteDword("ErrorControl", config.errorControl);
        key.WriteDword("Start", config.startType);
        if (!driver) {
            // Every non-driver stores the canonical "LocalSystem", whichever alias ValidateConfig
            // accepted.
            key.WriteString("ObjectName", "LocalSystem");
        } else if (!config.serviceStartName.empty()) {
            key.WriteString("ObjectName", config.serviceStartName);
        }
        std::vector<std::string> services, groups;
        for (const auto& d : config.dependencies) {
            if (!d.empty() && d.front() == '+') {
                groups.push_back(d.substr(1));
            } else {
                services.push_back(d);
            }
        }
        if (!services.empty()) key.WriteMultiString("DependOnService", services);
        if (!groups.empty()) key.WriteMultiString("DependOnGroup", groups);
        if (!config.loadOrderGroup.empty()) key.WriteString("Group", config.loadOrderGroup);
        // Clears a delete flag left on an earlier key at this path, so the new service does not
        // start out marked.
        key.DeleteValue("DeleteFlag");
        // Written last: a key is a service once it has its type, so a half-written one is not.
        key.WriteDword("Type", config.serviceType);
        // A new service starts with no reported status.
        scm::RemoveServiceDir(serviceName);
    } catch (const RegistryError& e) {
        return static_cast<uint32_t>(e.code());
    }
    // The handle is filled only after every registry write has succeeded.
    service.name_ = std::string(serviceName);
    service.access_ = *granted;
    return kErrorSuccess;
}

uint32_t DeleteService(const ScServiceHandle& service) {
    if (!service.valid()) return kScErrorInvalidHandle;
    // Deleting needs both the handle's delete right and a root caller.
    if ((service.access() & kDelete) == 0 || !CallerIsRoot()) return kScErrorAccessDenied;
    try {
        bool marked = false;
        auto config = scm::ReadServiceConfig(service.name(), &marked);
        if (!config) return kScErrorServiceDoesNotExist;
        if (marked) return kScErrorServiceMarkedForDelete;
        // The flag is written before FinishPendingDelete runs. A running service keeps its key
        // with the flag set, so later opens and creates see it as marked; a stopped one loses its
        // key at once.
        RegistryKey::Create(Hive::LocalMachine, scm::ServiceKeyPath(service.name())).WriteDword("DeleteFlag", 1);
        // Removed now unless it runs; a running service is removed when it stops (its
        // dispatcher, or the first root caller that finds it stopped, finishes the work).
        scm::FinishPendingDelete(service.name());
    } catch (const RegistryError& e) {
        return static_cast<uint32_t>(e.code());
    }
    return kErrorSuccess;
}

uint32_t QueryServiceConfig(const ScServiceHandle& service, ServiceConfig& config) {
    if (!service.valid()) return kScErrorInvalidHandle;
    // No root check is made here. Handles opened by callers other than root hold query-config
    // through the user mask.
    if ((service.access() & kServiceQueryConfig) == 0) return kScErrorAccessDenied;
    try {
        auto read = scm::ReadServiceConfig(service.name());
        if (!read) return kScErrorServiceDoesNotExist;
        // On any error the caller's config is left untouched.
        config = *read;
    } catch (const RegistryError& e) {
        return static_cast<uint32_t>(e.code());
    }
    return kErrorSuccess;
}

uint32_t ChangeServiceDescription(const ScServiceHandle& service, std::string_view description) {
    if (!service.valid()) return kScErrorInvalidHandle;
    // A marked service refuses a new description. The Description value is read only by
    // QueryServiceDescription; ReadServiceConfig does not read it.
    if ((service.access() & kServiceChangeConfig) == 0 || !CallerIsRoot()) return kScErrorAccessDenied;
    try {
        bool marked = false;
        if (!scm::ReadServiceConfig(service.name(), &marked)) return kScErrorServiceDoesNotExist;
        if (marked) return kScErrorServiceMarkedForDelete;
        RegistryKey::Create(Hive::LocalMachine, scm::ServiceKeyPath(service.name()))
            .WriteString("Description", description);
    } catch (const RegistryError& e) {
        return static_cast<uint32_t>(e.code());
    }
    return kErrorSuccess;
}

uint32_t QueryServiceDescription(const ScServiceHandle& service, std::string& description) {
    if (!service.valid()) return kScErrorInvalidHandle;
    if ((service.access() & kServiceQueryConfig) == 0) return kScErrorAccessDenied;
    try {
        auto key = RegistryKey::Open(Hive::LocalMachine, scm::ServiceKeyPath(service.name()));
        // The key is read directly rather than through ReadServiceConfig, so a marked service
        // still answers. A key without a Type counts as no service.
        if (!key || !key->ReadDword("Type")) return kScErrorServiceDoesNotExist;
        description = key->ReadString("Description").value_or("");
    } catch (const RegistryError& e) {
        return static_cast<uint32_t>(e.code());
    }
    return kErrorSuccess;
}

// Trace: "%SystemRoot%\System32\svc.exe -k x" becomes WindowsDirectory() + "\System32\svc.exe -k
// x". Only argv[0] is then turned into a host path through DrivePathToHost; the other arguments
// pass unchanged.
std::vector<std::string> ServiceImageArgv(std::string_view imagePath) {
    // %SystemRoot% and %windir% name the Windows folder; other text stays as written.
    std::string expanded;
    for (size_t i = 0; i < imagePath.size();) {
        bool replaced = false;
        for (std::string_view variable : {std::string_view("%SystemRoot%"), std::string_view("%windir%")}) {
            // Checking the remaining length first keeps substr from running past the end. The
            // match ignores case, so "%systemroot%" also expands.
            if (imagePath.size() - i >= variable.size() && EqualsIgnoreCase(imagePath.substr(i, variable.size()), variable)) {
                expanded += WindowsDirectory();
                i += variable.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) expanded += imagePath[i++];
    }
    std::vector<std::string> argv = SplitCommandLine(expanded);
    // An empty vector means there is no runnable program. It is also returned when the drive
    // mapping fails.
    if (argv.empty() || argv[0].empty()) return {};
    std::string& program = argv[0];
    if (program.front() == '/') return argv;  // a host path
    std::string winPath = program;
    if (winPath.rfind("\\??\\", 0) == 0) winPath.erase(0, 4);  // "\??\C:\..."
    if (winPath.size() >= 12 && EqualsIgnoreCase(std::string_view(winPath).substr(0, 12), "\\SystemRoot\\")) {
        // substr(11) keeps the backslash, so "\SystemRoot\System32\drivers\x.sys" becomes
        // WindowsDirectory() + "\System32\drivers\x.sys".
        winPath = WindowsDirectory() + winPath.substr(11);
    } else if (!(winPath.size() >= 2 && winPath[1] == ':')) {
        // A relative path (as drivers' "System32\drivers\x.sys") is below the Windows folder.
        while (!winPath.empty() && winPath.front() == '\\') winPath.erase(0, 1);
        // Leading backslashes have been stripped, so "\x.sys" and "x.sys" both become
        // WindowsDirectory() + "\x.sys".
        winPath = WindowsDirectory() + "\\" + winPath;
    }
    auto host = DrivePathToHost(winPath);
    // A path that no drive maps to the host yields an empty vector.
    if (!host) return {};
    program = host->string();
    return argv;
}

}  // namespace win
