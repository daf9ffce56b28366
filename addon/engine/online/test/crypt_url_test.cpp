/*
 * Checks TCryptURL's packing: the exact packed text of one parameter, case-insensitive names
 * replaced in place, reserved names, escaping of breaks and tabs, the folding checksum, URL-safe
 * output for random bytes and the reasons damaged texts are refused; also PercentEncode and
 * Md5Hex.
 */
#include "addon/engine/online/crypt_url.h"

#include <gtest/gtest.h>

#include <random>

#include "addon/engine/base/engine_log_capture.h"

namespace {

using namespace mrg;

TEST(TCryptURL, PacksOneParameterAsTheServiceExpects) {
    // The clock's second value comes back as the RANDOMIZER parameter, which Pack places after the
    // caller's parameters.
    TManualClock clock(40000.0, 12345);
    TCryptURL p;
    p.Set("url", "abc");
    const std::string cu = p.Pack(clock);
    // Byte sum of CR "URL" TAB "abc" CR "RANDOMIZER" TAB "12345".
    EXPECT_EQ(p.PackedText(), "_CRC\t1599\rURL\tabc\rRANDOMIZER\t12345");
    auto back = TCryptURL::Unpack(cu);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0], (std::pair<std::string, std::string>("URL", "abc")));
    EXPECT_EQ((*back)[1], (std::pair<std::string, std::string>("RANDOMIZER", "12345")));
}

TEST(TCryptURL, NamesAreUpperCasedAndReplacedInPlace) {
    TCryptURL p;
    p.Set("url", "a");
    p.Set("ip", "1.2.3.4");
    // A name that differs only in case replaces the existing URL at index 0 instead of adding a
    // third entry.
    p.Set("Url", "b");
    ASSERT_EQ(p.Params().size(), 2u);
    EXPECT_EQ(p.Params()[0].first, "URL");
    EXPECT_EQ(p.Params()[0].second, "b");
    EXPECT_EQ(p.Params()[1].first, "IP");
}

TEST(TCryptURL, ReservedNamesAreLoggedButSet) {
    mrgtest::LogCapture log;
    TCryptURL p;
    // A reserved name only costs a log line; the value is still stored.
    p.Set("_uid", "7");
    EXPECT_TRUE(log.Has("_UID is reserved parameter name"));
    EXPECT_EQ(p.Params().at(0).second, "7");
}

TEST(TCryptURL, BreaksAndTabsInValuesAreEscaped) {
    TCryptURL p;
    p.Set("rev", "line1\r\nline2\tend\n1");
    // LF leads every escape: LF becomes LF "1", TAB becomes LF "2" and CR becomes LF "3", so no
    // bare break or tab is left in a value.
    EXPECT_EQ(TCryptURL::Escape("a\nb\rc\td"), "a\n1b\n3c\n2d");
    const std::string text = p.PackedText();
    // The only CRs are the parameter starts; every TAB follows a name.
    const std::string body = text.substr(text.find('\r'));
    EXPECT_EQ(std::count(body.begin(), body.end(), '\r'), 1);
    EXPECT_EQ(std::count(body.begin(), body.end(), '\t'), 1);
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\n') {
            ASSERT_LT(i + 1, body.size());
            EXPECT_NE(std::string("123").find(body[i + 1]), std::string::npos);
        }
    }
    TManualClock clock;
    auto back = TCryptURL::Unpack(p.Pack(clock));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)[0].second, "line1\r\nline2\tend\n1");
}

TEST(TCryptURL, TheChecksumFoldsAt65536) {
    // 300 × 255 = 76500, which is 65536 + 10964; the expected 10965 is that low part plus the 1
    // carried out of it.
    EXPECT_EQ(TCryptURL::Checksum(std::string(300, '\xff')), 10965u);
    EXPECT_EQ(TCryptURL::Checksum(""), 0u);
}

TEST(TCryptURL, PackedTextsUseOnlyUrlSafeCharacters) {
    std::mt19937 random(7);
    TManualClock clock;
    for (int round = 0; round < 200; ++round) {
        TCryptURL p;
        // Fixed seed; values of 0 to 299 bytes with any byte value, NUL included.
        std::string value(random() % 300, '\0');
        for (auto& c : value) c = static_cast<char>(random());
        p.Set("v", value);
        const std::string cu = p.Pack(clock);
        EXPECT_EQ(cu.find_first_of("+/="), std::string::npos);
        auto back = TCryptURL::Unpack(cu);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ((*back)[0].second, value);
    }
}

TEST(TCryptURL, DamagedTextsAreRefusedWithAReason) {
    TManualClock clock;
    TCryptURL p;
    p.Set("url", "http://example.com/");
    const std::string good = p.Pack(clock);
    std::string flipped = good;
    // One changed character; its reason is left open, since an empty reason matches any text.
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    struct Case {
        std::string text, reason;
    } cases[] = {{"", "no _CRC"}, {"abc", "not Base64"}, {"!!!!", "not Base64"}, {flipped, ""},
                 {TCryptURL::Scramble("_CRC\t1\rA\tb"), "checksum"}, {TCryptURL::Scramble("_CRC\tx"), "bad _CRC"},
                 {TCryptURL::Scramble("XCRC\t0"), "no _CRC"}};
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(TCryptURL::Unpack(c.text, &why).has_value()) << c.text;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << ": " << why;
    }
}

TEST(PercentEncode, KeepsTheUnreservedSet) {
    EXPECT_EQ(PercentEncode("AZaz09!'()*-._~"), "AZaz09!'()*-._~");
    EXPECT_EQ(PercentEncode("http://a.b/?x=1&y=2"), "http%3A%2F%2Fa.b%2F%3Fx%3D1%26y%3D2");
    EXPECT_EQ(PercentEncode("\xc3\xa9 +"), "%C3%A9%20%2B");
}

TEST(Md5Hex, KnownDigests) {
    EXPECT_EQ(Md5Hex("", false), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc", true), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
