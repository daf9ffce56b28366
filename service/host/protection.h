// The driver side of the service: InitProtection at start, DeInitProtection at the end and
// the driver's removal on "evNorvaneUninstall". The service carries no driver binary and no
// filter manager client yet: InitProtection finds no driver, logs that, and the service runs
// on without a filter, serving the trays. The removal deletes the driver's service entry
// and its registry key when they exist.
#pragma once

#include <string>

namespace nv {

class MProtection {
public:
    // The driver file ("nv_prot.sys" in the drivers folder) and the resource that holds it
    // ("BIN_DRV", or "BIN_DRV64" under WOW64).
    MProtection();

    // InitProtection: true when the driver runs and the filter port is connected.
    bool Init();
    // Closes the filter port (a no-op while there is none).
    void ClosePort();
    // DeInitProtection: closes the port and unloads the driver.
    void DeInit();
    // UninstallProtectorDriver(unload first, delete the key): true when the driver's service
    // was deleted.
    bool UninstallDriver();

    const std::string& DriverPath() const { return driverPath_; }
    const std::string& ResourceName() const { return resourceName_; }
    bool Filtering() const { return filtering_; }

private:
    std::string driverPath_;
    std::string resourceName_;
    bool filtering_ = false;
};

}  // namespace nv
