/*
 * Converts translation values between their stored form with escapes and plain text, builds the
 * hex keys under which English texts are looked up, and converts text between UTF-8, UTF-16 and
 * Windows-1252. NextCodePoint is the one UTF-8 decoder: Utf8ToUtf16 turns its -1 into U+FFFD, and
 * IsValidUtf8 stops at the first -1. DecodeTranslation runs ReplaceAll over fixed escape tables in
 * a set order, and EncodeTranslation writes escapes that this order reads back. WrapHint only
 * inserts line breaks into hint texts.
 */
#include "platform/text/char_case.h"
#include "common/translator/translation_text.h"

#include <array>
#include <utility>

#include "common/defs/hash32.h"

namespace nv {
namespace {

// Copies the unmatched stretches and the replacements into a new string. When nothing matches, pos
// stays 0 and s is left untouched without a copy. `from` must not be empty, because an empty
// pattern would match at the same position forever.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    if (pos == 0) return;
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

// Order matters: "#35" comes last, so a stored "#3561" first loses nothing to "#61", then becomes
// "#61", and is not read a second time as "=".
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kBasic{{
    {"#61", "="}, {"#13", "\r"}, {"#10", "\n"}, {"#35", "#"}}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kExtended{{
    {"|d", "\r"}, {"|a", "\n"}, {"|s", "|"}}};

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 (advances i by 1 then).
int32_t NextCodePoint(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    int32_t cp = 0;
    // 0xC0 and 0xC1 are left out because they only start overlong two-byte forms. Bytes above 0xF4
    // could only give values above U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return -1;
    }
    // A sequence cut off by the end of the text counts as one invalid byte, so the caller moves on
    // by a single byte.
    if (i + len > s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += len;
    return cp;
}

using win::AppendUtf8;

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes (kept as U+FFFD).
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

}  // namespace

std::string DecodeTranslation(std::string_view value, TEscapes escapes) {
    std::string s(value);
    // Fast path: without any escape lead character, the value is returned as it is stored.
    if (s.find_first_of(escapes == TEscapes::Extended ? "#|" : "#") == std::string::npos) return s;
    for (const auto& [from, to] : kBasic) ReplaceAll(s, from, to);
    if (escapes == TEscapes::Extended) {
        for (const auto& [from, to] : kExtended) ReplaceAll(s, from, to);
    }
    return s;
}

// Escapes one character at a time, so a literal "#61" in the text is stored as "#3561", which
// DecodeTranslation reads back as "#61". CR and LF always use the "#" forms, even with Extended
// escapes.
std::string EncodeTranslation(std::string_view text, TEscapes escapes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '#': out += "#35"; break;
            case '=': out += "#61"; break;
            case '\r': out += "#13"; break;
            case '\n': out += "#10"; break;
            case '|':
                if (escapes == TEscapes::Extended) {
                    out += "|s";
                    break;
                }
                [[fallthrough]];
            default: out += c;
        }
    }
    return out;
}

// Fills the digits from the right, so the result always has 8 digits with leading zeros; for
// example 0x1A gives "0000001A".
std::string HexKey(uint32_t hash) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string key(8, '0');
    for (int i = 7; i >= 0; --i) {
        key[static_cast<size_t>(i)] = kDigits[hash & 0xF];
        hash >>= 4;
    }
    return key;
}

// The text is lower-cased before hashing, so "Rate This Site" and "rate this site" share one key.
std::string TranslationKey(std::string_view englishText) { return HexKey(Hash32Lower(englishText)); }

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        int32_t cp = NextCodePoint(text, i);
        if (cp < 0) cp = 0xFFFD;
        // Code points above the BMP become a surrogate pair. For example, U+1F600 minus 0x10000 is
        // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    // Bytes of 0x80 and above take two or three UTF-8 bytes, so a quarter more space is reserved
    // up front.
    out.reserve(text.size() + text.size() / 4);
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        uint32_t cp = b;
        // Only 0x80..0x9F need the table. All other bytes keep their value as the code point,
        // which is the Latin-1 part of Unicode.
        if (b >= 0x80 && b <= 0x9F) cp = kCp1252High[b - 0x80] != 0 ? kCp1252High[b - 0x80] : 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (NextCodePoint(text, i) < 0) return false;
    }
    return true;
}

// A line is broken only at a blank that comes once the column is past `width`, and that blank is
// replaced by CRLF. With width 60, 61 letters and then a blank give the letters, CRLF and the
// rest. A word longer than `width` is never split, and an LF that is already there starts the
// count again.
std::string WrapHint(std::string_view text, size_t width) {
    std::string out;
    out.reserve(text.size() + 8);
    size_t column = 0;
    for (char c : text) {
        if (c == '\n') {
            column = 0;
            out += c;
            continue;
        }
        if (c == ' ' && column > width) {
            out += "\r\n";
            column = 0;
            continue;
        }
        out += c;
        // Count characters, not bytes: continuation bytes of UTF-8 do not advance.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
    }
    return out;
}

}  // namespace nv
