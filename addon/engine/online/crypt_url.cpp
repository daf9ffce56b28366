/*
 * Packs named string parameters into one URL-safe token and unpacks such a token back into pairs.
 * The packed text is "_CRC\t<checksum>" followed by "\r<NAME>\t<escaped value>" for each
 * parameter, in insertion order. Every byte after the first is XORed with kCryptUrlKeyTable, and
 * the result is Base64-encoded with '+', '/' and '=' replaced by '-', '_' and '@'. Unpack reverses
 * these steps and rejects the token on bad Base64, a missing or malformed _CRC, a checksum
 * mismatch or a parameter with no name. PercentEncode and Md5Hex are separate helpers for building
 * request text.
 */
#include "addon/engine/online/crypt_url.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>

#include "addon/engine/base/engine_log.h"

namespace mrg {

// Drawn once from SHA-256 of "Morrigal CU key table N" (N = 0, 1, ...); fixed for good.
const std::array<uint8_t, 256> kCryptUrlKeyTable = {
    0x5D, 0x81, 0xF9, 0xDE, 0xFD, 0xA6, 0xC2, 0x7E, 0xA2, 0x07, 0x77, 0xF9, 0x70, 0x24, 0xF4, 0xE2,
    0x3D, 0x30, 0x2A, 0xF3, 0x6F, 0x96, 0xAF, 0x51, 0x66, 0xFA, 0xCB, 0x94, 0x71, 0x1F, 0x6E, 0x38,
    0x16, 0x5D, 0xE4, 0xBD, 0x77, 0xFC, 0x60, 0x5E, 0x2A, 0x9E, 0x02, 0x9B, 0xC4, 0x95, 0xFD, 0x40,
    0x44, 0x74, 0xE3, 0xD5, 0x5A, 0x26, 0x21, 0xA3, 0x16, 0xA1, 0x7F, 0x0E, 0x62, 0x20, 0x89, 0xF9,
    0xFB, 0x1C, 0x06, 0x6A, 0xDB, 0xD1, 0xD6, 0xD7, 0x48, 0x35, 0x78, 0xAC, 0x49, 0xA5, 0x16, 0x20,
    0xD5, 0xE6, 0x14, 0xC6, 0x97, 0x7E, 0x43, 0xFD, 0x32, 0xE0, 0x18, 0xA9, 0xF3, 0x3E, 0x77, 0x26,
    0x92, 0x56, 0x64, 0x8D, 0xEE, 0x1C, 0x74, 0x6B, 0xB1, 0x66, 0xA5, 0x17, 0x04, 0xBA, 0x11, 0xCD,
    0x12, 0x1A, 0x5B, 0xBD, 0x05, 0xC3, 0xC0, 0x00, 0x65, 0xC3, 0x9C, 0x5F, 0x67, 0x2E, 0xF9, 0xC9,
    0x91, 0xEF, 0x0C, 0x08, 0x0D, 0x37, 0xA3, 0xFE, 0xF3, 0xF1, 0x9D, 0x57, 0x51, 0x7F, 0x9F, 0xA0,
    0x8F, 0x89, 0x7F, 0xED, 0xB7, 0x56, 0xD6, 0x4E, 0x7B, 0x9D, 0xB1, 0x15, 0xEE, 0xFC, 0x81, 0xC8,
    0x05, 0x45, 0x91, 0xCF, 0x24, 0xEC, 0xBC, 0xCC, 0xE9, 0xA5, 0xD7, 0x2E, 0x22, 0x69, 0x74, 0x81,
    0xDE, 0x26, 0x7C, 0x78, 0x42, 0x7C, 0xA6, 0xD0, 0xEE, 0x54, 0x1F, 0x87, 0xF3, 0x63, 0x12, 0xEA,
    0xA5, 0x21, 0x53, 0xF2, 0x99, 0x5E, 0xF9, 0xD4, 0xB3, 0xBC, 0x53, 0xBF, 0xB7, 0x81, 0x43, 0x88,
    0xE4, 0x2F, 0xA2, 0xA8, 0x2E, 0x07, 0x11, 0x1A, 0x3A, 0xC8, 0xF5, 0x39, 0x1C, 0xFF, 0x16, 0x07,
    0xCB, 0x61, 0xB8, 0x0D, 0x6E, 0x17, 0xB2, 0x4E, 0xDA, 0xCF, 0x4E, 0xC9, 0x5D, 0xC1, 0x51, 0x16,
    0x0F, 0xD7, 0x15, 0x84, 0x33, 0xA4, 0x04, 0x3D, 0xDB, 0x10, 0x73, 0xEA, 0x09, 0x01, 0xC3, 0x7F,
};

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes whole 3-byte groups as 4 characters; a tail of one or two bytes is padded with "=": "M"
// gives "TQ==".
std::string Base64(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i < in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Standard Base64 with "=" fill; false on any other character or a broken length.
bool FromBase64(std::string_view in, std::string& out) {
    out.clear();
    if (in.size() % 4 != 0) return false;
    uint32_t v = 0;
    int bits = 0;
    size_t fill = 0;
    // Every 6-bit digit is shifted into v, and a byte is emitted once 8 bits are available;
    // padding digits count as zero.
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
        else if (c == '=' && i + 2 >= in.size()) { ++fill; d = 0; }
        else return false;
        if (fill > 0 && c != '=') return false;
        v = (v << 6) | uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((v >> bits) & 0xFF);
        }
    }
    if (fill > 2) return false;
    // Padding digits still produced bytes above, so one byte per "=" is removed: "TQ==" yields 3
    // bytes, trimmed to 1.
    out.resize(out.size() - fill);
    return true;
}

