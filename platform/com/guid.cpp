/*
 * Converts GUIDs between the braced registry text {8-4-4-4-12} and the GUID struct. ParseGuid
 * first checks the length, the braces and the dash positions, so every index ReadHex reads lies
 * below 38. It then fills each field, and any non-hex character gives nullopt. GuidToString prints
 * upper-case hex in the same layout, so a parsed GUID formats back to a text that parses to the
 * same GUID. MakeGuid is ParseGuid that throws instead of returning nullopt.
 */
#include <cstdio>
#include <stdexcept>

#include "platform/com/com_types.h"

namespace win {
namespace {

// Gives 0-15 for one hex digit in either case, and -1 for anything else.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at pos; false when one is not a hex digit.
bool ReadHex(std::string_view text, size_t pos, size_t digits, uint64_t& out) {
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        int v = HexValue(text[pos + i]);
        if (v < 0) return false;
        // Digits accumulate most significant first: "C8" gives 0xC, then (0xC << 4) | 8 = 0xC8.
        out = (out << 4) | static_cast<uint64_t>(v);
    }
    return true;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) {
    // {8-4-4-4-12}: 38 characters.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return std::nullopt;
    GUID g;
    uint64_t v;
    if (!ReadHex(text, 1, 8, v)) return std::nullopt;
    g.Data1 = static_cast<uint32_t>(v);
    if (!ReadHex(text, 10, 4, v)) return std::nullopt;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text, 15, 4, v)) return std::nullopt;
    g.Data3 = static_cast<uint16_t>(v);
    // Data4 is eight single bytes, two after the third dash and six after the fourth: "9A38" gives
    // Data4[0] = 0x9A and Data4[1] = 0x38.
    for (size_t i = 0; i < 2; ++i) {
        if (!ReadHex(text, 20 + 2 * i, 2, v)) return std::nullopt;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    for (size_t i = 0; i < 6; ++i) {
        if (!ReadHex(text, 25 + 2 * i, 2, v)) return std::nullopt;
        g.Data4[2 + i] = static_cast<uint8_t>(v);
    }
    return g;
}

std::string GuidToString(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

GUID MakeGuid(std::string_view text) {
    auto g = ParseGuid(text);
    if (!g) throw std::invalid_argument("not a GUID: " + std::string(text));
    return *g;
}

}  // namespace win
