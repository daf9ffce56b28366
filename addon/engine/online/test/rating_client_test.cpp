/*
 * Exercises the rating web-service client against the rating reference service. It checks each
 * call's parameters as the service journals them, the parsed answers, and how bad or failing
 * answers are logged and turned into failures. It also covers the lenient answer parsers and the
 * process-wide service base address. Journal lines are JSON objects, so requests are found by
 * counting lines that contain a fragment of that JSON.
 */
#include "addon/engine/online/rating_client.h"

#include <gtest/gtest.h>

#include "addon/engine/base/engine_log_capture.h"
#include "addon/engine/online/test/refservice_process.h"
#include "platform/net/network.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace mrg;

class RatingServiceTest : public ::testing::Test {
protected:
    void SetUp() override { win::SetNetworkStateOverride(true); }
    void TearDown() override { win::SetNetworkStateOverride(std::nullopt); }
    nvtest::TempRoot root_;
    fs::path rules_ = root_.path() / "rules.json";
};

TEST_F(RatingServiceTest, TheServiceDecodesTheCallsAndAnswersThem) {
    // The rules give a Google result per URL, whois fields per domain, a user with a password, and
    // a SendNewVersion rule whose body repeats the D parameter.
    mrgtest::WriteFile(rules_, R"({
      "google": {"http://malware.test/x": "Malware"},
      "whois": {"EXAMPLE.TEST": {"l_cty": "Springfield", "d_org": "Example & Co", "r_3mo": "120000"}},
      "users": {"n\u00e9ck": "pa55"},
      "rules": {"SendNewVersion": [{"when": {"D": "20090312"}, "body": "<update ver=\"{D}\"/>"}]}
    })");
    mrgtest::RefService service("rating", {"--rules", rules_.string()}, root_.path() / "journal");
    ASSERT_GT(service.Port(), 0);
    // The client is bound to the /mrg.asmx path of the local service.
    MRatingServiceC rating(service.Url("/mrg.asmx"));

    auto g = rating.GetGoogleInfo("http://malware.test/x");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->result, "Malware");
    EXPECT_EQ(g->matchedUrlPart, "http://malware.test/x");
    EXPECT_EQ(g->dateOfDb, "2009-03-12");
    // A RANDOMIZER parameter follows URL; the fragment stops at its name, so only the URL value is
    // pinned.
    EXPECT_EQ(service.Count(R"("method": "GetGoogleInfoCU", "params": {"URL": "http://malware.test/x", "RANDOMIZER")"), 1u)
        << service.Journal().at(0);

    auto w = rating.GetWhois("EXAMPLE.TEST", "192.0.2.1");
    ASSERT_TRUE(w.has_value());
    // The whois answer is read by position: l_cty lands at 0, d_org at 5 and r_3mo at 18.
    EXPECT_EQ((*w)[0], "Springfield");
    EXPECT_EQ((*w)[5], "Example & Co");
    EXPECT_EQ((*w)[18], "120000");
    EXPECT_EQ(service.Count(R"("IP": "192.0.2.1")"), 1u);

    // In order: an id, a URL with a space, a UTF-8 user name, a category mask with bits 0 and 7
    // set, review text with CR LF, a language and the password.
    ReviewRequest review{"TB-1", "http://site.test/a b", "n\xc3\xa9" "ck", 0x0081, "Bad\r\nsite", "en", "pa55"};
    EXPECT_EQ(rating.GetReview(review), ReviewResult::Accepted);
    // The mask is written one character per bit, lowest first, so bits 0 and 7 show as 1 at
    // positions 0 and 7.
    EXPECT_EQ(service.Count(R"("CATS": "10000001000")"), 1u);
    // URL, review and user name are percent-encoded byte by byte: a space becomes %20, CR LF
    // becomes %0D%0A, and é becomes its two UTF-8 bytes.
    EXPECT_EQ(service.Count(R"("URL": "http%3A%2F%2Fsite.test%2Fa%20b")"), 1u);
    EXPECT_EQ(service.Count(R"("REV": "Bad%0D%0Asite")"), 1u);
    EXPECT_EQ(service.Count(R"("USR": "n%C3%A9ck")"), 1u);
    review.password = "wrong";
    // The service's user table holds pa55, so the changed password is refused as a login.
    EXPECT_EQ(rating.GetReview(review), ReviewResult::LoginRefused);
    EXPECT_EQ(service.Journal().back().find("pa55"), std::string::npos);  // only the digest travels

    std::string answer;
    // The D value meets the rule's when clause and replaces {D} in the body.
    EXPECT_TRUE(rating.SendNewVersion("20090312", answer));
    EXPECT_EQ(answer, "<update ver=\"20090312\"/>");
}

TEST_F(RatingServiceTest, BadAnswersAreLoggedAndCountAsFailures) {
    // Three failure shapes: an HTML body, a 500 status with an XML body, and a result lacking an
    // OK element.
    mrgtest::WriteFile(rules_, R"({"rules": {
      "GetGoogleInfoCU": [{"body": "<html>maintenance</html>"}],
      "GetWhoisCU": [{"status": 500, "body": "<whois/>"}],
      "GetReviewCU": [{"body": "<result><Ex>x</Ex></result>"}]}})");
    mrgtest::RefService service("rating", {"--rules", rules_.string()}, root_.path() / "journal");
    ASSERT_GT(service.Port(), 0);
    MRatingServiceC rating(service.Url("/mrg.asmx"));
    mrgtest::LogCapture log;
    EXPECT_FALSE(rating.GetGoogleInfo("http://a.test/").has_value());
    EXPECT_TRUE(log.Has("MRatingServiceC.GetGoogleInfoCU malformed answer: no GoogleInfo element")) << log.All();
    EXPECT_FALSE(rating.GetWhois("A.TEST", "").has_value());
    // The status is logged first, then the call is logged as failed, and no answer comes back.
    EXPECT_TRUE(log.Has("answered status 500")) << log.All();
    EXPECT_TRUE(log.Has("MRatingServiceC.GetWhoisCU call failed")) << log.All();
    EXPECT_EQ(rating.GetReview(ReviewRequest{}), ReviewResult::Failed);
    EXPECT_TRUE(log.Has("GetReviewCU malformed answer: no OK element")) << log.All();
}

