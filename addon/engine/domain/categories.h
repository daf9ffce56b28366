// The eleven rating categories and the colours: 0 Gray (unknown), 1 Green (safe), 2 Yellow
// (warning), 3 Red (dangerous). The table's order decides a mask's colour.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mrg {

class IConfigSource;

enum Colour : uint8_t { kGray = 0, kGreen = 1, kYellow = 2, kRed = 3 };

// Category masks: one bit per category of the domain database and the user's settings.
inline constexpr uint16_t ctSafe = 0x0001;
inline constexpr uint16_t ctUnratedYellow = 0x0002;
inline constexpr uint16_t ctSpam = 0x0004;
inline constexpr uint16_t ctAdvertising = 0x0008;
inline constexpr uint16_t ctPorn = 0x0010;
inline constexpr uint16_t ctUnratedRed = 0x0020;
inline constexpr uint16_t ctAdware = 0x0040;
inline constexpr uint16_t ctPhishing = 0x0080;
inline constexpr uint16_t ctWarez = 0x0100;
inline constexpr uint16_t ctUnknown = 0x0200;
inline constexpr uint16_t ctPopupFlood = 0x0400;

inline constexpr int kCategoryCount = 11;

struct TDomainCategory {
    uint16_t mask;
    uint8_t colour;
    std::string name;      // translated before display
    std::string sentence;  // with "%site%", translated before display
    uint16_t index;        // 0 to 10
    uint16_t order;        // display order; lists show the highest first
};

// Entry i (0-10) of the table with its current colour.
TDomainCategory Category(int i);
// Colours change only through the configuration (LoadCategoryColours) and tests; each is
// an atomic byte, so readers need no lock.
void SetCategoryColour(int i, uint8_t colour);
void ResetCategoryColours();

// The colour of a mask: Gray, then for each category in table order whose bit is set its
// colour, except that Red, once reached, stays.
uint8_t ColourOfMask(uint32_t mask);
// Names of the categories in the mask, in table order, joined with ", ".
std::string CategoryNames(uint32_t mask);
// "Gray", "Green", "Yellow" or "Red"; any other value leaves out unchanged (false).
bool ColourName(uint8_t colour, std::string& out);
// The categories in the mask but Unknown, Unrated Yellow and Unrated Red, by display order,
// highest first (table order among equals).
std::vector<TDomainCategory> CategoryList(uint32_t mask);
// The options page text: for every category but those three, in table order,
// translated name "|" colour-1 "|" index ";".
std::string CategoryOptions(const std::function<std::string(std::string_view)>& translate);

// The colour keys: "domainCatColor_" + mask in decimal, holding colour + 1 (0/absent: keep).
std::string CategoryColourKey(int i);
bool LoadCategoryColours(IConfigSource& config);
bool SaveCategoryColours(IConfigSource& config);

}  // namespace mrg
