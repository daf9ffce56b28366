/*
 * Puts the minifilter on the machine and takes it off. ExtractDriver writes the driver file from
 * the executable's resources, InstallProtectorDriver registers the service and its instance
 * values, and LoadProtectorDriver and UnloadProtectorDriver reach the driver through the filter
 * manager by service name, so loading needs the first two steps done. UninstallProtectorDriver
 * reverses the registration. Each function returning bool logs its own failures and turns any
 * exception into a logged false, so callers see only the flag.
 */
#include "service/filter/driver_install.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/sys/process_utils.h"
#include "common/sys/resource.h"
#include "platform/drives/drives.h"
#include "platform/fltmgr/user/fltuser.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"

namespace nv {
namespace {

namespace fs = std::filesystem;

// hr as 8 hexadecimal digits, a blank, and hr in decimal.
std::string HrText(win::HRESULT hr) {
    // Room for 8 digits, a blank, a sign and 10 decimal digits: 0x80070002 gives "80070002
    // -2147024894".
    char text[40];
    std::snprintf(text, sizeof text, "%08X %d", static_cast<uint32_t>(hr), static_cast<int>(hr));
    return text;
}

void EnableLoadDriverPrivilege() {
    // FilterLoad and FilterUnload need this privilege; failing to enable it is only a warning, and
    // the later call reports its own error.
    if (!EnablePrivilege("SeLoadDriverPrivilege", true)) LogWarning("SeLoadDriverPrivilege is not held");
}

}  // namespace

std::string DriverServiceKey() { return std::string(win::kServicesKey) + "\\" + kDriverServiceName; }

bool ExtractDriver(const std::string& resourceName, const std::string& driverPath) {
    try {
        // Without a host path the file can be neither checked nor written.
        auto host = win::DrivePathToHost(driverPath);
        if (!host) {
            LogError("ExtractDriver: no drive for " + driverPath);
            return false;
        }
        std::error_code ec;
        // With an error code, a check that itself fails reads as "not there", and the extraction
        // below is tried.
        if (fs::exists(*host, ec)) return true;
        TFileResourceReader reader;
        if (!reader.Open(win::ResourceId(resourceName))) {
            LogError("ExtractDriver: the service carries no resource " + resourceName);
            return false;
        }
        // Its error is not checked; only the result of SaveToFile decides.
        fs::create_directories(host->parent_path(), ec);
        if (!reader.SaveToFile(driverPath)) {
            LogError("ExtractDriver: cannot write " + driverPath);
            return false;
        }
        LogInfo("ExtractDriver: " + resourceName + " written to " + driverPath);
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("ExtractDriver exception! ") + e.what());
        return false;
    }
}

bool InstallProtectorDriver(const std::string& driverPath) {
    try {
        win::ScManagerHandle manager;
        if (uint32_t e = win::OpenSCManager("", "", win::kScManagerAllAccess, manager)) {
            LogError("InstallProtectorDriver OpenSCManager err " + std::to_string(e));
            return false;
        }
        win::ServiceConfig config;
        config.serviceType = win::kServiceFileSystemDriver;
        // Demand start: the system does not start the driver at boot; LoadProtectorDriver loads it
        // later.
        config.startType = win::kServiceDemandStart;
        config.errorControl = win::kServiceErrorNormal;
        config.binaryPathName = driverPath;
        config.loadOrderGroup = kDriverLoadOrderGroup;
        // The dependency on FltMgr makes the filter manager start before the driver.
        config.dependencies = {kDriverDependency};
        config.displayName = kDriverDisplayName;
        win::ScServiceHandle service;
        if (uint32_t e = win::CreateService(manager, kDriverServiceName, config,
                                            win::kServiceStart | win::kServiceStop | win::kDelete, service)) {
            LogError("InstallProtectorDriver CreateService err " + std::to_string(e));
            // An existing service is kept as it is, binary path included, and only the instance
            // values below are written again.
            if (e != win::kScErrorServiceExists) return false;
        }
        const std::string instances = DriverServiceKey() + "\\Instances";
        // DefaultInstance names the instance subkey written next, whose Altitude places the filter
        // among the other filters.
        win::RegistryKey::Create(win::Hive::LocalMachine, instances).WriteString("DefaultInstance", kDriverDefaultInstance);
        auto entry = win::RegistryKey::Create(win::Hive::LocalMachine, instances + "\\" + kDriverDefaultInstance);
        entry.WriteString("Altitude", kDriverAltitude);
        entry.WriteDword("Flags", 0);
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("InstallProtectorDriver exception! ") + e.what());
        return false;
    }
}