TEST(RatingAnswers, ParsersMatchNamesLooselyAndTrimTexts) {
    // Names match case-insensitively inside wrapping elements, the XML declaration is skipped,
    // texts are trimmed and &amp; is decoded; a missing element gives an empty string.
    auto g = ParseGoogleInfo("<?xml version=\"1.0\"?>\r\n<soap><body><googleinfo>\n <RESULT> Phishing </RESULT>"
                             "<Err>a &amp; b</Err></googleinfo></body></soap>");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->result, "Phishing");
    EXPECT_EQ(g->err, "a & b");
    EXPECT_EQ(g->matchedUrlPart, "");
    std::string why;
    // On failure the optional reason pointer receives why parsing failed.
    EXPECT_FALSE(ParseGoogleInfo("", &why).has_value());
    EXPECT_EQ(why, "no GoogleInfo element");
    EXPECT_FALSE(ParseWhois("<who>", &why).has_value());
    // An ex text of invalid username or password makes the result LoginRefused even with ok
    // present.
    EXPECT_EQ(ParseReviewResult("<result><ok/><ex>Invalid username or password</ex></result>"),
              ReviewResult::LoginRefused);
    EXPECT_EQ(ParseReviewResult("<result><OK>1</OK></result>"), ReviewResult::Accepted);
    // 0x0401 sets bits 0 and 10, giving 1 at characters 0 and 10 of the 16.
    EXPECT_EQ(CategoryMaskText(0x0401), "1000000000100000");
}

TEST(ServiceBase, HoldsTheBuiltInAddressUntilSet) {
    EXPECT_EQ(ServiceBase(), kBuiltInServiceBase);
    // The base is process-wide state, so the test puts the built-in address back for the tests
    // that follow.
    SetServiceBase("");
    EXPECT_EQ(ServiceBase(), "");
    SetServiceBase(kBuiltInServiceBase);
}

}  // namespace
