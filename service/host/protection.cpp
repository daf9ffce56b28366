#include "service/host/protection.h"

#include <unistd.h>

#include <filesystem>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/sys/os_version.h"
#include "common/sys/process_utils.h"
#include "common/sys/resource.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"

namespace nv {

MProtection::MProtection() {
    // A 64-bit machine runs the service natively, so IsWow64 is false and the system
    // drivers folder holds the driver.
    const bool wow64 = IsWow64(static_cast<int>(getpid()));
    resourceName_ = wow64 ? "BIN_DRV64" : "BIN_DRV";
    driverPath_ = win::SystemDirectory() + "\\drivers\\" + kDriverFile;
}

bool MProtection::Init() {
    try {
        if (!EnablePrivilege("SeLoadDriverPrivilege", true)) LogWarning("InitProtection: no SeLoadDriverPrivilege");
        auto host = win::DrivePathToHost(driverPath_);
        std::error_code ec;
        if (!host || !std::filesystem::exists(*host, ec)) {
            TFileResourceReader reader;
            if (!reader.Open(win::ResourceId(resourceName_))) {
                LogError("InitProtection: no driver: the service carries no resource " + resourceName_ +
                         "; running without a filter");
            } else if (!reader.SaveToFile(driverPath_)) {
                LogError("InitProtection: cannot write " + driverPath_);
            }
        }
        // Loading a driver and connecting to its port need the filter manager, which this
        // build of the service does not have.
        LogError("LoadProtectorDriver failed");
        LogError("InitProtection: no filter manager; file operations are not filtered");
        filtering_ = false;
        return false;
    } catch (const std::exception& e) {
        LogError(std::string("InitProtection EXCEPTION ") + e.what());
        return false;
    }
}

void MProtection::ClosePort() { filtering_ = false; }

void MProtection::DeInit() { ClosePort(); }

bool MProtection::UninstallDriver() {
    try {
        if (filtering_) LogError("UninstallProtectorDriver: UnloadProtectorDriver error");
        win::ScManagerHandle manager;
        if (uint32_t e = win::OpenSCManager("", "", win::kScManagerAllAccess, manager)) {
            LogError("UninstallProtectorDriver OpenSCManager err " + std::to_string(e));
            return false;
        }
        bool deleted = false;
        win::ScServiceHandle service;
        if (uint32_t e = win::OpenService(manager, kDriverServiceName, win::kServiceAllAccess, service)) {
            LogError("UninstallProtectorDriver OpenService err " + std::to_string(e));
        } else if (uint32_t d = win::DeleteService(service)) {
            LogError("UninstallProtectorDriver DeleteService err " + std::to_string(d));
        } else {
            deleted = true;
        }
        const std::string key = std::string(win::kServicesKey) + "\\" + kDriverServiceName;
        win::RegistryKey::DeleteTree(win::Hive::LocalMachine, key);
        return deleted;
    } catch (const std::exception& e) {
        LogError(std::string("UninstallProtectorDriver exception! ") + e.what());
        return false;
    }
}

}  // namespace nv
