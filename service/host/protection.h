// The driver side of the service: InitProtection at start, the filter port's decisions once
// the lists and the pipe server exist, DeInitProtection at the end and the driver's removal
// on "evNorvaneUninstall".
//
// InitProtection writes the driver file ("nv_prot.sys" in the drivers folder) from the
// service's resource when it is missing, loads the driver (installing its service when the
// load fails) and connects the filter port (MFileFilter: two workers, ten pending reads).
// Until Attach gives the port its decision, every request passes. A failure is logged and
// the service runs on without a filter.
#pragma once

#include <memory>
#include <string>

namespace nv {

class MFileFilter;
class MFilterDecisionC;
class TProtectionLists;

class MProtection {
public:
    // The driver file ("nv_prot.sys" in the drivers folder) and the resource that holds it
    // ("BIN_DRV", or "BIN_DRV64" under WOW64).
    MProtection();
    ~MProtection();
    MProtection(const MProtection&) = delete;
    MProtection& operator=(const MProtection&) = delete;

    // InitProtection: true when the driver runs and the filter port is connected.
    bool Init();
    // The port's requests go to ScanFileName of `decision`, looked up in `lists`; log-ins
    // and departures of trays at the decision's pipe server go to the driver (EnableUser).
    // Both must outlive DeInit.
    void Attach(MFilterDecisionC& decision, TProtectionLists& lists);
    // Closes the filter port (the driver then lets everything pass).
    void ClosePort();
    // DeInitProtection: closes the port, waits for the port's workers and unloads the driver.
    void DeInit();
    // UninstallProtectorDriver(unload first, delete the key): true when the driver's service
    // was deleted. The driver file stays.
    bool UninstallDriver();

    const std::string& DriverPath() const { return driverPath_; }
    const std::string& ResourceName() const { return resourceName_; }
    bool Filtering() const;

private:
    // ExtractDriver, replacing a file that a user other than root could have written.
    void WriteDriverFile();

    std::string driverPath_;
    std::string resourceName_;
    std::shared_ptr<MFileFilter> fileFilter_;  // worker thread only
    bool uninstalled_ = false;
};

}  // namespace nv
