// Version texts, the version query and the version answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "center/update/package.h"
#include "center/update/version_answer.h"
#include "center/update/version_query.h"
#include "common/version/version_text.h"
#include "common/password/password.h"

namespace {

using nv::VersionOrder;

TEST(VersionText, ComparesPartByPartAsNumbers) {
    struct Case {
        const char* current;
        const char* offered;
        VersionOrder order;
    };
    const Case cases[] = {
        {"1.0.0.083", "1.0.0.84", VersionOrder::Newer},   // parts are numbers, not texts
        {"1.0.0.84", "1.0.0.083", VersionOrder::Older},
        {"1.0.0.005", "1.0.0.005", VersionOrder::Equal},
        {"1.0.0.005", "1.0.0.5", VersionOrder::Equal},
        {"1.0.0.005", "1.0.0.006", VersionOrder::Newer},
        {"N/A", "0.0.0.1", VersionOrder::Newer},          // N/A is 0.0.0.0
        {"N/A", "0.0.0.0", VersionOrder::Equal},
        {"1.2", "1.2.0.0", VersionOrder::Equal},          // missing parts are 0
        {" 1 . 2 . 3 . 4 ", "1.2.3.4", VersionOrder::Equal},  // parts are trimmed
        {"1.x.0.0", "1.0.0.0", VersionOrder::Equal},      // a part that is no number is 0
        {"1.70000.0.0", "1.0.0.0", VersionOrder::Equal},  // above 65535: not a number
        {"2.0.0.0", "1.65535.65535.65535", VersionOrder::Older},
        {"1.0.0.0.9", "1.0.0.0", VersionOrder::Equal},    // a fifth part is not read
        {"", "1", VersionOrder::Newer},
    };
    // The order says how the offered version stands against the current one.
    for (const Case& c : cases) EXPECT_EQ(nv::CompareVersions(c.current, c.offered), c.order) << c.current << " vs " << c.offered;
    // IsNewer holds only for the Newer order, so equal versions give false.
    EXPECT_TRUE(nv::IsNewer("1.0.0.083", "1.0.0.84"));
    EXPECT_FALSE(nv::IsNewer("1.0.0.84", "1.0.0.84"));
}

TEST(VersionQuery, ReplacesThePlaceholdersInAnyCaseWithoutEncoding) {
    // The placeholders are in mixed case. The fields are, in order: the address, distId, the user
    // id, the application version, the definitions version, and whether "Installed" is already
    // set.
    nv::VersionQueryInput input{"http://127.0.0.1:8080/hc.asmx/GetVersionENC?i=%CFG_I%&u=%cfg_u%&p=%Cfg_P%", "2",
                                "NVWXP40E5C2B6A5A1E340", "1.0.0.50", "1.0.0.005", false};
    const std::string hash = nv::UserIdHashText(input.userId);
    // While installed is false, ",INST=1" is added. The p value is not URL-encoded, so "=" and ","
    // are sent as they are.
    EXPECT_EQ(nv::BuildVersionQuery(input), "http://127.0.0.1:8080/hc.asmx/GetVersionENC?i=2&u=" + hash +
                                                "&p=APP=1.0.0.50,BIN_NVDATA=1.0.0.005,INST=1");
    input.installed = true;
    input.appVersion = "N/A";
    // Once installed, INST is left out, and "N/A" is passed through unchanged.
    EXPECT_EQ(nv::VersionPartsText(input), "APP=N/A,BIN_NVDATA=1.0.0.005");
    input.configUrl = "x?a=%cfg_i%%cfg_i%";
    // Every occurrence is replaced, even two placed side by side: "%cfg_i%%cfg_i%" with distId "2"
    // gives "22".
    EXPECT_EQ(nv::BuildVersionQuery(input), "x?a=22");
}

TEST(VersionQuery, TheUserIdIsSentAsTheSignedHashOfItsLowerCaseForm) {
    const std::string id = "NVWXPSP240E5C2B6A5A1E340";
    // The hash is taken over the lower-case id, so both spellings below give the same text.
    const uint64_t hash = nv::Hash64("nvwxpsp240e5c2b6a5a1e340");
    // The text is the 64-bit hash read as a signed number, in decimal.
    EXPECT_EQ(nv::UserIdHashText(id), std::to_string(static_cast<int64_t>(hash)));
    EXPECT_EQ(nv::UserIdHashText(id), nv::UserIdHashText("nvwxpsp240e5c2b6a5a1e340"));
    EXPECT_NE(nv::UserIdHashText(id), nv::UserIdHashText("NVWXPSP240E5C2B6A5A1E341"));
    // Hashes with the top bit set are written with a minus sign, not as unsigned numbers.
    bool sawNegative = false;
    // Tries up to 64 ids to find one whose hash has the top bit set; the test fails if none does.
    for (int i = 0; i < 64 && !sawNegative; ++i) {
        const std::string text = nv::UserIdHashText("NVVISTA" + std::to_string(i));
        if (nv::Hash64("nvvista" + std::to_string(i)) >> 63) {
            EXPECT_EQ(text.front(), '-') << text;
            sawNegative = true;
        }
    }
    EXPECT_TRUE(sawNegative);
}

TEST(VersionAnswer, TakesApplicationAndDefinitionsAndIgnoresTheRest) {
    const nv::VersionAnswer answer = nv::ParseVersionAnswer(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<result><Vers>"
        "<Ver ENT=\"app\" V=\" 1.0.0.84 \"><URLS><URL> http://h/APP-1.0.0.84.cab </URL></URLS></Ver>"
        "<Ver ENT=\"OTHER\" V=\"9\"><URLS><URL>http://h/o.cab</URL></URLS></Ver>"
        "<Ver ENT=\"BIN_NVDATA\" V=\"\"><URLS><URL>http://h/empty-version.cab</URL></URLS></Ver>"
        "<Ver ENT=\"BIN_NVDATA\" V=\"1.0.0.007\"></Ver>"
        "<Ver ENT=\"BIN_NVDATA\" V=\"1.0.0.006\"><URLS><URL>http://h/BIN_NVDATA-1.0.0.006.cab</URL></URLS></Ver>"
        "<Ver ENT=\"BIN_NVDATA\" V=\"1.0.0.008\"><URLS><URL> </URL></URLS></Ver>"
        "</Vers></result>");
    ASSERT_TRUE(answer.application);
    EXPECT_EQ(*answer.application, (nv::OfferedPackage{"1.0.0.84", "http://h/APP-1.0.0.84.cab"}));
    ASSERT_TRUE(answer.definitions);
    EXPECT_EQ(*answer.definitions, (nv::OfferedPackage{"1.0.0.006", "http://h/BIN_NVDATA-1.0.0.006.cab"}));

    // An empty answer, a non-XML page, an empty version list and a cut-off element all yield no
    // offer.
    for (const char* nothing : {"", "<html>busy</html>", "<Result><Vers></Vers></Result>", "<Result><Vers><Ver"}) {
        const nv::VersionAnswer none = nv::ParseVersionAnswer(nothing);
        EXPECT_FALSE(none.application) << nothing;
        EXPECT_FALSE(none.definitions) << nothing;
    }
}

TEST(Package, FileNameAndProgressText) {
    // The query is removed before the last part is taken, so the "/" inside it does not count.
    EXPECT_EQ(nv::PackageFileName("http://h/packages/APP-1.0.0.84.cab?x=1/2"), "APP-1.0.0.84.cab");
    // An address that ends in "/" gives an empty name.
    EXPECT_EQ(nv::PackageFileName("http://h/"), "");
    EXPECT_EQ(nv::SizeText(0), "0 B");
    EXPECT_EQ(nv::SizeText(1023), "1023 B");
    EXPECT_EQ(nv::SizeText(1024), "1.00 KB");
    EXPECT_EQ(nv::SizeText(1536), "1.50 KB");
    // There is no larger unit: 10 MB stays in kilobytes, 10240.00 KB.
    EXPECT_EQ(nv::SizeText(10 * 1024 * 1024 + 5), "10240.00 KB");
    // 512 is below 1024, so it stays in bytes; 204800 / 1024 gives 200.00 KB.
    EXPECT_EQ(nv::ProgressText("APP.cab", 512, 204800), "APP.cab 512 B / 200.00 KB");
}

}  // namespace
