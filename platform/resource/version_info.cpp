/*
 * Reads and writes the text form of a version resource: a format line, then lines that are either
 * key=value strings or a keyword and its value. ParseVersionInfo builds a VersionInfo from that
 * text, and FormatVersionInfo writes one back. ReadFileVersionInfo opens the module, finds
 * resource 1 of type RT_VERSION, caps its size, reads it and parses it.
 */
#include "platform/resource/version_info.h"

#include <charconv>

#include "platform/resource/resource_module.h"

namespace win {
namespace {

constexpr std::string_view kFormatLine = "NVVERSIONINFO 1";
// A version resource is a few hundred bytes; anything far larger is not one of ours.
constexpr uint64_t kMaxVersionResource = 64 * 1024;

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string VersionInfo::Value(std::string_view key) const {
    // Keys are searched in stored order, so among duplicate keys the first wins; no match gives an
    // empty string.
    for (const auto& [name, value] : strings) {
        if (EqualNoCase(name, key)) return value;
    }
    return {};
}

// Reads one to four dot-separated decimal parts, each within 16 bits, and zero-fills the rest:
// "2.3" gives {2,3,0,0}. A fifth part, an empty part as in "1..2" or "1.", or stray characters
// fail, and out is written only on success.
bool ParseVersionNumber(std::string_view text, VersionNumber& out) {
    VersionNumber parts{};
    size_t index = 0;
    while (true) {
        // Checked at the top of each pass, so it trips only when a fifth part is about to be read.
        if (index == parts.size()) return false;
        size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        uint16_t value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return false;
        parts[index++] = value;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    out = parts;
    return true;
}

std::string VersionNumberText(const VersionNumber& number) {
    return std::to_string(number[0]) + "." + std::to_string(number[1]) + "." +
           std::to_string(number[2]) + "." + std::to_string(number[3]);
}

bool ParseVersionInfo(std::string_view text, VersionInfo& out, std::string& error) {
    VersionInfo info;
    bool first = true;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Strips one carriage return so CRLF text parses like LF text.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            if (line != kFormatLine) {
                error = "not a version resource of a known format";
                return false;
            }
            first = false;
            continue;
        }
        if (line.empty()) continue;
        size_t eq = line.find('=');
        size_t space = line.find(' ');
        // A line is a string when '=' comes before any space: "Name=A B" is a string, while
        // "LANGUAGE x=y" is the keyword LANGUAGE.
        if (eq != std::string_view::npos && (space == std::string_view::npos || eq < space)) {
            if (eq == 0) {
                error = "version resource: string without a key";
                return false;
            }
            info.strings.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
            continue;
        }
        std::string_view keyword = line.substr(0, space);
        std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        // Other keywords are ignored and do not fail the parse. A version keyword with no space
        // has an empty value, which fails.
        if (keyword == "FILEVERSION" || keyword == "PRODUCTVERSION") {
            VersionNumber& target = keyword == "FILEVERSION" ? info.fileVersion : info.productVersion;
            if (!ParseVersionNumber(value, target)) {
                error = "version resource: bad " + std::string(keyword);
                return false;
            }
        } else if (keyword == "LANGUAGE") {
            info.language = std::string(value);
        }
    }
    // Empty input never reaches the format line and is rejected here; on every failure out keeps
    // its old contents.
    if (first) {
        error = "empty version resource";
        return false;
    }
    out = std::move(info);
    return true;
}

std::string FormatVersionInfo(const VersionInfo& info) {
    // Both versions are always written, zeros included. A key containing '=' or a space, or a
    // value containing a newline, does not read back as written.
    std::string text(kFormatLine);
    text += "\nFILEVERSION " + VersionNumberText(info.fileVersion);
    text += "\nPRODUCTVERSION " + VersionNumberText(info.productVersion);
    if (!info.language.empty()) text += "\nLANGUAGE " + info.language;
    for (const auto& [key, value] : info.strings) text += "\n" + key + "=" + value;
    text += "\n";
    return text;
}

bool ReadFileVersionInfo(const std::filesystem::path& file, VersionInfo& out, std::string& error) {
    ResourceModule module;
    if (!module.Open(file)) {
        error = module.ErrorText();
        return false;
    }
    const ResourceEntry* entry = module.Find(VS_VERSION_INFO, RT_VERSION);
    if (entry == nullptr) {
        error = "no version resource";
        return false;
    }
    // Checked before Read, so a damaged entry cannot make it allocate a huge buffer.
    if (entry->size > kMaxVersionResource) {
        error = "version resource too large";
        return false;
    }
    std::string text;
    if (!module.Read(*entry, text)) {
        error = module.ErrorText();
        return false;
    }
    return ParseVersionInfo(text, out, error);
}

}  // namespace win
