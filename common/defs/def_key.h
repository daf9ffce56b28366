// The key of a protected path in the definition file: two 32-bit hashes of the path's
// normalized, lower-cased text. The driver, the service and the producer (nvdefgen) must
// all derive it the same way, so this is the one place that does.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace nv {

struct DefKey {
    uint32_t first = 0;   // Hash32 of the lower-cased normalized text
    uint32_t second = 0;  // Hash32 of the same text read backwards

    // Ascending by the first hash, then by the second, both unsigned: the file's order.
    friend constexpr auto operator<=>(const DefKey&, const DefKey&) = default;
};

// Key of a full path: its known folders replaced by their tokens (NormalizePath, with the
// folders of this machine), then lower-cased and hashed. "" gives (1, 1).
DefKey KeyOf(std::string_view path);

// Key of a text that is already normalized (folders replaced by their %TOKEN%\ forms):
// lower-cases it by the system's rules and hashes it. "" gives (1, 1).
DefKey KeyOfNormalized(std::string_view normalizedText);

}  // namespace nv
