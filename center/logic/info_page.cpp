#include "center/logic/info_page.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/drives/drives.h"

namespace nv {
namespace {

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool IsFile(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// An empty drive path returns nullopt without a lookup, and a path that maps to a folder also
// returns nullopt.
std::optional<std::filesystem::path> HostFile(const std::string& drivePath) {
    if (drivePath.empty()) return std::nullopt;
    auto host = win::DrivePathToHost(drivePath);
    if (host && IsFile(*host)) return host;
    return std::nullopt;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool IsResourceNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' || c == '-';
}

}  // namespace

std::string LastPathPart(std::string_view address) {
    address = address.substr(0, address.find_first_of("?#"));
    const auto slash = address.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? address : address.substr(slash + 1));
}

InfoPageChoice ChooseInfoPage(const std::string& infoFile, const std::string& infoFolder,
                              const std::filesystem::path& program, std::string_view address) {
    if (auto file = HostFile(infoFile)) return {false, *file, {}};
    const std::string name = LastPathPart(address);
    if (!name.empty()) {
        // With no dot, rfind returns npos and the stem is the whole name: "app_fp.aspx" tries
        // "app_fp.htm" then "app_fp.aspx", while "readme" tries "readme.htm" then "readme".
        const std::string stem = name.substr(0, name.rfind('.'));
        for (const std::string& candidate : {stem + ".htm", name}) {
            // Plain concatenation, so infoFolder must already end in a backslash.
            if (auto file = HostFile(infoFolder + candidate)) return {false, *file, {}};
        }
    }
    return {true, {}, ResAddress(program, kInfoPageResource)};
}

std::string ResAddress(const std::filesystem::path& program, std::string_view resource) {
    std::string name(resource);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::string(kResScheme) + "://" + program.string() + "/" + name;
}

std::optional<ResTarget> ParseResPath(std::string_view path) {
    const auto slash = path.rfind('/');
    // A slash at index 0 would leave an empty module part, so it is rejected like a missing slash.
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    std::string name(path.substr(slash + 1));
    if (name.empty() || name.size() > 255 || !std::all_of(name.begin(), name.end(), IsResourceNameChar))
        return std::nullopt;
    // Upper-casing lets "app_fp" from an address match kInfoPageResource "APP_FP".
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    std::filesystem::path module(std::string(path.substr(0, slash)));
    // Relative modules are refused, and lexically_normal folds "." and ".." parts without touching
    // the disk.
    if (!module.is_absolute()) return std::nullopt;
    return ResTarget{module.lexically_normal(), std::move(name)};
}

bool IsWebAddress(std::string_view address) {
    return StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://");
}

PaneNavigation JudgeNavigation(bool firstPageLoaded, bool mainFrame, std::string_view address) {
    if (!firstPageLoaded) return PaneNavigation::Load;
    // After the first page, only main-frame http(s) addresses go to the outside browser; frame
    // navigations and every other scheme are refused.
    return mainFrame && IsWebAddress(address) ? PaneNavigation::OpenOutside : PaneNavigation::Refuse;
}

}  // namespace nv
