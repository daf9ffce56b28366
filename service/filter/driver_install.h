// Installing and loading the driver nv_prot. The service carries the driver file as the
// resources "BIN_DRV" and "BIN_DRV64", writes it to "nv_prot.sys" in the drivers folder
// when it is missing, registers the file-system driver service "nv_prot" with the instance
// values the filter manager reads, and loads and unloads it through the filter manager.
//
// Registry, below HKLM\SYSTEM\CurrentControlSet\Services\nv_prot:
//   Instances            DefaultInstance (REG_SZ) = "AltitudeAndFlags"
//   Instances\AltitudeAndFlags   Altitude (REG_SZ) = "221300", Flags (REG_DWORD) = 0
#pragma once

#include <string>

namespace nv {

inline constexpr const char* kDriverLoadOrderGroup = "FSFilter System Recovery";
inline constexpr const char* kDriverDependency = "FltMgr";
inline constexpr const char* kDriverDefaultInstance = "AltitudeAndFlags";
inline constexpr const char* kDriverAltitude = "221300";

// The driver's service key, "SYSTEM\CurrentControlSet\Services\nv_prot".
std::string DriverServiceKey();

// Writes the resource of the own executable to driverPath (a drive path) when no file is
// there; an existing file, of whatever version, stays. True when the file exists afterwards.
bool ExtractDriver(const std::string& resourceName, const std::string& driverPath);

// CreateService for the driver (an existing service is kept) and its instance values.
bool InstallProtectorDriver(const std::string& driverPath);
// FilterLoad("nv_prot"): true when it loaded or already ran as a service.
bool LoadProtectorDriver();
// FilterUnload("nv_prot"): true when it unloaded.
bool UnloadProtectorDriver();
// Unloads (when asked), deletes the driver's service and (when asked) its whole key; the
// driver file stays. True when the service was deleted.
bool UninstallProtectorDriver(bool unloadFirst, bool deleteKey);

// Lets this process's service control manager start, stop and query driver services through
// the filter manager (done once).
void RegisterDriverServices();

}  // namespace nv
