/*
 * Pins the hash to its recurrence and its table, so that every producer and reader stays
 * compatible.
 */
#include "common/defs/hash32.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Hash32, EmptyTextIsOne) {
    EXPECT_EQ(nv::Hash32(""), 1u);
    EXPECT_EQ(nv::Hash32Rev(""), 1u);
}

TEST(Hash32, TableStartsWithTheFormatsWords) {
    const uint32_t expected[8] = {0x1C168B58, 0x684CC31B, 0x95A47039, 0x7A25C7F8,
                                  0xFC1833D3, 0x0B3516BB, 0xB3CB4864, 0xF4A57A64};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(nv::Hash32Table()[i], expected[i]) << i;
    // All 256 table entries must be distinct.
    std::set<uint32_t> distinct(nv::Hash32Table(), nv::Hash32Table() + 256);
    EXPECT_EQ(distinct.size(), 256u);
}

TEST(Hash32, FollowsTheRecurrence) {
    // One byte: h = (1 * m) ^ T[c].
    EXPECT_EQ(nv::Hash32(std::string_view("\x01", 1)), 0x5517E877u ^ 0x684CC31Bu);
    const std::string text = "%sysdir%\\drivers\\etc\\hosts";
    uint32_t h = 1;
    for (unsigned char c : text) h = h * 0x5517E877u ^ nv::Hash32Table()[c];
    EXPECT_EQ(nv::Hash32(text), h);
    EXPECT_EQ(nv::Hash32Rev(text), nv::Hash32(std::string(text.rbegin(), text.rend())));
    // The text is not a palindrome, so Hash32Rev must differ from the forward hash.
    EXPECT_NE(nv::Hash32Rev(text), nv::Hash32(text));
}

TEST(Hash32, LowerVariantIgnoresLetterCase) {
    EXPECT_EQ(nv::Hash32Lower("C:\\Windows\\NOTEPAD.EXE"), nv::Hash32("c:\\windows\\notepad.exe"));
    // Plain Hash32 is case-sensitive; only the Lower variant folds case.
    EXPECT_NE(nv::Hash32("ABC"), nv::Hash32("abc"));
}

}  // namespace
