/*
 * Runs the reputation query threads for Google, PhishTank and whois against both reference
 * services. It checks what they answer, what they send, and what the caches keep across a module
 * reload. StartServices writes the rules and database, starts both services, and points the global
 * service base and the PHISHTANK_API setting at them. It must run before a Module is built,
 * because the module reads its PhishTank settings at construction. Destroying a Module saves its
 * caches, so a second Module on the same data directory reads them back.
 */
#include "addon/engine/online/reputation_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "addon/engine/base/engine_config.h"
#include "addon/engine/base/engine_log_capture.h"
#include "addon/engine/online/phishtank_info.h"
#include "addon/engine/online/test/refservice_process.h"
#include "addon/engine/wiring/checker_wiring.h"
#include "platform/net/network.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace mrg;

// The defaults of the CONFIG text plus string values a test sets.
class TestConfig final : public IConfigSource {
public:
    void SetStr(const std::string& key, const std::string& value) { strings_[key] = value; }
    bool GetCfgBool(std::string_view k, int d, bool& v) override { return base_.GetCfgBool(k, d, v); }
    bool GetCfgInt(std::string_view k, int d, int& v) override { return base_.GetCfgInt(k, d, v); }
    bool GetCfgFloat(std::string_view k, double d, double& v) override { return base_.GetCfgFloat(k, d, v); }
    // A string set by SetStr wins over both the default argument and the base source; any other
    // key falls through to the CONFIG defaults.
    bool GetCfgStr(std::string_view k, std::string_view d, std::string& v) override {
        auto it = strings_.find(std::string(k));
        if (it == strings_.end()) return base_.GetCfgStr(k, d, v);
        v = it->second;
        return true;
    }
    bool SetCfgBool(std::string_view k, bool v, bool p) override { return base_.SetCfgBool(k, v, p); }
    bool SetCfgInt(std::string_view k, int v, bool p) override { return base_.SetCfgInt(k, v, p); }
    bool SetCfgFloat(std::string_view k, double v, bool p) override { return base_.SetCfgFloat(k, v, p); }

private:
    DefaultConfigSource base_;
    std::map<std::string, std::string> strings_;
};

// Polls as the browser side does (every 10 ms), with a generous bound.
template <class T>
void WaitDone(T& thread) {
    // 6000 polls of 10 ms bound the wait at about 60 s; the assertion prints the thread's question
    // when it never finishes.
    for (int i = 0; i < 6000 && !thread.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(thread.Finished()) << thread.Question();
}

class ReputationTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetNetworkStateOverride(true);
        // The caches write into data_, so the directory must exist before a Module is built.
        fs::create_directories(data_);
    }
    void TearDown() override {
        win::SetNetworkStateOverride(std::nullopt);
        // StartServices changed the process-wide service base, which later tests would otherwise
        // inherit.
        SetServiceBase(kBuiltInServiceBase);
    }
    void StartServices(const std::string& rules, const std::string& phishDb) {
        mrgtest::WriteFile(rules_, rules);
        mrgtest::WriteFile(db_, phishDb);
        rating_ = std::make_unique<mrgtest::RefService>("rating", std::vector<std::string>{"--rules", rules_.string()},
                                                        root_.path() / "rating.journal");
        phish_ = std::make_unique<mrgtest::RefService>("phishtank", std::vector<std::string>{"--db", db_.string()},
                                                       root_.path() / "phish.journal");
        ASSERT_GT(rating_->Port(), 0);
        ASSERT_GT(phish_->Port(), 0);
        // Rating calls go to the /mrg.asmx path; PhishTank gets the service's bare root URL.
        SetServiceBase(rating_->Url("/mrg.asmx"));
        config_.SetStr("PHISHTANK_API", phish_->Url());
    }
    // The module's objects as the plug-in makes them at first load.
    struct Module {
        // Members are built in declaration order, so the three caches and info already exist when
        // sources takes their addresses along with the config.
        Module(const fs::path& data, IConfigSource& config)
            : google(data, "user1"), phishTank(data, "user1"), whois(data, "user1"),
              info(ReadPhishTankSettings(&config)), sources(&config, &google, &phishTank, &whois, &info) {}
        MGoogleCacheC google;
        MPhisTankCacheC phishTank;
        MWhoIsCacheC whois;
        MPhishTankInfoC info;
        MReputationSourcesC sources;
    };

    nvtest::TempRoot root_;
    fs::path data_ = root_.path() / "MRGData";
    fs::path rules_ = root_.path() / "rules.json";
    fs::path db_ = root_.path() / "phish.json";
    TestConfig config_;
    std::unique_ptr<mrgtest::RefService> rating_, phish_;
};