bool LoadProtectorDriver() {
    try {
        EnableLoadDriverPrivilege();
        const win::HRESULT hr = win::FilterLoad(std::string_view(kDriverServiceName));
        // These two codes only change what is logged; the result comes from the test below.
        if (hr == win::HRESULT_FROM_WIN32(win::ERROR_ALREADY_EXISTS) ||
            hr == win::HRESULT_FROM_WIN32(win::ERROR_SERVICE_ALREADY_RUNNING)) {
            LogInfo("LoadProtectorDriver: The minifilter is already running.");
        } else if (hr == win::HRESULT_FROM_WIN32(win::ERROR_FILE_NOT_FOUND)) {
            LogError("LoadProtectorDriver: No matching minifilter was found.");
        } else if (hr != win::S_OK) {
            LogError("LoadProtectorDriver: error hr =  " + HrText(hr));
        }
        return hr == win::S_OK || hr == win::HRESULT_FROM_WIN32(win::ERROR_SERVICE_ALREADY_RUNNING);
    } catch (const std::exception& e) {
        LogError(std::string("LoadProtectorDriver exception! ") + e.what());
        return false;
    }
}

bool UnloadProtectorDriver() {
    try {
        EnableLoadDriverPrivilege();
        const win::HRESULT hr = win::FilterUnload(std::string_view(kDriverServiceName));
        if (hr != win::S_OK) LogError("UnloadProtectorDriver: error hr =  " + HrText(hr));
        return hr == win::S_OK;
    } catch (const std::exception& e) {
        LogError(std::string("UnloadProtectorDriver exception! ") + e.what());
        return false;
    }
}

bool UninstallProtectorDriver(bool unloadFirst, bool deleteKey) {
    try {
        // A failed unload is logged and the uninstall goes on, for example when the driver was not
        // loaded.
        if (unloadFirst && !UnloadProtectorDriver()) LogError("UninstallProtectorDriver: UnloadProtectorDriver error");
        win::ScManagerHandle manager;
        if (uint32_t e = win::OpenSCManager("", "", win::kScManagerAllAccess, manager)) {
            LogError("UninstallProtectorDriver OpenSCManager err " + std::to_string(e));
            return false;
        }
        bool deleted = false;
        win::ScServiceHandle service;
        // When the service cannot be opened, deleted stays false, but the key below is still
        // removed when asked.
        if (uint32_t e = win::OpenService(manager, kDriverServiceName, win::kServiceAllAccess, service)) {
            LogError("UninstallProtectorDriver OpenService err " + std::to_string(e));
        } else if (uint32_t d = win::DeleteService(service)) {
            LogError("UninstallProtectorDriver DeleteService err " + std::to_string(d));
        } else {
            deleted = true;
        }
        if (deleteKey && win::RegistryKey::Exists(win::Hive::LocalMachine, DriverServiceKey())) {
            win::RegistryKey::DeleteTree(win::Hive::LocalMachine, DriverServiceKey());
        }
        return deleted;
    } catch (const std::exception& e) {
        LogError(std::string("UninstallProtectorDriver exception! ") + e.what());
        return false;
    }
}

void RegisterDriverServices() {
    static std::once_flag once;
    // call_once makes concurrent first calls register once, and later calls do nothing.
    std::call_once(once, [] { win::RegisterFilterDriverControl(); });
}

}  // namespace nv
