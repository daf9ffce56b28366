// RunTray: the service starts the tray agent on the desktop of the console session, as that
// session's user, when a timed Turn Off of the tray has run out ("RunTrayNext").
#pragma once

#include <string>

namespace nv {

// Writes 0 to "RunTrayNext"; then, when "Norvane_Tray.exe" exists in the program folder (a
// drive path with a trailing backslash), starts it without arguments in the console session
// as the user of that session's desktop ("explorer.exe"). True when the tray was started; a
// failure to start is logged and otherwise ignored.
bool RunTray(const std::string& programFolder);

// True when a pending tray start is due: runTrayNext is not 0 and now is later.
bool TrayStartDue(double runTrayNext, double now);

}  // namespace nv
