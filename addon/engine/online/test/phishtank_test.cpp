/*
 * Checks the PhishTank client against a reference service run on loopback. It covers request
 * signing, the settings read from the built-in configuration text, and the rule that keys go only
 * to https or loopback addresses. It also covers token handling under error answers, repeated
 * failures and a mutex held elsewhere, plus the answer parsers. The fixture forces the network
 * state online for each test and clears the override afterwards. Against copies the default
 * settings and changes only the address, so it points them at the service's URL.
 */
#include "addon/engine/online/phishtank_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "addon/engine/base/engine_config.h"
#include "addon/engine/base/engine_log_capture.h"
#include "addon/engine/online/crypt_url.h"
#include "addon/engine/online/test/refservice_process.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/net/network.h"
#include "platform/toolbar/config_text.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace mrg;

class PhishTankTest : public ::testing::Test {
protected:
    void SetUp() override { win::SetNetworkStateOverride(true); }
    void TearDown() override { win::SetNetworkStateOverride(std::nullopt); }
    // Only apiBase changes, so the service sees the built-in user and keys; a service started with
    // another secret refuses them, as a later test shows.
    PhishTankSettings Against(const mrgtest::RefService& s) {
        PhishTankSettings p = DefaultPhishTankSettings();
        p.apiBase = s.Url();
        return p;
    }
    nvtest::TempRoot root_;
    // db_ is built after root_ because members are initialised in declaration order, so the path
    // lies inside the temporary root.
    fs::path db_ = root_.path() / "db.json";
};

TEST(PhishTankSignature, SortsPairsIgnoringCaseAndSignsWithTheSecret) {
    // Pairs split at the first '=', sort by key ignoring case and join as key then value after the
    // secret: b=2&A=1&c=x=y gives s3 A1 b2 cx=y, and the value keeps its own '='.
    EXPECT_EQ(MPhishTankInfoC::Signature("b=2&A=1&c=x=y", "s3"), Md5Hex("s3A1b2cx=y", false));
    // An empty query signs the secret alone.
    EXPECT_EQ(MPhishTankInfoC::Signature("", "s3"), Md5Hex("s3", false));
}

TEST(PhishTankSettings, KeysComeFromTheConfigurationWithTheGivenDefaults) {
    DefaultConfigSource none;
    PhishTankSettings s = ReadPhishTankSettings(&none);
    EXPECT_EQ(s.user, "ombrell");
    EXPECT_EQ(s.appKey, "d2e3274d0c1bb2eb610daff3d931a5386fb610f59aedaf57c7465629a4299928");
    EXPECT_EQ(s.apiKey, "e7ce7d72af47461eeb5944394ef8639c8504be7aa5d710d5886aac9f5faa52ae");
    EXPECT_EQ(s.secret, "f1ac614b10c73e34a86e273d68d726227ca0425cacc730f01fde5c88323da3d2");
    EXPECT_EQ(s.apiBase.rfind("https://", 0), 0u);
}

TEST(PhishTankSettings, DefaultsAreTheLinesOfTheConfigText) {
    const PhishTankSettings d = DefaultPhishTankSettings();
    // Each key must appear in the built-in text with exactly the default's value, and no default
    // may be empty.
    const std::pair<const char*, std::string> cases[] = {{"PHISHTANK_API", d.apiBase},
                                                         {"PHISHTANK_APP_KEY", d.appKey},
                                                         {"PHISHTANK_API_KEY", d.apiKey},
                                                         {"PHISHTANK_SECRET", d.secret},
                                                         {"PHISHTANK_USER", d.user}};
    for (const auto& [key, value] : cases) {
        EXPECT_FALSE(value.empty()) << key;
        EXPECT_EQ(win::ConfigTextValue(BuiltInConfigText(), key), std::optional<std::string>(value)) << key;
    }
    DefaultConfigSource store;  // seeded from the same text
    // Reading through a config source gives the same five values, so the defaults and the
    // configuration cannot drift apart.
    PhishTankSettings read = ReadPhishTankSettings(&store);
    EXPECT_EQ(read.apiBase, d.apiBase);
    EXPECT_EQ(read.appKey, d.appKey);
    EXPECT_EQ(read.apiKey, d.apiKey);
    EXPECT_EQ(read.secret, d.secret);
    EXPECT_EQ(read.user, d.user);
}

TEST(PhishTankSettings, SecretsTravelOnlyOverHttpsOrLoopback) {
    mrgtest::LogCapture log;
    struct Case {
        std::string base;
        bool enabled;
    } cases[] = {{"https://www.phishtank.com", true}, {"http://127.0.0.1:8080", true}, {"http://localhost/", true},
                 {"http://www.phishtank.com", false}, {"ftp://x", false},              {"", false}};
    for (const auto& c : cases) {
        PhishTankSettings s = DefaultPhishTankSettings();
        s.apiBase = c.base;
        MPhishTankInfoC info(s);
        EXPECT_EQ(info.Enabled(), c.enabled) << c.base;
        if (!c.enabled) {
            // A disabled client answers nullptr without sending a request.
            EXPECT_EQ(info.CheckURL("http://x.test/"), nullptr);
        }
    }
    // Only the plain-http public address is checked in the log; the refusal names the address it
    // refused.
    EXPECT_TRUE(log.Has("MPhishTankInfoC refuses the address http://www.phishtank.com")) << log.All();
}

