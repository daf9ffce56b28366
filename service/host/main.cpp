// Norvane_srv: the protection service. One instance per machine: a second one ends at once.
#include <cstdio>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"
#include "common/sys/os_version.h"
#include "common/sys/sync.h"
#include "service/host/hc_service.h"
#include "service/host/service_error.h"

int main(int argc, char** argv) {
    // Owner-only: no other user can hold it to keep the service from running, or reach it.
    nv::TMutex running(nv::kServiceRunMutex, win::ObjectAccess::OwnerOnly);
    if (!running.HasHandle()) {
        std::fprintf(stderr, "Norvane_srv: cannot open %s\n", nv::kServiceRunMutex);
        return 1;
    }
    if (!running.Wait(500)) return 0;  // another instance runs
    if (!nv::IsNT()) return 0;

    std::vector<std::string> args(argv + 1, argv + argc);
    int status = 0;
    try {
        nv::ProgramFolder();
        nv::MHCServiceC service;
        service.SetConsoleReports(args.size() == 1 && args[0] == "-n");
        service.Run(args);
    } catch (const nv::EServiceError& e) {
        // The command line's errors and the manager's refusals go to the caller.
        std::fprintf(stderr, "%s\n", e.what());
        nv::LogError(e.what());
        status = 1;
    } catch (const std::exception& e) {
        nv::LogError(std::string("HC_SRV: Unknown Main Error ") + e.what());
        status = 1;
    } catch (...) {
        nv::LogError("HC_SRV: Unknown Main Error");
        status = 1;
    }
    running.Release();
    return status;
}
