/*
 * Starts the tray program from the program folder on the console session's desktop once its
 * pending start time, as TrayStartDue judges it, has passed.
 */
#include "service/host/tray_start.h"

#include <filesystem>

#include "common/log/log.h"
#include "common/settings/settings.h"
#include "common/sys/process_utils.h"
#include "platform/drives/drives.h"
#include "platform/root/machine_root.h"

namespace nv {

bool TrayStartDue(double runTrayNext, double now) { return runTrayNext != 0 && now > runTrayNext; }

bool RunTray(const std::string& programFolder) {
    // The pending time is cleared before the file check, so a missing file or a failed start is
    // not left pending for the next check.
    WriteDateTime(kValRunTrayNext, 0);
    const std::string tray = programFolder + kTrayExe;
    auto host = win::DrivePathToHost(tray);
    std::error_code ec;
    // A path that cannot be mapped to the host counts as a missing file.
    if (!host || !std::filesystem::exists(*host, ec)) {
        LogInfo("MHCServiceC.RunTray no " + tray);
        return false;
    }
    // High integrity (RID 0x3000) on the desktop of the active console session.
    const uint32_t console = win::ConsoleSessionId();
    if (!RunInUserSession(console, tray, "", 0x3000, true)) {
        LogWarning("MHCServiceC.RunTray cannot start " + tray + " in session " + std::to_string(console));
        return false;
    }
    return true;
}

}  // namespace nv
