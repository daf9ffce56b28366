#include "service/host/hc_service.h"

#include <array>
#include <memory>

#include "common/lists/protection_lists.h"
#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"
#include "common/sys/sync.h"
#include "service/host/center_update.h"
#include "service/host/protection.h"
#include "service/host/service_core.h"
#include "service/host/tray_start.h"

namespace nv {
namespace {

// "hcSrvReady" is cleared whenever the worker ends, also when an error ends it: a tray must
// never take a service that is gone for a ready one.
class ReadyClearer {
public:
    explicit ReadyClearer(TGlobalEvent& ready) : ready_(ready) {}
    ~ReadyClearer() { ready_.Reset(); }
    ReadyClearer(const ReadyClearer&) = delete;
    ReadyClearer& operator=(const ReadyClearer&) = delete;

private:
    TGlobalEvent& ready_;
};

// The events of the loop, in the order each pass looks at them.
enum LoopEvent { kUninstall, kStop, kRefreshConfig, kUpdate, kRefreshSystemData, kRefreshUserData,
                 kRefreshUserProcs, kRefreshTrayStart, kLoopEventCount };

}  // namespace

MHCServiceC::MHCServiceC() : TNTService(kServiceName, kServiceDisplayName) {}

MHCServiceC::~MHCServiceC() = default;

void MHCServiceC::ReadProtectionMode(MServiceCore& core) {
    core.SetWantAnswers(ReadInt(kValProtectionMode, kModeDisabled) > 0);
}

void MHCServiceC::ReadRunTrayNext() { runTrayNext_ = ReadDateTime(kValRunTrayNext, 0); }

void MHCServiceC::ReloadDB(MServiceCore& core) {
    try {
        MServiceCore::FilterLock lock(core);
        auto& lists = core.Lists();
        if (lists.SystemLists() != nullptr && !lists.ReloadSysDBList()) LogError("MHCServiceC.ReloadDB failed");
    } catch (const std::exception& e) {
        LogError(std::string("MHCServiceC.ReloadDB EXCEPTION ") + e.what());
    }
}

void MHCServiceC::ReloadUserDB(MServiceCore& core) {
    try {
        MServiceCore::FilterLock lock(core);
        if (!core.Lists().LoadUserDBLists()) LogWarning("MHCServiceC.ReloadUserDB: LoadUserDBLists failed");
    } catch (const std::exception& e) {
        LogError(std::string("MHCServiceC.ReloadUserDB EXCEPTION ") + e.what());
    }
}

void MHCServiceC::ReloadUserProcs(MServiceCore& core) {
    try {
        MServiceCore::FilterLock lock(core);
        if (!core.Lists().LoadUserSafeProcs()) LogWarning("MHCServiceC.ReloadUserProcs: LoadUserSafeProcs failed");
    } catch (const std::exception& e) {
        LogError(std::string("MHCServiceC.ReloadUserProcs EXCEPTION ") + e.what());
    }
}

void MHCServiceC::Execute() {
    const std::string programFolder = ProgramFolder();
    // The lists, the decision's state and (below) the pipe server; freed when this thread
    // ends, after the driver side and the server, whose threads use them.
    MServiceCore core(programFolder);
    MProtection protection;
    TGlobalEvent ready(kEvSrvReady);
    ready.Reset();
    ReadyClearer clearReady(ready);
    protection.Init();

    // Stopping, updating and uninstalling are root's to ask (the center's update and
    // uninstall run as root): owner-only events, which no other user can set or squat. They
    // exist before "hcSrvReady" is set, so no user who waits for it finds the names free.
    TGlobalEvent stop(kEvStopService, win::ObjectAccess::OwnerOnly);
    TGlobalEvent update(kEvUpdateService, win::ObjectAccess::OwnerOnly);
    TGlobalEvent uninstall(kEvUninstall, win::ObjectAccess::OwnerOnly);

    bool readySet = false;
    if (core.StartPipeServer(kServicePipe, consoleReports_)) {
        ready.Set();
        readySet = true;
    } else {
        LogError("MHCServiceC.Execute: the pipe server does not listen yet");
    }
    // The filter port's requests go to ScanFileName; log-ins and departures to the driver.
    protection.Attach(core.Decision(), core.Lists());

    TGlobalEvent refreshConfig(kEvRefreshConfigService);
    refreshConfig.Reset();
    ReadProtectionMode(core);
    ReadRunTrayNext();

    TGlobalEvent refreshSystemData(kEvRefreshSystemData);
    TGlobalEvent refreshUserData(kEvRefreshUserData);
    TGlobalEvent refreshUserProcs(kEvRefreshUserProcs);
    TGlobalEvent refreshTrayStart(kEvRefreshTrayStart);
    const std::array<TGlobalEvent*, kLoopEventCount> events{&uninstall, &stop, &refreshConfig, &update,
                                                            &refreshSystemData, &refreshUserData,
                                                            &refreshUserProcs, &refreshTrayStart};

    DoUpdate(programFolder);

    bool leave = false;
    while (!leave && Terminated(500)) {
        if (!readySet && core.PipeServerListening()) {
            ready.Set();
            readySet = true;
        }
        for (int i = 0; i < kLoopEventCount && !leave; ++i) {
            if (!events[i]->Wait(100)) continue;
            events[i]->Reset();
            switch (i) {
                case kUninstall:
                    LogInfo("MHCServiceC.Execute evNorvaneUninstall");
                    protection.ClosePort();
                    if (!protection.UninstallDriver()) LogError("MHCServiceC.Execute UninstallProtectorDriver failed");
                    leave = true;
                    break;
                case kStop:
                    LogInfo("MHCServiceC.Execute evNorvaneStopService");
                    leave = true;
                    break;
                case kRefreshConfig:
                    ReadProtectionMode(core);
                    break;
                case kUpdate:
                    DoUpdate(programFolder);
                    break;
                case kRefreshSystemData:
                    InstallWaitingDefinitions(programFolder);
                    ReloadDB(core);
                    break;
                case kRefreshUserData:
                    ReloadUserDB(core);
                    break;
                case kRefreshUserProcs:
                    ReloadUserProcs(core);
                    break;
                case kRefreshTrayStart:
                    ReadRunTrayNext();
                    break;
                default:
                    break;
            }
        }
        if (!leave && TrayStartDue(runTrayNext_, NowAsDateTime())) {
            runTrayNext_ = 0;
            RunTray(programFolder);
        }
    }

    ready.Reset();
    core.StopPipeServer();
    protection.DeInit();
    core.FreeLists();
}

}  // namespace nv
