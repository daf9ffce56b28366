/*
 * Maps letter case in UTF-8 text. ASCII bytes fold directly; each valid multi-byte sequence is
 * decoded, mapped by towlower_l or towupper_l under a C.UTF-8 locale and re-encoded by AppendUtf8;
 * any byte that starts no valid sequence is copied unchanged. LowerCase and UpperCase are the one
 * MapCase template, chosen by its bool. EqualsIgnoreCase compares all-ASCII strings of equal
 * length in place and otherwise compares their LowerCase forms.
 */
#include "platform/text/char_case.h"

#include <locale.h>
#include <wctype.h>

namespace win {
namespace {

locale_t Utf8Locale() {
    // The locale is created once, on first use; if newlocale fails, the zero locale makes MapCase
    // re-encode non-ASCII code points unchanged.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when it is not valid.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(text[i]);
    // Lead bytes 0x80 to 0xC1 (continuation bytes and the overlong two-byte leads) give 0, and
    // 0xF5 and up are rejected on the next line.
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (len == 0 || b >= 0xF5 || i + len > text.size()) return 0;
    // The mask keeps 5, 4 or 3 payload bits: C3 84 gives (0x03 << 6) | 0x04 = 0xC4.
    cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}


template <bool kLower>
std::string MapCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (kLower && b >= 'A' && b <= 'Z') b += 32;
            if (!kLower && b >= 'a' && b <= 'z') b -= 32;
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t cp = 0;
        size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            // An invalid lead byte advances by one byte only, so the bytes after it are still read
            // on their own: for "\xFF\xC3" at the end, both pass unchanged.
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (locale_t loc = Utf8Locale()) {
            auto wc = static_cast<wint_t>(cp);
            cp = static_cast<char32_t>(kLower ? towlower_l(wc, loc) : towupper_l(wc, loc));
        }
        AppendUtf8(out, cp);
        i += len;
    }
    return out;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For 0xC4: 0xC0 | 0x03 gives C3, and 0x80 | 0x04 gives 84.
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

std::string LowerCase(std::string_view text) { return MapCase<true>(text); }

std::string AsciiLowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

std::string AsciiUpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    return out;
}
std::string UpperCase(std::string_view text) { return MapCase<false>(text); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Case mapping can change a character's UTF-8 length, so strings of unequal size, or with any
    // byte from 0x80 up, go through the full LowerCase comparison.
    if (a.size() == b.size()) {
        bool ascii = true, equal = true;
        for (size_t i = 0; i < a.size(); ++i) {
            auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
            if (x >= 0x80 || y >= 0x80) {
                ascii = false;
                break;
            }
            if (x >= 'A' && x <= 'Z') x += 32;
            if (y >= 'A' && y <= 'Z') y += 32;
            if (x != y) equal = false;
        }
        if (ascii) return equal;
    }
    return LowerCase(a) == LowerCase(b);
}

}  // namespace win
