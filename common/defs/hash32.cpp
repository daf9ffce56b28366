/*
 * Implements the shared multiplicative table hash over bytes, forwards and in reverse, and
 * lower-casing through the platform's LowerCase.
 */
#include "common/defs/hash32.h"

#include "platform/text/char_case.h"

namespace nv {
namespace {

constexpr uint32_t kTable[256] = {
#include "common/defs/hash32_table.inc"
};

constexpr uint32_t kMultiplier = 0x5517E877u;

}  // namespace

const uint32_t* Hash32Table() { return kTable; }

uint32_t Hash32(std::string_view text) {
    uint32_t h = 1;
    // Each byte is read as unsigned, so bytes above 0x7F index the upper half of the table, and
    // the multiplication wraps modulo 2^32.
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

// Lower-cases first, so the result always equals Hash32 of AnsiLowerCase(text).
uint32_t Hash32Lower(std::string_view text) { return Hash32(AnsiLowerCase(text)); }

std::string AnsiLowerCase(std::string_view text) { return win::LowerCase(text); }

}  // namespace nv
