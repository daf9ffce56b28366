/*
 * Builds the text pieces of page marking: a shield chosen by rating, the IMG marker element whose
 * targeturl attribute holds the target after PercentEncode, and target addresses read from a
 * result's displayed text or link. The displayed-text path trims, percent-decodes through
 * UrlDecode and then prefixes a scheme through WithScheme, while the link path only prefixes the
 * scheme. None of the functions keep state between calls.
 */
#include "addon/browser/marker/marker_text.h"

#include <charconv>
#include <optional>

#include "addon/engine/online/crypt_url.h"

namespace mrg {
namespace {

// The byte of two hexadecimal digits; nothing unless both are hex digits.
std::optional<char> HexByte(std::string_view two) {
    unsigned value = 0;
    // from_chars reads at most these two characters, and the end check rejects a single hex digit
    // followed by anything else, so "%0z" is not decoded.
    auto [end, error] = std::from_chars(two.data(), two.data() + 2, value, 16);
    if (error != std::errc() || end != two.data() + 2) return std::nullopt;
    return static_cast<char>(value);
}

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    // The length runs from the first to the last non-blank character; a text made only of blanks
    // gives an empty view.
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string WithScheme(std::string text) {
    if (text.find("http") == std::string::npos) text.insert(0, "http://");
    return text;
}

}  // namespace

Shield ShieldFor(uint8_t colour, bool goThere) {
    // The blocked shield takes precedence over any colour, and colours above 3 fall through to the
    // gray shield.
    if (!goThere) return {"BLOCKED_SHIELD", 37};
    switch (colour) {
        case 1: return {"GREEN_SHIELD", 14};
        case 2: return {"YELLOW_SHIELD", 14};
        case 3: return {"RED_SHIELD", 14};
        default: return {"GRAY_SHIELD", 14};
    }
}

std::string UrlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (text.size() - i < 3) {
            break;  // a "%" with fewer than two characters after it ends the text
        } else if (auto byte = HexByte(text.substr(i + 1, 2))) {
            out += *byte;
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string MarkerHtml(std::string_view target, const Shield& shield, std::string_view pluginName) {
    std::string html = "<IMG style=\"BORDER: 0px; margin-top:1px; MARGIN-LEFT: 5px; Z-INDEX: 9999; POSITION: absolute\"";
    html += " NAME=MRGMARKER ID=MRGMARKER width=" + std::to_string(shield.width) + " height=16";
    html += " targeturl=\"" + PercentEncode(target) + "\"";
    html += " src=\"tbr:RES?m=" + std::string(pluginName) + "&id=" + std::string(shield.resource) + "\">";
    return html;
}

std::string TargetFromDisplayedText(std::string_view text) {
    // The dot test runs on the raw text, before any decoding.
    if (text.find('.') == std::string_view::npos) return {};
    std::string_view picked = text;
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        picked = Trim(text);
    } else if (dash < text.find('.')) {
        picked = Trim(text.substr(dash + 1));
    }
    std::string decoded = UrlDecode(picked);
    if (decoded.empty()) return {};
    return WithScheme(std::move(decoded));
}

std::string TargetFromLink(std::string_view address) {
    if (address.empty()) return {};
    return WithScheme(std::string(address));
}

}  // namespace mrg
