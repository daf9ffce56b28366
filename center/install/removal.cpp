/*
 * The uninstall steps for the service, the settings, the trays and the program files. A tray is
 * found by comparing each running process's host executable with the tray's host path, so stopping
 * and waiting for trays works across sessions. The waits poll in 100 ms steps. Files and folders
 * are removed through descriptors, with RemoveTreeAt and RemoveFolderContents calling each other
 * to go down a tree without following a link.
 */
#include "center/install/removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/sys/process_utils.h"
#include "common/settings/settings.h"
#include "common/sys/service.h"
#include "common/sys/sync.h"
#include "platform/drives/drives.h"
#include "platform/process/process.h"
#include "platform/fltmgr/user/fltuser.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"
#include "platform/root/unique_fd.h"

namespace nv {
namespace {
namespace fs = std::filesystem;

template <typename Predicate>
void WaitWhile(Predicate holds, int steps) {
    // Checks the predicate before each sleep, so it returns at once when the predicate is already
    // false; at most steps × 100 ms, and 50 steps give the 5000 ms its callers wait.
    for (int step = 0; step < steps && holds(); ++step) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::string Unslashed(std::string name) {
    while (!name.empty() && name.back() == '\\') name.pop_back();
    return name;
}

bool RemoveFolderContents(int folderFd) {
    // The descriptor is duplicated because closedir closes the one fdopendir took, and the caller
    // still needs folderFd. Names are gathered first and removed after the listing is closed, so
    // readdir never walks a folder while it changes.
    DIR* listing = fdopendir(dup(folderFd));
    if (listing == nullptr) return false;
    std::vector<std::string> names;
    while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    bool ok = true;
    // ok stays on the right of &&, so every entry is still tried after one has failed.
    for (const auto& name : names) ok = RemoveTreeAt(folderFd, name) && ok;
    return ok;
}

}  // namespace

std::string RunKeyPath() { return Unslashed(kRunKey); }

bool RemoveTreeAt(int folderFd, const std::string& name) {
    // Unlinking with no flag removes a file, or a link itself and never its target; ENOENT counts
    // as removed. On a folder Linux answers EISDIR (POSIX allows EPERM), which leads to the folder
    // branch.
    if (unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    // If the name has become a link or a file since, this open fails instead of entering something
    // else.
    win::UniqueFd inner(openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.IsOpen()) return false;
    const bool emptied = RemoveFolderContents(inner.Get());
    if (unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0) return true;
    // When rmdir fails, the result is true only if the contents went and the folder itself has
    // vanished meanwhile; otherwise false, with rmdir's errno.
    return emptied && errno == ENOENT;
}

void WaitForServiceStop() {
    TService service(kServiceName);
    if (service.IsInstalled()) WaitWhile([&] { return service.IsRunning(); }, 50);
}

void RemoveService() {
    TService service(kServiceName);
    if (service.IsInstalled()) {
        WaitWhile([&] { return service.IsRunning(); }, 50);
        if (!service.UnInstall(true, true)) LogError("uninstall: the service could not be deleted");
    }
    TService driver(kDriverServiceName);
    if (driver.IsInstalled()) {
        LogWarning("uninstall: the driver's service is still registered; unloading and deleting it");
        win::FilterUnload(std::string_view(kDriverServiceName));
        driver.UnInstall(false, true);
    }
}

void RemoveSettings() {
    try {
        // Failures arrive as exceptions; catching them lets uninstall go on past this step.
        win::RegistryKey::DeleteTree(win::Hive::LocalMachine, kSettingsKey);
        if (auto run = win::RegistryKey::Open(win::Hive::LocalMachine, RunKeyPath(), win::RegAccess::Write))
            run->DeleteValue(kRunValue);
    } catch (const std::exception& e) {
        LogError(std::string("uninstall: the settings cannot be removed: ") + e.what());
    }
}

namespace {

// The trays started from this root's program folder, whatever their session.
std::vector<win::ProcessEntry> RunningTrays() {
    std::vector<win::ProcessEntry> trays;
    // When the tray's drive path has no host path, no process can match and the list is empty.
    auto tray = win::DrivePathToHost(TrayPath());
    if (!tray) return trays;
    for (const win::ProcessEntry& process : win::ProcessSnapshot()) {
        if (process.hostExe == tray->string()) trays.push_back(process);
    }
    return trays;
}

}  // namespace

std::vector<uint32_t> TraySessions() {
    // The caller's session comes first, and each further session is added once: a caller in 5 with
    // trays in 5, 7 and 7 gives {5, 7}.
    std::vector<uint32_t> sessions{win::CurrentSessionId()};
    for (const win::ProcessEntry& tray : RunningTrays()) {
        if (std::find(sessions.begin(), sessions.end(), tray.sessionId) == sessions.end())
            sessions.push_back(tray.sessionId);
    }
    return sessions;
}

void SignalStopTray(const std::vector<uint32_t>& sessions, bool set) {
    for (uint32_t session : sessions) {
        // One event per session, named "Session\" then the number then the stop-tray name; session
        // 7 gives "Session\7\" plus that name.
        TEvent event("Session\\" + std::to_string(session) + "\\" + kEvStopTray);
        if (!(set ? event.Set() : event.Reset()))
            LogError(std::string("cannot signal ") + kEvStopTray + " in session " + std::to_string(session));
    }
}

void WaitForTraysToEnd() {
    WaitWhile([] { return !RunningTrays().empty(); }, 50);
}

std::vector<std::string> RemoveProgramFiles(const fs::path& programFolder, const fs::path& driverFile) {
    std::vector<std::string> left;
    // The driver lies outside the folder and goes first; a driver already missing is not listed.
    if (unlink(driverFile.c_str()) != 0 && errno != ENOENT) left.push_back(driverFile.string());
    // Opened without following a link, so a link in the folder's place is never entered; when the
    // open fails, only the driver's result comes back.
    win::UniqueFd folder(open(programFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen()) return left;
    for (const char* name : {kTrayExe, kServiceExe, kSystemDataFile, kUserDataFile, kUserProcsFile, kCenterExe,
                             kInfoFolder, kUpdateFolder, kLanguagesFolder, kLanguageActFolder}) {
        // Folder names lose their trailing backslash for unlinkat: "Update\" becomes "Update".
        const std::string entry = Unslashed(name);
        if (!RemoveTreeAt(folder.Get(), entry)) left.push_back((programFolder / entry).string());
    }
    // The descriptor is closed before rmdir. rmdir fails while anything outside the list above
    // remains, and the folder is then listed as left.
    folder.Reset();
    if (rmdir(programFolder.c_str()) != 0 && errno != ENOENT) left.push_back(programFolder.string());
    for (const auto& name : left) LogError("uninstall: cannot remove " + name + ": left in place");
    return left;
}

}  // namespace nv
