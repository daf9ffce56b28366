#include "center/logic/local_drive.h"

#include <cctype>

#include "common/lists/list_file.h"
#include "common/log/log.h"
#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "platform/text/char_case.h"

namespace nv {
namespace {

std::string WithoutTrailingBackslash(std::string_view text) {
    std::string out(TrimListText(text));
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// The first "Shell Folders" value of the user whose folder holds `folder` (both lower case):
// the value's name and the rest of the folder after it ("" or "\sub").
struct ShellFolderMatch {
    std::string name;
    size_t prefixLength = 0;
};

std::optional<ShellFolderMatch> MatchUserShellFolder(const std::string& lowerFolder) {
    auto key = win::RegistryKey::Open(win::Hive::CurrentUser, kShellFoldersKey);
    if (!key) return std::nullopt;
    for (const std::string& name : key->ValueNames()) {
        auto text = key->ReadString(name);
        if (!text) continue;
        std::string value = win::LowerCase(WithoutTrailingBackslash(*text));
        if (value.empty() || lowerFolder.compare(0, value.size(), value) != 0) continue;
        // A whole folder name only: "desktop" does not hold "desktop2".
        if (lowerFolder.size() > value.size() && lowerFolder[value.size()] != '\\') continue;
        return ShellFolderMatch{name, value.size()};
    }
    return std::nullopt;
}

// "." and ".." would let a path name its drive's root or leave the folder it seems to name.
bool HasDotComponent(std::string_view rest) {
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

LocalDriveVerdict CheckLocalDrive(std::string_view path) {
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) {
        return LocalDriveVerdict::NotDrivePath;
    }
    // "X:", "X:\" and "X:\\" all name the root.
    if (path.find_first_not_of('\\', 2) == std::string_view::npos) return LocalDriveVerdict::DriveRoot;
    if (HasDotComponent(path.substr(2))) return LocalDriveVerdict::NotDrivePath;
    const std::string root{path[0], ':', '\\'};
    if (win::GetDriveType(root) != win::DriveType::Fixed) return LocalDriveVerdict::NotFixed;
    if (win::IsSubstitutedDrive(path[0])) return LocalDriveVerdict::Substituted;
    return LocalDriveVerdict::Accepted;
}

std::string CommonShellFolderName(std::string_view valueName) {
    if (valueName.substr(0, 3) == "My ") return "Common" + std::string(valueName.substr(3));
    return "Common " + std::string(valueName);
}

std::optional<std::string> AllUsersTwin(std::string_view folder) {
    try {
        const std::string own = WithoutTrailingBackslash(folder);
        std::string lower = win::LowerCase(own);
        auto match = MatchUserShellFolder(lower);
        if (!match) return std::nullopt;
        // The rest keeps its letter case where lower-casing kept the length.
        std::string rest = lower.size() == own.size() ? own.substr(match->prefixLength)
                                                      : lower.substr(match->prefixLength);
        auto machine = win::RegistryKey::Open(win::Hive::LocalMachine, kShellFoldersKey);
        if (!machine) return std::nullopt;
        auto common = machine->ReadString(CommonShellFolderName(match->name));
        if (!common) return std::nullopt;
        std::string base = WithoutTrailingBackslash(*common);
        if (base.empty()) return std::nullopt;
        return base + rest + "\\";
    } catch (const win::RegistryError& e) {
        LogWarning(std::string("AllUsersTwin ") + std::string(folder) + ": " + e.what());
        return std::nullopt;
    }
}

}  // namespace nv
