// Escapes, keys and text conversions of the translator.
#include <gtest/gtest.h>

#include "common/translator/translation_text.h"

namespace {

using nv::TEscapes;

// Each row gives a stored form, an escape set and the text it decodes to. "#NN" gives the
// character with that decimal code in both sets. "|s", "|d" and "|a" are escapes only in Extended:
// there they give '|', CR and LF, while Basic leaves them as written.
TEST(TranslationText, DecodingTable) {
    struct Case {
        const char* stored;
        TEscapes escapes;
        const char* text;
    };
    // For "#3561" only "#35" is taken as the escape, and the '#' it produces is not decoded again,
    // so the result is "#61".
    const Case cases[] = {
        {"A#61B", TEscapes::Basic, "A=B"},
        {"one#13#10two", TEscapes::Basic, "one\r\ntwo"},
        {"#35 sign", TEscapes::Basic, "# sign"},
        {"#3561", TEscapes::Basic, "#61"},
        {"|sa", TEscapes::Basic, "|sa"},
        {"|sa", TEscapes::Extended, "|a"},
        {"a|db|ac", TEscapes::Extended, "a\rb\nc"},
        {"|s|sa", TEscapes::Extended, "||a"},
        {"plain", TEscapes::Extended, "plain"},
        {"", TEscapes::Extended, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nv::DecodeTranslation(c.stored, c.escapes), c.text) << c.stored;
    }
}

// For each text and each escape set, the stored form holds no '=', CR or LF, and decoding gives
// back the text exactly, including non-ASCII text and text that already looks like escapes.
TEST(TranslationText, EncodingRoundTrips) {
    const char* texts[] = {"A=B", "#61 literally", "|a is not a break", "line\r\nbreak", "#35|s|d=#", "Größe ≥ 5", ""};
    for (TEscapes e : {TEscapes::Basic, TEscapes::Extended}) {
        for (const char* t : texts) {
            std::string stored = nv::EncodeTranslation(t, e);
            EXPECT_EQ(stored.find_first_of("=\r\n"), std::string::npos) << t;
            EXPECT_EQ(nv::DecodeTranslation(stored, e), t) << t;
        }
    }
}

TEST(TranslationText, KeysComeFromOurHashTable) {
    // The keys of our table (another table gives other keys for the same words).
    EXPECT_EQ(nv::TranslationKey("Safe"), "9DFCB7B2");
    // Keys ignore letter case: "Safe" and "SAFE" give the same key.
    EXPECT_EQ(nv::TranslationKey("SAFE"), "9DFCB7B2");
    EXPECT_EQ(nv::TranslationKey("Send"), "748EC10F");
    // HexKey always gives eight upper-case hex digits and keeps leading zeros.
    EXPECT_EQ(nv::HexKey(0x0149B27C), "0149B27C");
    EXPECT_EQ(nv::TranslationKey(""), "00000001");
}

TEST(TranslationText, Conversions) {
    EXPECT_EQ(nv::Utf8ToUtf16("Größe €"), u"Größe €");
    // A byte that is not valid UTF-8 becomes U+FFFD, and decoding goes on after it.
    EXPECT_EQ(nv::Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
    // A four-byte sequence becomes a surrogate pair in UTF-16.
    EXPECT_EQ(nv::Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    // 0x80 in Windows-1252 is the euro sign, so it maps to a three-byte UTF-8 sequence.
    EXPECT_EQ(nv::Cp1252ToUtf8("Gr\xF6\xDF" "e \x80"), "Größe €");
    EXPECT_TRUE(nv::IsValidUtf8("Größe"));
    EXPECT_FALSE(nv::IsValidUtf8("Gr\xF6\xDF" "e"));
    EXPECT_FALSE(nv::IsValidUtf8("\xED\xA0\x80"));  // a surrogate
}

TEST(TranslationText, HintsBreakAtTheFirstBlankAfterSixtyCharacters) {
    std::string sixty(60, 'x');
    // A line of exactly 60 characters followed by a blank is not broken.
    EXPECT_EQ(nv::WrapHint(sixty + " y"), sixty + " y");  // 60 characters: not more than 60
    // After 61 characters the first blank becomes CRLF and is removed.
    EXPECT_EQ(nv::WrapHint(sixty + "z more words"), sixty + "z\r\nmore words");
    std::string umlauts;
    for (int i = 0; i < 60; ++i) umlauts += "ü";
    // Sixty "ü" take 120 bytes but count as 60 characters, so nothing is broken.
    EXPECT_EQ(nv::WrapHint(umlauts + " a"), umlauts + " a");  // characters, not bytes
}

}  // namespace
