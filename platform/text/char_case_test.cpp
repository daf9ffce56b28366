/*
 * Checks case handling on fixed cases: full mapping of ASCII, two-byte letters and invalid bytes;
 * ASCII-only folding that leaves non-ASCII bytes and the punctuation next to the letter ranges
 * alone; and case-insensitive equality over ASCII and non-ASCII strings.
 */
#include "platform/text/char_case.h"

#include <gtest/gtest.h>

namespace {

TEST(CharCase, MapsLettersAndKeepsInvalidBytes) {
    struct Case {
        std::string in, lower, upper;
    } cases[] = {
        {"ABC xyz 123", "abc xyz 123", "ABC XYZ 123"},
        {"\xC3\x84rger", "\xC3\xA4rger", "\xC3\x84RGER"},                              // Ärger
        {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\x9F\xD0\xA0\xD0\x98"},  // При
        {"bad\xFF\xC3", "bad\xFF\xC3", "BAD\xFF\xC3"},  // not UTF-8: bytes unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::LowerCase(c.in), c.lower) << c.in;
        EXPECT_EQ(win::UpperCase(c.in), c.upper) << c.in;
    }
}

TEST(CharCase, AsciiFoldingLeavesEveryOtherByte) {
    struct Case {
        std::string in, lower, upper;
    } cases[] = {
        {"Www.Example.COM/a_Z@[`{", "www.example.com/a_z@[`{", "WWW.EXAMPLE.COM/A_Z@[`{"},
        {"\xC3\x84rger", "\xC3\x84rger", "\xC3\x84RGER"},  // Ärger: only the ASCII letters change
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::AsciiLowerCase(c.in), c.lower) << c.in;
        EXPECT_EQ(win::AsciiUpperCase(c.in), c.upper) << c.in;
    }
}

TEST(CharCase, EqualityIgnoresCase) {
    EXPECT_TRUE(win::EqualsIgnoreCase("Software\\Norvane", "SOFTWARE\\norvane"));
    EXPECT_TRUE(win::EqualsIgnoreCase("\xC3\x84", "\xC3\xA4"));
    EXPECT_FALSE(win::EqualsIgnoreCase("abc", "abd"));
    // The sizes differ, so this takes the LowerCase path and still fails.
    EXPECT_FALSE(win::EqualsIgnoreCase("abc", "ab"));
}

}  // namespace
