// MHCServiceC: the protection service. Its worker thread loads the driver side, runs the
// pipe server for the tray agents, signals "hcSrvReady", and then serves the global events
// with which the center and the tray steer it, one pass after the other:
//   evNorvaneUninstall          close the filter port, remove the driver, stop
//   evNorvaneStopService        stop
//   evNorvaneRefreshConfigService  re-read "ProtectionMode"
//   evNorvaneUpdateService      DoUpdate (center_update.h)
//   evNorvaneRefreshSystemData  reload "BIN_NVDATA.HCF"      } under the global filter lock,
//   evNorvaneRefreshUserData    reload "USER_NVDATA.TXT"     } so a reload waits while a
//   evNorvaneRefreshUserProcs   reload "USER_PROCDATA.TXT"   } question is open
//   evNorvaneRefreshTrayStart   re-read "RunTrayNext"
// and starts the tray agent in the console session once "RunTrayNext" has passed.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "service/host/nt_service.h"

namespace nv {

class MServiceCore;

class MHCServiceC : public TNTService {
public:
    MHCServiceC();
    ~MHCServiceC() override;

    // Log-ins and departures of trays go to standard output (the program run with the single
    // argument "-n") instead of the debug log.
    void SetConsoleReports(bool console) { consoleReports_ = console; }

protected:
    void Execute() override;

private:
    void ReadProtectionMode(MServiceCore& core);
    void ReadRunTrayNext();
    void ReloadDB(MServiceCore& core);
    void ReloadUserDB(MServiceCore& core);
    void ReloadUserProcs(MServiceCore& core);

    // Copy of the setting "RunTrayNext" (0: no tray start pending). Worker thread only.
    double runTrayNext_ = 0;
    bool consoleReports_ = false;
};

}  // namespace nv
