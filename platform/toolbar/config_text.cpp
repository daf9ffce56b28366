/*
 * Turns a plug-in's CONFIG text into key/value lines and back. ParseConfigText cuts the input to
 * its byte limit, strips a UTF-8 mark or converts UTF-16LE to UTF-8, and then splits lines. It
 * keeps the first line of each case-folded key, checking keys with UsableKey and cleaning values
 * with CleanValue. ConfigTextValue reparses the whole text on each call, and FormatConfigText
 * joins lines without a trailing break.
 */
#include "platform/text/char_case.h"
#include "platform/toolbar/config_text.h"

#include <cstdint>
#include <unordered_set>

namespace win {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

using win::AppendUtf8;

// UTF-16LE (after its mark) to UTF-8; unpaired surrogates become U+FFFD.
std::string FromUtf16(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    };
    // A trailing odd byte is ignored. A high surrogate followed by a low one combines: D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            uint32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

bool UsableKey(std::string_view key) {
    if (key.empty() || key.size() > kMaxConfigKey) return false;
    // A key that begins with the two bytes of the UTF-16LE mark is refused.
    if (key.size() >= 2 && static_cast<uint8_t>(key[0]) == 0xFF && static_cast<uint8_t>(key[1]) == 0xFE) return false;
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    return true;
}

std::string CleanValue(std::string_view value) {
    // The cut happens before cleaning and trimming, so a 4096-byte value that ends in blanks comes
    // out shorter.
    if (value.size() > kMaxConfigValue) value = value.substr(0, kMaxConfigValue);
    std::string out(value);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return std::string(Trim(out));
}

}  // namespace

std::vector<ConfigLine> ParseConfigText(std::string_view text) {
    if (text.size() > kMaxConfigText) text = text.substr(0, kMaxConfigText);
    std::string decoded;
    if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF && static_cast<uint8_t>(text[1]) == 0xFE) {
        decoded = FromUtf16(text.substr(2));
        // From here on text points into decoded, which must outlive every use of text and of the
        // lines cut from it.
        text = decoded;
    } else if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::vector<ConfigLine> lines;
    std::unordered_set<std::string> seen;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end;
        // CR LF counts as a single break, as does a lone CR or LF. An empty line has no "=" and is
        // skipped.
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;

        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = Trim(line.substr(0, eq));
        // A byte-order mark inside the text (joined files) is noise before a key.
        while (key.substr(0, 3) == "\xEF\xBB\xBF") key = Trim(key.substr(3));
        if (!UsableKey(key)) continue;
        if (!seen.insert(win::AsciiLowerCase(key)).second) continue;
        // The value is everything after the first "=", so "url=a=b" gives the value "a=b".
        lines.push_back({std::string(key), CleanValue(line.substr(eq + 1))});
    }
    return lines;
}

std::optional<std::string> ConfigTextValue(std::string_view text, std::string_view key) {
    const std::string wanted = win::AsciiLowerCase(Trim(key));
    for (auto& line : ParseConfigText(text)) {
        if (win::AsciiLowerCase(line.key) == wanted) return std::move(line.value);
    }
    return std::nullopt;
}

std::string FormatConfigText(const std::vector<ConfigLine>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\r\n";
        out += lines[i].key + "=" + lines[i].value;
    }
    return out;
}

}  // namespace win
