// Starting the control center from the tray's folder. Elevation ("runas") is pkexec: a
// desktop user is asked by polkit for the action the product installs; root needs none.
#pragma once

#include <string>
#include <vector>

namespace nv {

// The command line that starts the center with one argument (empty: none): the center's
// host path, behind "pkexec" when elevate is true.
std::vector<std::string> CenterCommand(const std::string& centerHostPath, const std::string& argument,
                                       bool elevate);
// Starts "Norvane.exe" of the program folder, elevated when the caller is not root, and does
// not wait for it. False (logged) when it cannot start.
bool StartCenterProgram(const std::string& argument);

}  // namespace nv
