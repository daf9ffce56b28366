// The well-known folders of the machine, read once per process, and the path normalization
// that turns a full path into the token form the definition keys are made of.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// Every folder ends with a backslash; a folder that cannot be found is empty.
struct SystemFolders {
    std::string windows, driveRoot, system, systemWow64, drivers, driversWow64;
    std::string desktop, favorites, startMenu, programs, startup, appData, cookies;
    std::string commonDesktop, commonPrograms, commonStartMenu, commonStartup, commonAppData;
    std::string profile;  // the application-data folder without its last component
    std::string programFiles, commonFiles, temp, downloadedProgramFiles;
    std::vector<std::string> searchList;  // system folder, Windows folder, then PATH entries
};

// The folders of this process, filled on first use.
std::shared_ptr<const SystemFolders> InitSystemPaths();
// Fills the table again from the current machine root (tests switch roots).
void ReloadSystemPaths();

// Replaces, ignoring letter case, every occurrence of each known folder by its token
// ("%START_PROGRAMS%\", ..., "%SystemDiskRoot%\") in the fixed order of the tokens.
std::string NormalizePath(std::string_view path);

}  // namespace nv
