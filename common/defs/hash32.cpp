#include "common/defs/hash32.h"

#include <locale.h>
#include <wctype.h>

namespace nv {
namespace {

constexpr uint32_t kTable[256] = {
#include "common/defs/hash32_table.inc"
};

constexpr uint32_t kMultiplier = 0x5517E877u;

locale_t Utf8Locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when it is not valid.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || b >= 0xF5 || i + len > text.size()) return 0;
    cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

const uint32_t* Hash32Table() { return kTable; }

uint32_t Hash32(std::string_view text) {
    uint32_t h = 1;
    for (unsigned char c : text) h = (h * kMultiplier) ^ kTable[c];
    return h;
}

uint32_t Hash32Rev(std::string_view text) {
    uint32_t h = 1;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        h = (h * kMultiplier) ^ kTable[static_cast<unsigned char>(*it)];
    }
    return h;
}

uint32_t Hash32Lower(std::string_view text) { return Hash32(AnsiLowerCase(text)); }

std::string AnsiLowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t cp = 0;
        size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        locale_t loc = Utf8Locale();
        char32_t lower = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
        AppendUtf8(out, lower);
        i += len;
    }
    return out;
}

}  // namespace nv
