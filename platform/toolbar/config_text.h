// The CONFIG text a plug-in hands to the toolbar: one "key=value" a line, lines separated by
// CR LF (LF or CR alone are taken too), values unquoted, an empty value allowed. The text may
// start with a UTF-8 byte-order mark, or be UTF-16LE with its mark.
//
// Reading is forgiving and bounded: blanks around keys and values are dropped; lines without
// "=", with an empty key, with a key longer than kMaxConfigKey or holding control characters
// or "\" are skipped; values longer than kMaxConfigValue are cut there; control characters in
// values become blanks; only the first kMaxConfigText bytes are read. Of several lines with
// one key (ASCII case ignored) the first counts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

inline constexpr size_t kMaxConfigText = size_t{1} << 20;
inline constexpr size_t kMaxConfigKey = 255;
inline constexpr size_t kMaxConfigValue = 4096;

struct ConfigLine {
    std::string key;
    std::string value;
};

// The lines in text order, each key once.
std::vector<ConfigLine> ParseConfigText(std::string_view text);
// The value of the first line of that key (ASCII case ignored), or nothing.
std::optional<std::string> ConfigTextValue(std::string_view text, std::string_view key);
// Joins lines with CR LF, as the resource holds them.
std::string FormatConfigText(const std::vector<ConfigLine>& lines);

}  // namespace win
