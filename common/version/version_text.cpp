/*
 * Turns version texts into four numbers and orders two versions by them: ParseVersionText trims
 * the text, reads the no-version text as all zeros, and splits on dots through PartValue;
 * CompareVersions parses both texts and compares the results.
 */
#include "common/version/version_text.h"

#include <cctype>

namespace nv {
namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// A part that is not a decimal number 0..65535 is 0.
uint16_t PartValue(std::string_view part) {
    part = Trim(part);
    // At most five digits keeps value below 100000, so the loop cannot overflow; "70000" still
    // fails the check at the end and reads as 0.
    if (part.empty() || part.size() > 5) return 0;
    uint32_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value > 0xFFFF ? 0 : static_cast<uint16_t>(value);
}

}  // namespace

VersionParts ParseVersionText(std::string_view text) {
    VersionParts parts{};
    text = Trim(text);
    if (text == kNoVersion) return parts;
    // Dots after the fourth part are ignored: "1.2.3.4.5" gives {1,2,3,4}, and "1..2" gives
    // {1,0,2,0}.
    for (size_t i = 0; i < parts.size() && !text.empty(); ++i) {
        const size_t dot = text.find('.');
        parts[i] = PartValue(text.substr(0, dot));
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return parts;
}

VersionOrder CompareVersions(std::string_view current, std::string_view offered) {
    const VersionParts a = ParseVersionText(current);
    const VersionParts b = ParseVersionText(offered);
    // std::array compares part by part, so "1.10" against offered "1.9" is Older.
    if (b > a) return VersionOrder::Newer;
    if (b < a) return VersionOrder::Older;
    return VersionOrder::Equal;
}

}  // namespace nv