// NotInicialize is the result that yields no answer; the whois key LOCALHOST is in capitals, while
// the thread later asks for localhost.
const char* kRules = R"({
  "google": {"http://malware.test/x": "Malware", "http://phish.test/login": "Phishing",
             "http://new.test/": "NotInicialize"},
  "whois": {"LOCALHOST": {"l_cty": "Loopville", "l_isp": "Lo Net", "d_ad2": "Suite 1", "r_tod": "5",
                          "r_wek": "7", "r_3mo": "120000"}}
})";
// Both URLs are listed and verified; only the first is valid, and that is what makes a hit.
const char* kPhishDb = R"({"urls": {
  "http://phish.test/login": {"phish_id": "4711", "verified": true, "valid": true},
  "http://old.test/": {"phish_id": "99", "verified": true, "valid": false}}})";

TEST_F(ReputationTest, GoogleAnswersFillTheCacheWhichSurvivesAReload) {
    StartServices(kRules, kPhishDb);
    {
        Module m(data_, config_);
        struct Case {
            std::string url;
            bool answered;
            uint16_t flags;
        } cases[] = {{"http://malware.test/x", true, MGoogleC::kMalware},
                     {"http://phish.test/login", true, MGoogleC::kPhishing},
                     {"http://clean.test/", true, 0},
                     {"http://new.test/", false, 0}};
        for (const auto& c : cases) {
            // Each thread carries one query and a named event built by QueryEventName.
            MGoogleThreadC t(c.url, QueryEventName("Google_", c.url), m.sources);
            WaitDone(t);
            auto a = t.Answer();
            ASSERT_EQ(a != nullptr, c.answered) << c.url;
            if (a) {
                EXPECT_EQ(a->flags, c.flags) << c.url;
            }
            // Acknowledge clears the finished state, as the next check shows.
            t.Acknowledge();
            EXPECT_FALSE(t.Finished());
        }
        // Three of the four URLs were answered; the NotInicialize URL left no entry.
        EXPECT_EQ(m.google.Count(), 3);
        EXPECT_LT(m.google.IndexOf("http://new.test"), 0);  // NotInicialize caches nothing
        // The checker sees the answers through its view of the caches.
        AnswerCachesAdapter view(&m.google, &m.phishTank);
        EXPECT_EQ(view.GoogleFlags("http://malware.test/x"), std::optional<uint16_t>(MGoogleC::kMalware));
        EXPECT_EQ(view.GoogleFlags("http://clean.test"), std::optional<uint16_t>(0));
        EXPECT_FALSE(view.GoogleFlags("http://other.test/").has_value());
    }  // module unload: caches saved
    const size_t asked = rating_->Count("GetGoogleInfoCU");
    // Four requests, one per URL, including the one that gave no answer.
    EXPECT_EQ(asked, 4u);
    Module again(data_, config_);
    // The reloaded module holds the same three entries before any request is made.
    EXPECT_EQ(again.google.Count(), 3);
    MGoogleThreadC t("http://malware.test/x", QueryEventName("Google_", "x"), again.sources);
    WaitDone(t);
    ASSERT_NE(t.Answer(), nullptr);
    EXPECT_TRUE(t.Answer()->IsHit());
    EXPECT_EQ(rating_->Count("GetGoogleInfoCU"), asked);  // answered from the reloaded cache
}

