/*
 * Names the main colour of an uncompressed BMP and finds which resource of a module holds the same
 * picture. PictureColourName checks the headers and that every row fits in the buffer, reads each
 * pixel through the palette or straight as B,G,R bytes, skips the FF00FF transparent colour and
 * counts the visible pixels per hue family. PictureResourceName compares the bitmap with each
 * RCDATA or BITMAP resource of the module.
 */
#include "platform/toolbar/button_picture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "platform/resource/resource_module.h"

namespace win {
namespace {

// Reads the little-endian value of n bytes at `at`; the caller keeps at + n within the vector,
// which the 54-byte minimum does for every header field read here.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

struct Rgb {
    uint8_t r, g, b;
};

// The hue family of one pixel; empty for gray-ish and transparent pixels.
const char* Family(Rgb p) {
    if (p.r == 0xFF && p.g == 0 && p.b == 0xFF) return nullptr;  // transparent
    // Example: (255, 128, 0) has hi 255, lo 0 and hue 60 × 128/255 ≈ 30, so Yellow; (100, 100,
    // 120) spans only 20 and has no family.
    int hi = std::max({p.r, p.g, p.b}), lo = std::min({p.r, p.g, p.b});
    if (hi < 48 || hi - lo < 64) return nullptr;  // dark or unsaturated
    double h;
    const double d = hi - lo;
    if (hi == p.r) {
        h = 60.0 * ((p.g - p.b) / d);
    } else if (hi == p.g) {
        h = 60.0 * ((p.b - p.r) / d + 2);
    } else {
        h = 60.0 * ((p.r - p.g) / d + 4);
    }
    if (h < 0) h += 360;
    if (h < 25 || h >= 330) return "Red";
    if (h < 75) return "Yellow";
    if (h < 170) return "Green";
    if (h < 260) return "Blue";
    // Hues from 260 up to 330 also read as Red.
    return "Red";
}

}  // namespace

std::string PictureColourName(const std::vector<uint8_t>& bmp) {
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') return {};
    const uint32_t dataAt = Le(bmp, 10, 4), header = Le(bmp, 14, 4);
    if (header < 40 || 14 + header > bmp.size()) return {};
    const int32_t width = static_cast<int32_t>(Le(bmp, 18, 4));
    const int32_t rawHeight = static_cast<int32_t>(Le(bmp, 22, 4));
    const uint32_t bits = Le(bmp, 28, 2), compression = Le(bmp, 30, 4);
    if (width <= 0 || width > 4096 || rawHeight == 0 || rawHeight < -4096 || rawHeight > 4096) return {};
    if (compression != 0 && !(compression == 3 && bits == 32)) return {};
    if (bits != 8 && bits != 24 && bits != 32) return {};
    // A negative height means top-down rows; the row order does not matter for counting, only the
    // number of rows.
    const int64_t height = rawHeight < 0 ? -int64_t{rawHeight} : rawHeight;
    // Rows are padded to four bytes: width 3 at 24 bits gives (72 + 31) / 32 × 4 = 12.
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    if (dataAt > bmp.size() || stride * height > bmp.size() - dataAt) return {};
    std::vector<Rgb> palette;
    if (bits == 8) {
        uint32_t colours = Le(bmp, 46, 4);
        // A header count of 0 or over 256 means 256; the palette's four-byte entries must end
        // before the pixel data.
        if (colours == 0 || colours > 256) colours = 256;
        const size_t at = 14 + header;
        if (at + colours * 4 > dataAt) return {};
        for (uint32_t i = 0; i < colours; ++i) palette.push_back({bmp[at + i * 4 + 2], bmp[at + i * 4 + 1], bmp[at + i * 4]});
    }
    std::map<std::string, uint64_t> counts;
    uint64_t opaque = 0;
    for (int64_t y = 0; y < height; ++y) {
        const size_t row = dataAt + y * stride;
        for (int32_t x = 0; x < width; ++x) {
            Rgb p{};
            if (bits == 8) {
                uint8_t index = bmp[row + x];
                // An index past the palette is neither counted as visible nor given a family.
                if (index >= palette.size()) continue;
                p = palette[index];
            } else {
                const size_t at = row + static_cast<size_t>(x) * (bits / 8);
                p = {bmp[at + 2], bmp[at + 1], bmp[at]};
            }
            if (p.r == 0xFF && p.g == 0 && p.b == 0xFF) continue;
            ++opaque;
            if (const char* family = Family(p)) ++counts[family];
        }
    }
    auto best = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
    // A colour counts when at least a fifth of the visible pixels carry it.
    if (best == counts.end() || best->second * 5 < opaque) return "Gray";
    return best->first;
}

std::string PictureResourceName(const std::vector<uint8_t>& bmp, const std::filesystem::path& module) {
    if (bmp.empty()) return {};
    ResourceModule resources;
    if (!resources.Open(module)) return {};
    const ResourceId rcdata = ResourceId::FromScript("RCDATA"), bitmap = ResourceId::FromScript("BITMAP");
    for (const auto& entry : resources.Entries()) {
        const bool isBitmap = entry.type == bitmap;
        if (!(entry.type == rcdata || isBitmap)) continue;
        // A BITMAP resource may also be 14 bytes shorter, lacking the file header, and is then
        // compared from offset 14 of bmp.
        if (entry.size != bmp.size() && !(isBitmap && entry.size + 14 == bmp.size())) continue;
        std::vector<uint8_t> bytes;
        if (!resources.Read(entry, bytes)) continue;
        const size_t skip = bytes.size() == bmp.size() ? 0 : 14;
        if (std::equal(bytes.begin(), bytes.end(), bmp.begin() + skip)) return entry.name.ToString();
    }
    return {};
}

}  // namespace win
