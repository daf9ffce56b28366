/*
 * Checks the CONFIG text reader. It splits key=value lines on the first '=', and formatting joins
 * them back with CRLF. It skips or cleans odd lines instead of failing. Keys, values and the whole
 * text are capped at the header's bounds. One key can be looked up without regard to case.
 */
#include <gtest/gtest.h>

#include "platform/toolbar/config_text.h"

namespace {

using win::ConfigLine;

TEST(ConfigText, ReadsTheLinesOfAConfigResource) {
    auto lines = win::ParseConfigText("BRAND=\r\nSHOW_BKMRGSETT_BUTTON=3\r\nMRG_DETAILS=https://r.example/detail.aspx?domain=\r\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].key, "BRAND");
    EXPECT_EQ(lines[0].value, "");
    EXPECT_EQ(lines[1].value, "3");
    EXPECT_EQ(lines[2].value, "https://r.example/detail.aspx?domain=") << "only the first '=' splits";
    // Formatting puts CRLF between lines but none after the last, so the input's trailing break
    // does not come back.
    EXPECT_EQ(win::FormatConfigText(lines),
              "BRAND=\r\nSHOW_BKMRGSETT_BUTTON=3\r\nMRG_DETAILS=https://r.example/detail.aspx?domain=");
}

// In the control-character cases, NUL and 0x01 inside a value each become a space ("x\0y\x01z"
// reads "x y z"). The same kind of byte in a key drops the whole line. The 7 and 18 lengths are
// given because those strings hold NUL bytes.
TEST(ConfigText, IsForgivingAboutOddLines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"LF and CR alone", "A=1\nB=2\rC=3", {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        {"blanks trimmed", "  A \t=  x y \r\n", {{"A", "x y"}}},
        {"no equals skipped", "junk\r\nA=1\r\n\r\n", {{"A", "1"}}},
        {"empty key skipped", "=1\r\n \t=2\r\nB=3", {{"B", "3"}}},
        {"first of a key wins, case ignored", "A=1\r\na=2\r\n", {{"A", "1"}}},
        {"UTF-8 mark", "\xEF\xBB\xBF" "A=1", {{"A", "1"}}},
        {"backslash in key skipped", "Soft\\Key=1\r\nB=2", {{"B", "2"}}},
        {"control characters in values", std::string("A=x\0y\x01z", 7), {{"A", "x y z"}}},
        {"control character in key", std::string("A\x02=1\r\nB=2"), {{"B", "2"}}},
        {"UTF-16LE with mark", std::string("\xFF\xFE" "A\0=\0\xE9\0\r\0\n\0B\0=\0" "2\0", 18), {{"A", "\xC3\xA9"}, {"B", "2"}}},
        {"empty", "", {}},
    };
    // Only key/value pairs are compared, in order, so each case lists every line the reader keeps;
    // an empty list means all lines were dropped.
    for (const auto& c : cases) {
        auto lines = win::ParseConfigText(c.text);
        std::vector<std::pair<std::string, std::string>> got;
        for (auto& l : lines) got.emplace_back(l.key, l.value);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ConfigText, BoundsKeysValuesAndText) {
    std::string longKey(300, 'K');
    // The 300-character key is over kMaxConfigKey, so that line is dropped rather than cut. Only A
    // is left, and its 10000-character value is cut to kMaxConfigValue.
    auto lines = win::ParseConfigText(longKey + "=1\r\nA=" + std::string(10000, 'v'));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].value.size(), win::kMaxConfigValue);
    // B comes after A's line and kMaxConfigText filler bytes, so it lies past the bound and is not
    // found. A lies inside the bound and is still found, even asked for as "a".
    std::string huge = "A=1\r\n" + std::string(win::kMaxConfigText, 'x') + "\r\nB=2";
    EXPECT_FALSE(win::ConfigTextValue(huge, "B")) << "text beyond the bound is not read";
    EXPECT_EQ(win::ConfigTextValue(huge, "a"), "1");
}

TEST(ConfigText, LooksUpOneKey) {
    const char* text = "MRGALLDATALINK=https://d.example/dnl/files/domains.cab\r\nEMPTY=\r\n";
    EXPECT_EQ(win::ConfigTextValue(text, "mrgalldatalink"), "https://d.example/dnl/files/domains.cab");
    EXPECT_EQ(win::ConfigTextValue(text, "EMPTY"), "");
    // A key that is present with an empty value answers "". A missing key answers no value at all.
    EXPECT_FALSE(win::ConfigTextValue(text, "MISSING"));
}

}  // namespace