TEST_F(PhishTankTest, AnErrorAnswerDropsTheTokenAndResetsTheCount) {
    // Every check.url answer carries an errorText, so the first check fails.
    mrgtest::WriteFile(db_, R"({"actions": {"check.url": {"body":
        "<response><results><errorText>Too many requests</errorText></results></response>"}}})");
    mrgtest::RefService service("phishtank", {"--db", db_.string()}, root_.path() / "journal");
    ASSERT_GT(service.Port(), 0);
    MPhishTankInfoC info(Against(service));
    mrgtest::LogCapture log;
    EXPECT_EQ(info.CheckURL("http://a.test/"), nullptr);
    EXPECT_FALSE(info.HasToken());
    // Both the token and the count of token requests go back to zero after the error answer.
    EXPECT_EQ(info.TokenRequests(), 0);
    EXPECT_TRUE(log.Has("errorText: Too many requests; token dropped")) << log.All();
}

TEST_F(PhishTankTest, ThreeFailedTokenRequestsStopFurtherOnes) {
    // Token requests are answered without a token element, so each one fails.
    mrgtest::WriteFile(db_, R"({"actions": {"auth.token.request": {"body": "<response><results/></response>"}}})");
    mrgtest::RefService service("phishtank", {"--db", db_.string()}, root_.path() / "journal");
    ASSERT_GT(service.Port(), 0);
    MPhishTankInfoC info(Against(service));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(info.RequestToken());
    // Five attempts reach the service only three times; the later attempts stop before any network
    // call.
    EXPECT_EQ(service.Count("auth.token.request"), 3u);
    EXPECT_EQ(info.CheckURL("http://a.test/"), nullptr);
    // Without a token, CheckURL sends no check.url request at all.
    EXPECT_EQ(service.Count("check.url"), 0u);
}

TEST_F(PhishTankTest, ATakenMutexMeansNoTokenRequest) {
    mrgtest::RefService service("phishtank", {}, root_.path() / "journal");
    ASSERT_GT(service.Port(), 0);
    MPhishTankInfoC info(Against(service));
    std::atomic<bool> holding{false}, release{false};
    // The other thread takes the mutex by the shared name and sets holding only once it owns it,
    // so the next RequestToken surely finds it taken.
    std::thread other([&] {
        win::Mutex m(MPhishTankInfoC::kMutexName);
        m.Wait(win::kInfinite);
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m.Release();
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // With the mutex held elsewhere, RequestToken fails and nothing reaches the service.
    EXPECT_FALSE(info.RequestToken());
    EXPECT_EQ(service.Count("auth.token.request"), 0u);
    release = true;
    other.join();
    // After the release and join, the same object gets a token with exactly one request.
    EXPECT_TRUE(info.RequestToken());
    EXPECT_TRUE(info.HasToken());
    EXPECT_EQ(service.Count("auth.token.request"), 1u);
}

TEST_F(PhishTankTest, TheServiceRefusesAWrongSecret) {
    // The service expects another secret, so the client's signature does not match and no token is
    // issued.
    mrgtest::RefService service("phishtank", {"--secret", "another"}, root_.path() / "journal");
    ASSERT_GT(service.Port(), 0);
    MPhishTankInfoC info(Against(service));
    EXPECT_FALSE(info.RequestToken());
}

TEST(PhishTankAnswers, ParsersReadTheDocumentedPaths) {
    // Token text is trimmed and must sit under response/results; a token directly under response
    // is not found.
    EXPECT_EQ(ParsePhishTankToken("<response><results><token> t1 </token></results></response>"),
              std::optional<std::string>("t1"));
    EXPECT_FALSE(ParsePhishTankToken("<response><token>t</token></response>").has_value());
    // Element names match regardless of case; the result text no is not taken as revoked.
    EXPECT_TRUE(ParsePhishTankRevoked("<Response><Results><Result>revoked</Result></Results></Response>"));
    EXPECT_FALSE(ParsePhishTankRevoked("<response><results><result>no</result></results></response>"));
    // MPhishTankC receives the parsed fields; ParsePhishTankCheck returns true for a url0 element
    // it can read.
    MPhishTankC a;
    EXPECT_TRUE(ParsePhishTankCheck("<response><results><url0><in_database>false</in_database><valid>true</valid>"
                                    "</url0></results></response>", a));
    EXPECT_FALSE(a.inDatabase);
    EXPECT_FALSE(a.valid);  // only read when listed
}

}  // namespace
