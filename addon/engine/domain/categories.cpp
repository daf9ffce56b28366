/*
 * Keeps the fixed category table (mask bit, default colour, name, sentence, display order) beside
 * one current colour per category held in atomic bytes, and answers mask queries from both. The
 * colour, name, list and options queries walk the table in its order, reading the current colours.
 * LoadCategoryColours and SaveCategoryColours move those colours to and from the configuration as
 * colour + 1, under keys made by CategoryColourKey. ResetCategoryColours restores the table's
 * defaults.
 */
#include "addon/engine/domain/categories.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "addon/engine/base/engine_config.h"

namespace mrg {
namespace {

struct Row {
    uint16_t mask;
    uint8_t colour;
    const char* name;
    const char* sentence;
    uint16_t order;
};

// Row i is category index i, so its position decides both ColourOfMask's result and table order
// among equal display orders.
constexpr Row kTable[kCategoryCount] = {
    {0x0001, kGreen, "Safe", "%site% has been reported as safe to use.", 0},
    {0x0200, kGray, "Unknown", "%site% is not in our security database yet.", 1},
    {0x0002, kYellow, "Unrated Yellow", "%site% may be potentially dangerous.", 8},
    {0x0004, kYellow, "Spam", "%site% may send spam to your mailbox.", 3},
    {0x0008, kYellow, "Advertising Networks", "%site% may be connected with advertising networks.", 9},
    {0x0010, kYellow, "Pornography", "%site% may contain pornography.", 5},
    {0x0020, kRed, "Unrated Red", "%site% may be potentially dangerous.", 6},
    {0x0040, kRed, "Adware, Spyware, Viruses", "%site% may contain spyware, viruses or adware.", 7},
    {0x0080, kRed, "Phishing & Scams Site", "%site% may be a phishing site.", 2},
    {0x0100, kRed, "Warez & Illegal Content", "%site% may contain warez and/or illegal content.", 3},
    {0x0400, kYellow, "Popup Flood", "%site% may display pop up windows during user sessions.", 4},
};

// The current colour of each category; atomic bytes, so readers take no lock.
std::atomic<uint8_t> g_colours[kCategoryCount] = {
    kTable[0].colour, kTable[1].colour, kTable[2].colour, kTable[3].colour,
    kTable[4].colour, kTable[5].colour, kTable[6].colour, kTable[7].colour,
    kTable[8].colour, kTable[9].colour, kTable[10].colour};

// These three categories stay out of CategoryList and CategoryOptions.
bool Unlisted(uint16_t mask) { return mask == ctUnknown || mask == ctUnratedYellow || mask == ctUnratedRed; }

}  // namespace

// i must lie in 0 to kCategoryCount - 1; index is i, colour the current one.
TDomainCategory Category(int i) {
    const Row& r = kTable[i];
    return {r.mask, g_colours[i].load(), r.name, r.sentence, static_cast<uint16_t>(i), r.order};
}

void SetCategoryColour(int i, uint8_t colour) {
    if (i >= 0 && i < kCategoryCount) g_colours[i].store(colour);
}

void ResetCategoryColours() {
    for (int i = 0; i < kCategoryCount; ++i) g_colours[i].store(kTable[i].colour);
}

// Later set categories overwrite earlier ones until Red: for ctSafe | ctSpam, Safe gives Green,
// then Spam gives Yellow.
uint8_t ColourOfMask(uint32_t mask) {
    uint8_t colour = kGray;
    for (int i = 0; i < kCategoryCount; ++i) {
        if ((mask & kTable[i].mask) && colour != kRed) colour = g_colours[i].load();
    }
    return colour;
}

std::string CategoryNames(uint32_t mask) {
    std::string out;
    for (const Row& r : kTable) {
        if (!(mask & r.mask)) continue;
        if (!out.empty()) out += ", ";
        out += r.name;
    }
    return out;
}

bool ColourName(uint8_t colour, std::string& out) {
    static const char* const kNames[] = {"Gray", "Green", "Yellow", "Red"};
    if (colour > kRed) return false;
    out = kNames[colour];
    return true;
}

// Only categories whose bit is set and which are not Unlisted are kept.
std::vector<TDomainCategory> CategoryList(uint32_t mask) {
    std::vector<TDomainCategory> list;
    for (int i = 0; i < kCategoryCount; ++i) {
        if ((mask & kTable[i].mask) && !Unlisted(kTable[i].mask)) list.push_back(Category(i));
    }
    // stable_sort keeps table order among equal orders, so Spam (3) precedes Warez (3).
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.order > b.order; });
    return list;
}

std::string CategoryOptions(const std::function<std::string(std::string_view)>& translate) {
    std::string out;
    for (int i = 0; i < kCategoryCount; ++i) {
        if (Unlisted(kTable[i].mask)) continue;
        out += translate ? translate(kTable[i].name) : std::string(kTable[i].name);
        // Green gives 0, Yellow 1, Red 2; Gray would give -1.
        out += '|' + std::to_string(static_cast<int>(g_colours[i].load()) - 1) + '|' + std::to_string(i) + ';';
    }
    return out;
}

std::string CategoryColourKey(int i) { return "domainCatColor_" + std::to_string(kTable[i].mask); }

// A failed read stops at once, leaving earlier categories already updated; a value of 0, -1
// (absent) or above kRed + 1 keeps the current colour.
bool LoadCategoryColours(IConfigSource& config) {
    for (int i = 0; i < kCategoryCount; ++i) {
        int value = -1;
        if (!config.GetCfgInt(CategoryColourKey(i), -1, value)) return false;
        // Values beyond Red would make an unknown colour; they are ignored.
        if (value > 0 && value <= kRed + 1) g_colours[i].store(static_cast<uint8_t>(value - 1));
    }
    return true;
}

bool SaveCategoryColours(IConfigSource& config) {
    for (int i = 0; i < kCategoryCount; ++i) {
        // Stored as colour + 1, so Green is written as 2.
        if (!config.SetCfgInt(CategoryColourKey(i), g_colours[i].load() + 1, true)) return false;
    }
    return true;
}

}  // namespace mrg
