// Starting the programs of the program folder from one another. Elevation ("runas") is
// pkexec: a desktop user is asked by polkit for the action the product installs; root needs
// none. The tray starts the center with its commands ("/service", "/startsrv", ...); the
// center starts the tray when it is missing and itself elevated for what needs root.
#pragma once

#include <string>
#include <vector>

namespace nv {

// The command line that starts a program with one argument (empty: none): the program's
// host path, behind "pkexec" when elevate is true.
std::vector<std::string> CenterCommand(const std::string& centerHostPath, const std::string& argument,
                                       bool elevate);
// True when a command that needs root must pass through pkexec: the caller is not root.
bool NeedsElevation();
// Whether a start of the center passes through pkexec: the commands that need root
// ("service", "startsrv", ...) do when the caller is not root; the window ("showsettings",
// none) runs as the desktop user and never does.
enum class Elevation { WhenNotRoot, Never };
// Starts "Norvane.exe" of the program folder with one argument, elevated as asked, and does
// not wait for it. False (logged) when it cannot start.
bool StartCenterProgram(const std::string& argument, Elevation elevation = Elevation::WhenNotRoot);
// Starts "Norvane_Tray.exe" of the program folder as a normal process of the caller when the
// file exists; false (logged) when it is missing or cannot start.
bool StartTrayProgram();

}  // namespace nv