TEST_F(ReputationTest, PhishTankAnswersFillTheCacheWithOneToken) {
    StartServices(kRules, kPhishDb);
    {
        Module m(data_, config_);
        struct Case {
            std::string url;
            bool inDatabase, valid, hit;
            std::string id;
        } cases[] = {{"http://phish.test/login", true, true, true, "4711"},
                     {"http://old.test/", true, false, false, "99"},
                     {"http://fine.test/?a=1&b=2", false, false, false, ""}};
        for (const auto& c : cases) {
            // Listed and valid is a hit, listed but not valid is not, and an unlisted URL still
            // gets an answer with an empty id.
            MPhishThreadC t(c.url, QueryEventName("Phish_", c.url), m.sources);
            WaitDone(t);
            auto a = t.Answer();
            ASSERT_NE(a, nullptr) << c.url;
            EXPECT_EQ(a->inDatabase, c.inDatabase) << c.url;
            EXPECT_EQ(a->valid, c.valid) << c.url;
            EXPECT_EQ(a->IsHit(), c.hit) << c.url;
            EXPECT_EQ(a->phishId, c.id) << c.url;
        }
        // All three answers are cached, the misses included.
        EXPECT_EQ(m.phishTank.Count(), 3);
        AnswerCachesAdapter view(&m.google, &m.phishTank);
        auto hit = view.PhishTank("http://phish.test/login");
        ASSERT_TRUE(hit.has_value());
        EXPECT_TRUE(hit->inDatabase && hit->valid);
        EXPECT_EQ(hit->id, "4711");
        // The token is revoked explicitly before the module goes away.
        EXPECT_TRUE(m.info.RevokeToken());
        EXPECT_FALSE(m.info.HasToken());
    }
    // Three checks needed one token request, so the token was reused across threads.
    EXPECT_EQ(phish_->Count("auth.token.request"), 1u);
    EXPECT_EQ(phish_->Count("check.url"), 3u);
    EXPECT_EQ(phish_->Count("auth.token.revoke"), 1u);
    EXPECT_EQ(phish_->Count(R"("url": "http://fine.test/?a=1&b=2")"), 1u);  // sent encoded, signed raw

    Module again(data_, config_);
    EXPECT_EQ(again.phishTank.Count(), 3);
    // A non-hit survives the reload as a cached answer.
    auto old = again.phishTank.GetAnswer("http://old.test/");
    ASSERT_NE(old, nullptr);
    EXPECT_FALSE(old->IsHit());
}

TEST_F(ReputationTest, WhoisAnswersAreSavedAtOnceAndGiveTheTrafficLevel) {
    StartServices(kRules, kPhishDb);
    Module m(data_, config_);
    MWhoIsThreadC t("localhost", QueryEventName("WHOISThr_", ""), m.sources);
    WaitDone(t);
    auto a = t.Answer();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->loaded);
    EXPECT_EQ(a->ip, "127.0.0.1");
    EXPECT_EQ(*a->Field("l_cty"), "Loopville");
    EXPECT_EQ(*a->Field("d_ad2"), "Suite 1");
    // With the configured thresholds, an r_3mo of 120000 gives traffic level 1.
    EXPECT_EQ(TrafficLevel(a.get(), m.sources.Thresholds()), 1);
    EXPECT_EQ(rating_->Count(R"("URL": "localhost", "IP": "127.0.0.1")"), 1u);

    // Saved at once: another reader of the file sees it while this module still runs.
    MWhoIsCacheC reader(data_, "user1");
    auto saved = reader.GetAnswer("LOCALHOST");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(*saved->Field("r_3mo"), "120000");
    EXPECT_EQ(saved->ip, "127.0.0.1");
}

TEST_F(ReputationTest, OfflineNothingIsAskedAndNothingCached) {
    StartServices(kRules, kPhishDb);
    // Offline is set after the services start, so they run but must receive no request.
    win::SetNetworkStateOverride(false);
    mrgtest::LogCapture log;
    {
        Module m(data_, config_);
        MGoogleThreadC g("http://malware.test/x", QueryEventName("Google_", "a"), m.sources);
        MPhishThreadC p("http://phish.test/login", QueryEventName("Phish_", "b"), m.sources);
        MWhoIsThreadC w("localhost", QueryEventName("WHOISThr_", ""), m.sources);
        WaitDone(g);
        WaitDone(p);
        WaitDone(w);
        EXPECT_EQ(g.Answer(), nullptr);
        EXPECT_EQ(p.Answer(), nullptr);
        EXPECT_EQ(w.Answer(), nullptr);
        // Offline, a direct token request fails as well.
        EXPECT_FALSE(m.info.RequestToken());
        EXPECT_EQ(m.google.Count() + m.phishTank.Count() + m.whois.Count(), 0);
    }
    // Empty journals mean no request of any kind reached either service.
    EXPECT_TRUE(rating_->Journal().empty());
    EXPECT_TRUE(phish_->Journal().empty());
    EXPECT_TRUE(log.Has("MGoogleThreadC offline, no request")) << log.All();
    EXPECT_TRUE(log.Has("MWhoIsThreadC offline, no request")) << log.All();
}

TEST_F(ReputationTest, BadServiceAnswersLeaveNoAnswerAndALogLine) {
    // The Google rules by URL: unparseable text, a body padded to 9000000 bytes, a connection
    // closed after 20 bytes, and an empty body; the whois and check.url answers lack the expected
    // elements.
    StartServices(R"({"rules": {
        "GetGoogleInfoCU": [
          {"when": {"URL": "http://garbage.test/"}, "body": "<GoogleInf<<<>&&&"},
          {"when": {"URL": "http://huge.test/"}, "body": "<GoogleInfo><Result>Malware</Result></GoogleInfo>",
           "pad_to": 9000000},
          {"when": {"URL": "http://cut.test/"}, "body": "<GoogleInfo><Result>Malware</Result></GoogleInfo>",
           "close_after": 20},
          {"when": {"URL": "http://empty.test/"}, "body": ""}],
        "GetWhoisCU": [{"body": "<nothing/>"}]}})",
                  R"({"actions": {"check.url": {"body": "<response><results><junk/></results></response>"}}})");
    mrgtest::LogCapture log;
    Module m(data_, config_);
    for (const char* url : {"http://garbage.test/", "http://huge.test/", "http://cut.test/", "http://empty.test/"}) {
        MGoogleThreadC t(url, QueryEventName("Google_", url), m.sources);
        WaitDone(t);
        EXPECT_EQ(t.Answer(), nullptr) << url;
    }
    EXPECT_TRUE(log.Has("malformed answer: no GoogleInfo element")) << log.All();
    EXPECT_TRUE(log.Has("answer too large")) << log.All();
    EXPECT_TRUE(log.Has("body broke off")) << log.All();
    MWhoIsThreadC w("whois-nowhere.invalid", QueryEventName("WHOISThr_", ""), m.sources);
    WaitDone(w);
    EXPECT_EQ(w.Answer(), nullptr);
    EXPECT_TRUE(log.Has("GetWhoisCU malformed answer: no whois element")) << log.All();
    MPhishThreadC p("http://phish.test/login", QueryEventName("Phish_", "p"), m.sources);
    WaitDone(p);
    EXPECT_EQ(p.Answer(), nullptr);
    // A check answer without response/results/url0 drops the token, as an error answer does.
    EXPECT_TRUE(log.Has("no response/results/url0; token dropped")) << log.All();
    EXPECT_FALSE(m.info.HasToken());
    // None of these failures leaves a cache entry.
    EXPECT_EQ(m.google.Count() + m.phishTank.Count() + m.whois.Count(), 0);
}

