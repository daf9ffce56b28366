#include "tools/nvdefgen/def_list.h"

#include <algorithm>
#include <array>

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

ListResult ReadDefList(std::string_view text, const std::function<std::string(std::string_view)>& normalize) {
    ListResult result;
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
        nv::DefKey key;
        if (IsTokenPath(line)) {
            key = nv::KeyOfNormalized(line);
        } else if (IsDrivePath(line)) {
            key = nv::KeyOfNormalized(normalize(line));
        } else {
            throw ListError(lineNumber, "not a drive path (C:\\...) nor a folder token path (%SYSDIR%\\...): " +
                                            std::string(line));
        }
        result.keys.push_back(key);
        ++result.paths;
    }
    std::sort(result.keys.begin(), result.keys.end());
    const auto last = std::unique(result.keys.begin(), result.keys.end());
    result.duplicates = static_cast<int>(result.keys.end() - last);
    result.keys.erase(last, result.keys.end());
    return result;
}

}  // namespace nvdefgen
