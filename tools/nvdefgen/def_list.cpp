#include "tools/nvdefgen/def_list.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "platform/text/char_case.h"

namespace nvdefgen {
namespace {

// The tokens a normalized path may start with, one per well-known folder.
constexpr std::array<std::string_view, 18> kTokens = {
    "%START_PROGRAMS%\\", "%START_PROGRAMSALL%\\", "%DESKTOP%\\",     "%FAVORITES%\\",
    "%USERPROFILE%\\",    "%START_MENU%\\",        "%START_MENUALL%\\", "%STARTUP%\\",
    "%STARTUPALL%\\",     "%COMMONFILES%\\",       "%PROGRAMFILES%\\", "%ALLUSERS_APPDATA%\\",
    "%APPDATA%\\",        "%TEMP%\\",              "%SYSDIR%\\",       "%WINDIR%\\",
    "%DOWNLOADEDPROGRAMFILES%\\", "%SystemDiskRoot%\\",
};

// The folder that holds a token's folder, in the normalized form, on a Windows of the NT
// family (Vista's layout for the user folders). Tokens not listed have no parent to carry.
struct TokenParent {
    std::string_view token;
    std::string_view parent;
};
constexpr std::array<TokenParent, 17> kTokenParents = {{
    {"%SYSDIR%\\", "%WINDIR%\\"},
    {"%DOWNLOADEDPROGRAMFILES%\\", "%WINDIR%\\"},
    {"%WINDIR%\\", "%SystemDiskRoot%\\"},
    {"%COMMONFILES%\\", "%PROGRAMFILES%\\"},
    {"%PROGRAMFILES%\\", "%SystemDiskRoot%\\"},
    {"%ALLUSERS_APPDATA%\\", "%SystemDiskRoot%\\"},
    {"%USERPROFILE%\\", "%SystemDiskRoot%\\Users\\"},
    {"%DESKTOP%\\", "%USERPROFILE%\\"},
    {"%FAVORITES%\\", "%USERPROFILE%\\"},
    {"%APPDATA%\\", "%USERPROFILE%\\AppData\\"},
    {"%TEMP%\\", "%USERPROFILE%\\AppData\\Local\\"},
    {"%START_MENU%\\", "%APPDATA%\\Microsoft\\Windows\\"},
    {"%START_PROGRAMS%\\", "%START_MENU%\\"},
    {"%STARTUP%\\", "%START_PROGRAMS%\\"},
    {"%START_MENUALL%\\", "%ALLUSERS_APPDATA%\\Microsoft\\Windows\\"},
    {"%START_PROGRAMSALL%\\", "%START_MENUALL%\\"},
    {"%STARTUPALL%\\", "%START_PROGRAMSALL%\\"},
}};

std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool IsTokenPath(std::string_view text) {
    return std::any_of(kTokens.begin(), kTokens.end(), [text](std::string_view token) {
        return text.size() >= token.size() && win::EqualsIgnoreCase(text.substr(0, token.size()), token);
    });
}

bool IsDrivePath(std::string_view text) {
    return text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':' && text[2] == '\\';
}

std::vector<std::string> FoldersOf(std::string_view normalizedPath) {
    std::vector<std::string> folders;
    std::string text(normalizedPath);
    // A path that names a folder itself ("...\\") is its own key; its folders start above.
    if (!text.empty() && text.back() == '\\') text.pop_back();
    for (int hops = 0; hops < 16; ++hops) {  // the token chains are a few steps long
        // The folders of the text, innermost first.
        for (size_t end = text.rfind('\\'); end != std::string::npos && end > 0; end = text.rfind('\\', end - 1)) {
            folders.push_back(text.substr(0, end + 1));
        }
        if (folders.empty()) break;
        // The outermost is a token's folder or a drive root; a token's parent goes on.
        const std::string& outer = folders.back();
        const TokenParent* next = nullptr;
        for (const TokenParent& p : kTokenParents) {
            if (win::EqualsIgnoreCase(outer, p.token)) next = &p;
        }
        if (next == nullptr) break;
        // Every folder of the parent, itself included: a name below it stands for the rest.
        text = std::string(next->parent) + '*';
    }
    return folders;
}

ListResult ReadDefList(std::string_view text, const std::function<std::string(std::string_view)>& normalize) {
    ListResult result;
    std::vector<nv::DefKey> folderKeys;
    int lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;

        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
            throw ListError(lineNumber, "control character in the path");
        }
        std::string normalized;
        if (IsTokenPath(line)) {
            normalized = std::string(line);
        } else if (IsDrivePath(line)) {
            normalized = normalize(line);
        } else {
            throw ListError(lineNumber, "not a drive path (C:\\...) nor a folder token path (%SYSDIR%\\...): " +
                                            std::string(line));
        }
        result.keys.push_back(nv::KeyOfNormalized(normalized));
        ++result.paths;
        for (const std::string& folder : FoldersOf(normalized)) folderKeys.push_back(nv::KeyOfNormalized(folder));
    }
    std::sort(result.keys.begin(), result.keys.end());
    const auto last = std::unique(result.keys.begin(), result.keys.end());
    result.duplicates = static_cast<int>(result.keys.end() - last);
    result.keys.erase(last, result.keys.end());
    // The folders, each once and only when no path has that key already.
    std::sort(folderKeys.begin(), folderKeys.end());
    folderKeys.erase(std::unique(folderKeys.begin(), folderKeys.end()), folderKeys.end());
    std::vector<nv::DefKey> all;
    std::set_union(result.keys.begin(), result.keys.end(), folderKeys.begin(), folderKeys.end(),
                   std::back_inserter(all));
    result.folders = static_cast<int>(all.size() - result.keys.size());
    result.keys = std::move(all);
    return result;
}

}  // namespace nvdefgen