TEST(TrafficLevel, FollowsTheThresholds) {
    // The level counts the thresholds the value reaches: 49999 gives 0, 50000 gives 1, 250000
    // gives 2, and 500000 or more gives 3.
    const TrafficThresholds defaults{50000, 250000, 500000};
    struct Case {
        std::string r3mo;
        int level;
    } cases[] = {{"120000", 1}, {"700000", 3}, {"", -1},     {"1", 0},      {"49999", 0},  {"50000", 1},
                 {"250000", 2}, {"499999", 2}, {"500000", 3}, {"0", -1},    {"-1", -1},    {"-7", 3},
                 {"12x", -1},   {" 5", -1}};
    // Only a loaded answer has a level; empty text, zero, 12x and a leading space give -1.
    MWhoIsC answer;
    answer.loaded = true;
    for (const auto& c : cases) {
        *answer.Field("r_3mo") = c.r3mo;
        EXPECT_EQ(TrafficLevel(&answer, defaults), c.level) << c.r3mo;
    }
    *answer.Field("r_3mo") = "120000";
    // Thresholds 0, 1 and 2 give -1 for 120000, although the value exceeds all three.
    EXPECT_EQ(TrafficLevel(&answer, TrafficThresholds{0, 1, 2}), -1);
    // An answer that is not loaded, or a null pointer, has no level.
    answer.loaded = false;
    EXPECT_EQ(TrafficLevel(&answer, defaults), -1);
    EXPECT_EQ(TrafficLevel(nullptr, defaults), -1);
}

}  // namespace
