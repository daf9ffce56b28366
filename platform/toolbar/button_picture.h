// Naming a button's picture for people and tests: its colour (the hue most of its coloured
// pixels share) and the plug-in resource it came from.
//
// Pictures are BMP file images as plug-ins send them: 24- or 32-bit rows, bottom-up or
// top-down, uncompressed (or BI_BITFIELDS with the usual masks); 8-bit pictures with a
// palette are read too. Anything else, or a damaged image, has no colour. Magenta
// (0xFF00FF, the transparent colour of button pictures) does not count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace win {

// "Red", "Yellow", "Green", "Blue" or "Gray" (no coloured majority); empty when the image
// cannot be read.
std::string PictureColourName(const std::vector<uint8_t>& bmp);
// The name of the RCDATA or BITMAP resource of the module whose bytes are the picture (a
// BITMAP resource holds the image without its 14-byte file header); empty when none is.
std::string PictureResourceName(const std::vector<uint8_t>& bmp, const std::filesystem::path& module);

}  // namespace win
