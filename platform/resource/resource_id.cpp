/*
 * Turns resource names and types into ResourceId values. The string constructor reads "#digits" as
 * a number and upper-cases any other name. FromScript also accepts bare decimal digits and the
 * type words of a resource script. ToString writes numbers as "#n", so that text parses back to
 * the same id.
 */
#include "platform/resource/resource_id.h"

#include <charconv>

namespace win {
namespace {

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Accepts only a whole string of decimal digits that fits in 16 bits: "10" gives 10, while "",
// "+1", "1x" and "70000" give false.
bool ParseNumber(std::string_view digits, uint16_t& value) {
    if (digits.empty()) return false;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size();
}

struct KnownType {
    std::string_view word;
    uint16_t number;
};
// The type words a resource script knows as numbers. TYPELIB is not among them: it is an
// ordinary named type.
constexpr KnownType kKnownTypes[] = {
    {"CURSOR", 1},  {"BITMAP", RT_BITMAP},   {"ICON", RT_ICON},         {"MENU", 4},
    {"DIALOG", 5},  {"STRING", RT_STRING},   {"FONTDIR", 7},            {"FONT", 8},
    {"ACCELERATOR", 9}, {"RCDATA", RT_RCDATA}, {"MESSAGETABLE", 11},    {"GROUP_CURSOR", 12},
    {"GROUP_ICON", 14}, {"VERSION", RT_VERSION}, {"VERSIONINFO", RT_VERSION},
    {"HTML", RT_HTML},  {"MANIFEST", RT_MANIFEST},
};

}  // namespace

ResourceId::ResourceId(std::string_view name) {
    uint16_t number = 0;
    // "#" alone or "#70000" fails the parse and falls through to become an upper-cased name.
    if (!name.empty() && name[0] == '#' && ParseNumber(name.substr(1), number)) {
        number_ = number;
        isNumber_ = true;
        return;
    }
    name_ = UpperAscii(name);
}

ResourceId ResourceId::FromScript(std::string_view text) {
    uint16_t number = 0;
    if (ParseNumber(text, number)) return ResourceId(number);
    std::string upper = UpperAscii(text);
    for (const auto& known : kKnownTypes) {
        if (upper == known.word) return ResourceId(known.number);
    }
    return ResourceId(std::string_view(text));
}

std::string ResourceId::ToString() const {
    return isNumber_ ? "#" + std::to_string(number_) : name_;
}

}  // namespace win
