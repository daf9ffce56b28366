/*
 * Hashes typed passwords to 64 bits, converts hashes to and from their stored decimal text, and
 * prompts until an entry matches. Hash64 reads the table that Hash64Table builds once, with the
 * Hash32 words as upper halves and kLowHalves as lower halves. Check compares Hash64 of each typed
 * entry with the stored hash.
 */
#include "common/password/password.h"

#include <array>
#include <charconv>

#include "common/defs/hash32.h"

namespace nv {
namespace {

constexpr uint32_t kLowHalves[256] = {
#include "common/password/t64_low.inc"
};

std::array<uint64_t, 256> MakeTable() {
    std::array<uint64_t, 256> table{};
    const uint32_t* high = Hash32Table();
    for (size_t i = 0; i < table.size(); ++i) table[i] = (uint64_t{high[i]} << 32) | kLowHalves[i];
    return table;
}

}  // namespace

const uint64_t* Hash64Table() {
    static const std::array<uint64_t, 256> table = MakeTable();
    return table.data();
}

uint64_t Hash64(std::string_view text) {
    const uint64_t* table = Hash64Table();
    uint64_t h = 1;
    for (unsigned char b : text) {
        h *= 1427630199ull;
        h ^= table[b];
    }
    return h;
}

// Printed as signed, so a hash with the top bit set is stored as a negative number.
// PasswordHashFromText casts it back: "-1" gives 0xFFFFFFFFFFFFFFFF.
std::string PasswordValueText(uint64_t hash) { return std::to_string(static_cast<int64_t>(hash)); }

uint64_t PasswordHashFromText(std::string_view text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, text with characters after the number, and out-of-range numbers all give 0,
    // which Check treats as no password.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
    if (value == kPasswordResetValue) return 0;
    return static_cast<uint64_t>(value);
}

bool TPasswordCheck::Check(uint64_t storedHash, const PasswordPrompt& prompt) {
    if (storedHash == 0 || entered_) return true;
    bool invalidBefore = false;
    while (true) {
        std::optional<std::string> typed = prompt(invalidBefore);
        if (!typed) return false;
        if (Hash64(*typed) == storedHash) {
            entered_ = true;
            return true;
        }
        invalidBefore = true;
    }
}

}  // namespace nv
