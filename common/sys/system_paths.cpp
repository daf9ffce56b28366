#include "common/sys/system_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <atomic>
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

// The folders with the tokens that stand for them, lower-cased once, in the order the
// normalization applies them.
struct Table {
    std::shared_ptr<const SystemFolders> folders;
    struct Token {
        std::string lowerFolder, token, lowerToken;
    };
    std::vector<Token> tokens;
};

std::unique_ptr<const Table> MakeTable() {
    auto table = std::make_unique<Table>();
    table->folders = std::make_shared<const SystemFolders>(Read());
    const SystemFolders& f = *table->folders;
    const std::pair<const std::string*, const char*> order[] = {
        {&f.programs, "%START_PROGRAMS%\\"},
        {&f.commonPrograms, "%START_PROGRAMSALL%\\"},
        {&f.desktop, "%DESKTOP%\\"},
        {&f.favorites, "%FAVORITES%\\"},
        {&f.profile, "%USERPROFILE%\\"},
        {&f.startMenu, "%START_MENU%\\"},
        {&f.commonStartMenu, "%START_MENUALL%\\"},
        {&f.startup, "%STARTUP%\\"},
        {&f.commonStartup, "%STARTUPALL%\\"},
        {&f.commonFiles, "%COMMONFILES%\\"},
        {&f.programFiles, "%PROGRAMFILES%\\"},
        {&f.commonAppData, "%ALLUSERS_APPDATA%\\"},
        {&f.appData, "%APPDATA%\\"},
        {&f.temp, "%TEMP%\\"},
        {&f.system, "%SYSDIR%\\"},
        {&f.windows, "%WINDIR%\\"},
        {&f.downloadedProgramFiles, "%DOWNLOADEDPROGRAMFILES%\\"},
        {&f.driveRoot, "%SystemDiskRoot%\\"},
    };
    for (const auto& [folder, token] : order) {
        // A folder that cannot be found is empty and replaces nothing.
        if (folder->empty()) continue;
        table->tokens.push_back({win::LowerCase(*folder), token, win::LowerCase(token)});
    }
    return table;
}

// The current table is read without a lock on every normalization (the filter threads call
// it for each file operation). Tables are immutable and never freed while the process runs,
// so a reader may keep using the one it loaded; g_lock guards only the list that owns them.
std::mutex g_lock;
std::vector<std::unique_ptr<const Table>> g_tables;
std::atomic<const Table*> g_current{nullptr};

const Table& CurrentTable() {
    if (const Table* table = g_current.load(std::memory_order_acquire)) return *table;
    std::lock_guard<std::mutex> guard(g_lock);
    if (const Table* table = g_current.load(std::memory_order_acquire)) return *table;
    g_tables.push_back(MakeTable());
    g_current.store(g_tables.back().get(), std::memory_order_release);
    return *g_tables.back();
}

// Replaces every occurrence of a folder in `text`, ignoring case. `lower` is the lower-cased
// text, kept in step; positions are shared while lower-casing keeps the byte length.
void ReplaceAll(std::string& text, std::string& lower, const Table::Token& t) {
    bool samePositions = lower.size() == text.size();
    size_t pos = 0;
    while ((pos = lower.find(t.lowerFolder, pos)) != std::string::npos) {
        if (!samePositions) {
            text = lower;  // positions differ: go on in the lower-cased text
            samePositions = true;
        }
        text.replace(pos, t.lowerFolder.size(), t.token);
        lower.replace(pos, t.lowerFolder.size(), t.lowerToken);
        pos += t.token.size();
    }
}

}  // namespace

std::shared_ptr<const SystemFolders> InitSystemPaths() { return CurrentTable().folders; }

void ReloadSystemPaths() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_tables.push_back(MakeTable());
    g_current.store(g_tables.back().get(), std::memory_order_release);
}

std::string NormalizePath(std::string_view path) {
    const Table& table = CurrentTable();
    std::string text(path);
    std::string lower = win::LowerCase(text);
    for (const auto& token : table.tokens) ReplaceAll(text, lower, token);
    return text;
}

}  // namespace nv
