// Version texts of the application and the definitions ("1.0.0.083"): up to four
// dot-separated decimal parts, compared part by part as numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

using VersionParts = std::array<uint16_t, 4>;

// Each part trimmed and read as a number 0..65535; a part that is not a number, a missing
// part and the whole text "N/A" count as 0.
VersionParts ParseVersionText(std::string_view text);

// How the offered version stands to the current one: Newer when offered is greater.
enum class VersionOrder { Newer, Older, Equal };
VersionOrder CompareVersions(std::string_view current, std::string_view offered);
// Only a newer offer counts for updates.
inline bool IsNewer(std::string_view current, std::string_view offered) {
    return CompareVersions(current, offered) == VersionOrder::Newer;
}

inline constexpr const char* kNoVersion = "N/A";

}  // namespace nv
