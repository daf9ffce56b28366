// Global texts: named texts every process of the session can read, kept as a property of the
// desktop window that holds a global atom. A text is at most kMaxGlobalText characters
// (longer ones are cut there, as an atom would).
//
// The toolbar host answers "ACTUAL_BUTTON_RECT" (the button's rectangle: left, top and size,
// 8 hexadecimal digits each, the size's low 16 bits the width and its high 16 bits the
// height); a plug-in sets and removes "<plugin>_ALLOW_EXIT".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace win {

inline constexpr size_t kMaxGlobalText = 255;
inline constexpr const char* kButtonRectText = "ACTUAL_BUTTON_RECT";

// False when the desktop window or the atom table cannot be written.
bool SetGlobalText(std::string_view name, std::string_view text);
// Nothing when no text of that name is set.
std::optional<std::string> GetGlobalText(std::string_view name);
void RemoveGlobalText(std::string_view name);

struct ButtonRect {
    int32_t left = 0, top = 0;
    uint16_t width = 0, height = 0;
    friend bool operator==(const ButtonRect&, const ButtonRect&) = default;
};
std::string FormatButtonRect(const ButtonRect& rect);
// Nothing unless the text is exactly 24 hexadecimal digits.
std::optional<ButtonRect> ParseButtonRect(std::string_view text);

}  // namespace win
