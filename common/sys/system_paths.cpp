#include "common/sys/system_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/machine/machine.h"
#include "platform/text/char_case.h"

namespace nv {
namespace {

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}

std::string ParentOf(const std::string& folderWithSlash) {
    if (folderWithSlash.size() < 2) return {};
    auto pos = folderWithSlash.rfind('\\', folderWithSlash.size() - 2);
    return pos == std::string::npos ? std::string() : folderWithSlash.substr(0, pos + 1);
}

SystemFolders Read() {
    SystemFolders f;
    f.windows = WithSlash(win::WindowsDirectory());
    f.driveRoot = f.windows.size() >= 3 ? f.windows.substr(0, 3) : std::string();
    f.system = WithSlash(win::SystemDirectory());
    f.drivers = f.system + "drivers\\";
    // This machine runs 64-bit programs natively: no WOW64 folders.
    f.desktop = WithSlash(win::ShellFolder("Desktop"));
    f.favorites = WithSlash(win::ShellFolder("Favorites"));
    f.startMenu = WithSlash(win::ShellFolder("Start Menu"));
    f.programs = WithSlash(win::ShellFolder("Programs"));
    f.startup = WithSlash(win::ShellFolder("Startup"));
    f.appData = WithSlash(win::ShellFolder("AppData"));
    f.cookies = WithSlash(win::ShellFolder("Cookies"));
    f.commonDesktop = WithSlash(win::ShellFolder("Common Desktop"));
    f.commonPrograms = WithSlash(win::ShellFolder("Common Programs"));
    f.commonStartMenu = WithSlash(win::ShellFolder("Common Start Menu"));
    f.commonStartup = WithSlash(win::ShellFolder("Common Startup"));
    f.commonAppData = WithSlash(win::ShellFolder("Common AppData"));
    f.profile = ParentOf(f.appData);
    f.programFiles = WithSlash(win::ProgramFilesDirectory());
    f.commonFiles = WithSlash(win::CommonFilesDirectory());
    f.temp = WithSlash(win::TempPath());
    f.downloadedProgramFiles = WithSlash(win::DownloadedProgramFilesDirectory());
    f.searchList = {f.system, f.windows};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream entries(path);
        std::string entry;
        while (std::getline(entries, entry, ':')) {
            if (!entry.empty()) f.searchList.push_back(entry);
        }
    }
    return f;
}

// Guards g_folders: replaced whole on (re)load; readers keep the table they got alive.
std::mutex g_lock;
std::shared_ptr<const SystemFolders> g_folders;

std::shared_ptr<const SystemFolders> Folders() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_folders) g_folders = std::make_shared<const SystemFolders>(Read());
    return g_folders;
}

// Replaces every occurrence of `folder` in `text`, ignoring case. `lower` is the lower-cased
// text, kept in step; positions are shared while lower-casing keeps the byte length.
void ReplaceAll(std::string& text, std::string& lower, const std::string& folder, const std::string& token) {
    if (folder.empty()) return;
    std::string lowerFolder = win::LowerCase(folder);
    bool samePositions = lower.size() == text.size();
    size_t pos = 0;
    while ((pos = lower.find(lowerFolder, pos)) != std::string::npos) {
        if (samePositions) {
            text.replace(pos, lowerFolder.size(), token);
        } else {
            text = lower;  // positions differ: go on in the lower-cased text
            text.replace(pos, lowerFolder.size(), token);
            samePositions = true;
        }
        lower.replace(pos, lowerFolder.size(), win::LowerCase(token));
        pos += token.size();
    }
}

}  // namespace

std::shared_ptr<const SystemFolders> InitSystemPaths() { return Folders(); }

void ReloadSystemPaths() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_folders = std::make_shared<const SystemFolders>(Read());
}

std::string NormalizePath(std::string_view path) {
    auto f = Folders();
    const std::pair<const std::string*, const char*> order[] = {
        {&f->programs, "%START_PROGRAMS%\\"},
        {&f->commonPrograms, "%START_PROGRAMSALL%\\"},
        {&f->desktop, "%DESKTOP%\\"},
        {&f->favorites, "%FAVORITES%\\"},
        {&f->profile, "%USERPROFILE%\\"},
        {&f->startMenu, "%START_MENU%\\"},
        {&f->commonStartMenu, "%START_MENUALL%\\"},
        {&f->startup, "%STARTUP%\\"},
        {&f->commonStartup, "%STARTUPALL%\\"},
        {&f->commonFiles, "%COMMONFILES%\\"},
        {&f->programFiles, "%PROGRAMFILES%\\"},
        {&f->commonAppData, "%ALLUSERS_APPDATA%\\"},
        {&f->appData, "%APPDATA%\\"},
        {&f->temp, "%TEMP%\\"},
        {&f->system, "%SYSDIR%\\"},
        {&f->windows, "%WINDIR%\\"},
        {&f->downloadedProgramFiles, "%DOWNLOADEDPROGRAMFILES%\\"},
        {&f->driveRoot, "%SystemDiskRoot%\\"},
    };
    std::string text(path);
    std::string lower = win::LowerCase(text);
    for (const auto& [folder, token] : order) ReplaceAll(text, lower, *folder, token);
    return text;
}

}  // namespace nv
