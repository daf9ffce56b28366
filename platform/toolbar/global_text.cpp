/*
 * Keeps short named texts readable by every process of the session: each text is a global atom
 * held as a property of the desktop window under its name, and replacing or removing a text
 * releases the atom it held. The button-rectangle helpers convert a ButtonRect to and from the
 * 24-digit text such a property carries.
 */
#include "platform/toolbar/global_text.h"

#include <cstdio>

#include "platform/winmsg/winmsg.h"

namespace win {
namespace {

// The atom a property names, as the property holds it.
ATOM PropAtom(std::string_view name) {
    HWND desktop = GetDesktopWindow();
    return desktop ? static_cast<ATOM>(GetProp(desktop, name)) : 0;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool SetGlobalText(std::string_view name, std::string_view text) {
    HWND desktop = GetDesktopWindow();
    if (!desktop || name.empty()) return false;
    ATOM atom = GlobalAddAtom(text.substr(0, kMaxGlobalText));
    if (atom == 0) return false;
    // The old atom is read before SetProp overwrites the property, so it can be released once the
    // new one is in place.
    ATOM old = PropAtom(name);
    if (!SetProp(desktop, name, atom)) {
        GlobalDeleteAtom(atom);
        return false;
    }
    if (old != 0 && old != atom) GlobalDeleteAtom(old);
    return true;
}

std::optional<std::string> GetGlobalText(std::string_view name) {
    ATOM atom = PropAtom(name);
    if (atom == 0) return std::nullopt;
    return GlobalGetAtomName(atom);
}

void RemoveGlobalText(std::string_view name) {
    HWND desktop = GetDesktopWindow();
    if (!desktop) return;
    ATOM atom = static_cast<ATOM>(RemoveProp(desktop, name));
    if (atom != 0) GlobalDeleteAtom(atom);
}

std::string FormatButtonRect(const ButtonRect& rect) {
    char text[32];
    // Width and height share the third group, height in the high half: width 48 and height 64 give
    // 00400030, and a left of -1 prints as FFFFFFFF.
    std::snprintf(text, sizeof text, "%08X%08X%08X", static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top),
                  static_cast<uint32_t>(rect.width) | (static_cast<uint32_t>(rect.height) << 16));
    return text;
}

std::optional<ButtonRect> ParseButtonRect(std::string_view text) {
    if (text.size() != 24) return std::nullopt;
    uint32_t parts[3] = {};
    for (size_t i = 0; i < 24; ++i) {
        char c = text[i];
        if (!IsHexDigit(c)) return std::nullopt;
        // (c | 0x20) folds 'A'-'F' to lower case; IsHexDigit has already refused anything else.
        uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        parts[i / 8] = parts[i / 8] << 4 | digit;
    }
    return ButtonRect{static_cast<int32_t>(parts[0]), static_cast<int32_t>(parts[1]),
                      static_cast<uint16_t>(parts[2] & 0xFFFF), static_cast<uint16_t>(parts[2] >> 16)};
}

}  // namespace win
