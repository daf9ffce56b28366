// The removal steps of "uninstall". A file still in use when it is removed (a tray that has
// not ended yet, the running "Norvane.exe" itself) loses its name at once and its data when
// its last user ends: Linux keeps an unlinked file for the processes that hold it, so
// nothing waits for a restart and no list of pending deletions is kept. What cannot be
// removed at all is logged and left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nv {

// "Software\Microsoft\Windows\CurrentVersion\Run" without its trailing backslash.
std::string RunKeyPath();

// Waits up to 5000 ms while the service runs.
void WaitForServiceStop();
// When the service is installed: waits up to 5000 ms while it runs (it unloads and removes
// its driver on "evNorvaneUninstall"), then stops and deletes it with its key. A driver
// service left behind by a service that did not run is unloaded and deleted too.
void RemoveService();
// The settings key "Software\Norvane" and the Run value "Norvane".
void RemoveSettings();
// The sessions in which a tray of this program folder runs, and the caller's own session.
std::vector<uint32_t> TraySessions();
// Sets (or resets) "evNorvaneStopTray" in each of those sessions.
void SignalStopTray(const std::vector<uint32_t>& sessions, bool set);
// Waits up to 5000 ms while a tray of this program folder runs, in any session.
void WaitForTraysToEnd();

// The files of the program folder, its "Info\" and "Update\" folders, the driver file, then
// the folder itself when nothing else is left in it. Folders are removed without following
// a link anywhere: a user's link in "Info\" or "Update\" is removed, never what it names.
// The names that could not be removed.
std::vector<std::string> RemoveProgramFiles(const std::filesystem::path& programFolder,
                                            const std::filesystem::path& driverFile);

// Removes the entry `name` of the folder `folderFd` and, when it is a folder, all below it,
// never following a link. False (errno set) when something could not be removed.
bool RemoveTreeAt(int folderFd, const std::string& name);

}  // namespace nv
