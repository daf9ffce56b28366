// Outside input of the toolbar host: a plug-in's hexadecimal pictures, the pictures
// themselves, button names and the button rectangle text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/toolbar/button_picture.h"
#include "platform/toolbar/global_text.h"
#include "platform/toolbar/toolbar_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> bytes(data, data + size);
    (void)win::PictureColourName(bytes);
    if (auto decoded = win::BytesFromHex(text)) (void)win::PictureColourName(*decoded);
    std::string id, style, display;
    win::SplitButtonName(text, id, style, display);
    if (auto rect = win::ParseButtonRect(text)) {
        if (win::FormatButtonRect(*rect).size() != 24) __builtin_trap();
    }
    return 0;
}
