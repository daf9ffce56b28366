/*
 * Validates and converts cabinet member names. SplitMemberName walks a name byte by byte, cuts
 * components at either slash and refuses anything that could escape the target folder.
 * MemberNameToUtf8 rewrites stored bytes as UTF-8, checking flagged names with Utf8SequenceLength
 * and mapping unflagged high bytes through the Windows-1252 table, emitting through AppendUtf8.
 * The two functions are independent and keep no state.
 */
#include "platform/cabinet/cab_names.h"

#include <cstdint>

namespace win {

namespace {
constexpr size_t kMaxName = 1024;
constexpr size_t kMaxComponent = 255;

// Encodes one code point as one to four UTF-8 bytes chosen by its range; 0xE9 gives 0xC3 0xA9.
// Every call in this file passes a value below 0x10000.
void AppendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Windows-1252 0x80..0x9F; the rest of the upper half equals Latin-1.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Length of the valid UTF-8 sequence at s[i], 0 when invalid.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    size_t n;
    uint32_t cp;
    if (b0 < 0x80) return 1;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values past
    // U+10FFFF and surrogates (ED A0 80 decodes to 0xD800).
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}
}  // namespace

bool SplitMemberName(std::string_view name, std::vector<std::string>* parts, std::string* why) {
    parts->clear();
    // Empties parts on every failure, so the caller never sees a partial split.
    auto fail = [&](const char* reason) {
        parts->clear();
        *why = reason;
        return false;
    };
    if (name.empty()) return fail("empty member name");
    if (name.size() > kMaxName) return fail("member name too long");
    if (name.front() == '\\' || name.front() == '/') return fail("absolute member name");
    std::string current;
    // Closes the current component; the moved-from string is cleared so the next one starts empty.
    // Lengths are counted in bytes, not characters.
    auto finish = [&]() -> bool {
        if (current.empty()) return false;
        if (current == "." || current == "..") return false;
        if (current.size() > kMaxComponent) return false;
        parts->push_back(std::move(current));
        current.clear();
        return true;
    };
    // Every byte is checked for ':' before the control check. "a\b/c" yields a, b and c, while
    // "a//b" and "a\" both fail on an empty component.
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ':') return fail("drive letter or stream name in member name");
        if (u < 0x20 || u == 0x7F) return fail("control character in member name");
        if (c == '\\' || c == '/') {
            if (!finish()) return fail("empty, \".\" or \"..\" component in member name");
        } else {
            current.push_back(c);
        }
    }
    // The last component has no separator after it, so it is finished here.
    if (!finish()) return fail("empty, \".\" or \"..\" component in member name");
    // why is cleared only on success; on failure it holds the reason.
    why->clear();
    return true;
}

std::string MemberNameToUtf8(std::string_view raw, bool flaggedUtf8) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        const auto b = static_cast<uint8_t>(raw[i]);
        if (b < 0x80) {
            out.push_back(raw[i]);
            ++i;
            continue;
        }
        if (flaggedUtf8) {
            size_t n = Utf8SequenceLength(raw, i);
            // A bad lead or continuation byte costs one U+FFFD, and decoding resumes at the next
            // byte: C3 followed by '(' gives U+FFFD then '('.
            if (n == 0) {
                AppendUtf8(&out, 0xFFFD);
                ++i;
            } else {
                out.append(raw.substr(i, n));
                i += n;
            }
        } else {
            // Bytes 0xA0..0xFF equal their code point (0xE9 becomes C3 A9); bytes 0x80..0x9F are
            // looked up in the table.
            AppendUtf8(&out, b < 0xA0 ? kCp1252High[b - 0x80] : b);
            ++i;
        }
    }
    return out;
}

}  // namespace win