std::string Upper(std::string_view s) {
    std::string u(s);
    for (auto& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

std::string Unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // Only "\n" followed by 1, 2 or 3 is an escape; any other "\n", including one at the end,
        // is copied as is.
        if (v[i] == '\n' && i + 1 < v.size()) {
            const char k = v[i + 1];
            if (k == '1' || k == '2' || k == '3') {
                out += k == '1' ? '\n' : k == '2' ? '\t' : '\r';
                ++i;
                continue;
            }
        }
        out += v[i];
    }
    return out;
}

}  // namespace

void TCryptURL::Set(std::string_view name, std::string_view value) {
    // Names are stored uppercased, so "uid" and "UID" name the same parameter.
    std::string key = Upper(name);
    // The reserved names are only warned about; the value is still stored.
    if (key == "_CRC" || key == "_UID" || key == "_STIME") LogWarning(key + " is reserved parameter name");
    for (auto& [n, v] : params_) {
        // An existing name keeps its position and gets the new value.
        if (n == key) {
            v = std::string(value);
            return;
        }
    }
    params_.emplace_back(std::move(key), std::string(value));
}

// Replaces the three separator characters with two-character escapes, so escaped values never
// contain '\r' or '\t'. The escape character '\n' is itself escaped as "\n1", so Unescape can
// always restore the original.
std::string TCryptURL::Escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\n': out += "\n1"; break;
            case '\r': out += "\n3"; break;
            case '\t': out += "\n2"; break;
            default: out += c;
        }
    }
    return out;
}

uint32_t TCryptURL::Checksum(std::string_view paramText) {
    uint32_t sum = 0;
    for (unsigned char c : paramText) {
        sum += c;
        // Once the sum reaches 65536 it is reduced modulo 65535 (65536 becomes 1), so the result
        // always fits in five decimal digits, the length Unpack accepts.
        if (sum >= 65536) sum %= 65535;
    }
    return sum;
}

std::string TCryptURL::PackedText() const {
    std::string text;
    for (const auto& [n, v] : params_) {
        text += '\r';
        text += n;
        text += '\t';
        text += Escape(v);
    }
    // The checksum covers only the parameter text from the first '\r' on, the same span Unpack
    // checks. With no parameters the result is "_CRC\t0".
    return "_CRC\t" + std::to_string(Checksum(text)) + text;
}

std::string TCryptURL::Scramble(std::string_view packed) {
    std::string s(packed);
    // The first byte is left unchanged, and byte i uses table entry (i-1) mod 256. XOR is its own
    // inverse, so Unpack applies the same loop.
    for (size_t i = 1; i < s.size(); ++i) s[i] = char(uint8_t(s[i]) ^ kCryptUrlKeyTable[(i - 1) % 256]);
    std::string b = Base64(s);
    for (auto& c : b) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
        else if (c == '=') c = '@';
    }
    return b;
}

std::string TCryptURL::Pack(const TClock& clock) {
    // A fresh tick count makes every token differ; the RANDOMIZER parameter stays in params_
    // afterwards.
    Set("RANDOMIZER", std::to_string(clock.Ticks()));
    return Scramble(PackedText());
}

std::optional<std::vector<std::pair<std::string, std::string>>> TCryptURL::Unpack(std::string_view cu,
                                                                                   std::string* why) {
    auto fail = [why](const char* reason) {
        if (why != nullptr) *why = reason;
        return std::nullopt;
    };
    std::string b(cu);
    for (auto& c : b) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
        else if (c == '@') c = '=';
    }
    std::string s;
    if (!FromBase64(b, s)) return fail("not Base64");
    for (size_t i = 1; i < s.size(); ++i) s[i] = char(uint8_t(s[i]) ^ kCryptUrlKeyTable[(i - 1) % 256]);
    if (!s.starts_with("_CRC\t")) return fail("no _CRC at the start");
    const size_t firstCr = s.find('\r');
    // The checksum digits run from after "_CRC\t" to the first '\r', or to the end if there is no
    // '\r'.
    const std::string_view crcText = std::string_view(s).substr(5, firstCr == std::string::npos ? std::string::npos : firstCr - 5);
    // At most five digits are allowed, so crc cannot exceed 99999 and never overflows.
    if (crcText.empty() || crcText.size() > 5) return fail("bad _CRC value");
    uint32_t crc = 0;
    for (char c : crcText) {
        if (c < '0' || c > '9') return fail("bad _CRC value");
        crc = crc * 10 + uint32_t(c - '0');
    }
    const std::string_view paramText = firstCr == std::string::npos ? std::string_view() : std::string_view(s).substr(firstCr);
    if (Checksum(paramText) != crc) return fail("checksum mismatch");
    std::vector<std::pair<std::string, std::string>> params;
    size_t at = 0;
    // at always sits on a '\r', and each item runs from the next character up to the following
    // '\r' or the end.
    while (at < paramText.size()) {
        const size_t next = paramText.find('\r', at + 1);
        std::string_view item = paramText.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
        const size_t tab = item.find('\t');
        // The first TAB separates the name; an item with no TAB or an empty name rejects the whole
        // token.
        if (tab == std::string_view::npos || tab == 0) return fail("parameter without name or TAB");
        // Names are returned exactly as packed, which Set already uppercased.
        params.emplace_back(std::string(item.substr(0, tab)), Unescape(item.substr(tab + 1)));
        at = next == std::string_view::npos ? paramText.size() : next;
    }
    return params;
}

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Letters, digits and "!'()*-._~" pass through; every other byte becomes %XX in uppercase
        // hex: a space gives "%20".
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '!' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string Md5Hex(std::string_view data, bool upperCase) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) {
        // On any digest failure the result is an empty string, never a partial hash.
        LogError("Md5Hex: digest failed");
        return {};
    }
    const char* hex = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    // MD5 gives 16 bytes, so the hex string has 32 characters.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace mrg
