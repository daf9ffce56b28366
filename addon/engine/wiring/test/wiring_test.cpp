// The checker wired to the real stores on a real data folder: the domain database built from
// data files, the shipped classifier file, the user's settings file, the answer caches, the
// settings through the toolbar host; and MMutexC across threads and processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "addon/engine/base/engine_log_capture.h"
#include "addon/engine/base/engine_resources.h"
#include "addon/engine/cache/cache_entries.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/database/domain_file_writer.h"
#include "addon/engine/domain/categories.h"
#include "addon/engine/localdb/local_database.h"
#include "addon/engine/settings/mconfig.h"
#include "addon/engine/settings/shared_config.h"
#include "addon/engine/wiring/checker_wiring.h"
#include "addon/engine/wiring/mutex.h"
#include "platform/com/com_runtime.h"
#include "platform/toolbar/config_store.h"
#include "platform/toolbar/plugin_server.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;
using namespace mrg;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class WiredCheckerTest : public ::testing::Test {
protected:
    // Each test starts from the default category colours and config values. It registers the
    // plugin server so settings go through the toolbar host, then writes a fresh data folder
    // holding three named domains, 200 safe fillers and the shipped classifier file.
    void SetUp() override {
        ResetCategoryColours();
        win::TPluginConfigStore::Instance().ForgetProcessValues();
        cookie = win::RegisterPluginServerClassObject();
        ASSERT_NE(cookie, 0u);
        ASSERT_EQ(win::TPluginConfigStore::Instance().ImportDefaults("BKMRG", BuiltInConfigText()),
                  win::ConfigResult::Ok);
        data = root.path() / "MRGData";
        std::vector<DomainListEntry> list = {
            {"paypal-login-secure.com", ctPhishing},
            {"example.org", ctSafe},
            {"adnet.com", ctAdvertising},
        };
        // The tests below give filler1 and filler2 cache answers, so the database's safe rating
        // can be seen either to stay or to be overridden.
        for (int i = 0; i < 200; ++i) list.push_back({"filler" + std::to_string(i) + ".com", ctSafe});
        WriteDomainFiles(data / "domains", list, "20240301");
        fs::copy_file(NV_WFILTER_DAT, data / "wfilter.dat");
    }
    void TearDown() override {
        // Undoes SetUp's registration and forgets the values written during the test, so settings
        // do not carry over into the next test.
        win::CoRevokeClassObject(cookie);
        win::TPluginConfigStore::Instance().ForgetProcessValues();
        ResetCategoryColours();
    }

    struct Outcome {
        bool ok = false;
        std::string key;
        // o.colour keeps this starting value when the check fails or returns no result.
        uint8_t colour = 99;
        uint32_t categories = 0;
        std::unique_ptr<MDomainDataC> result;
    };
    Outcome Check(const MDomainCheckerC& checker, const std::string& url, const std::string& page = "") {
        Outcome o;
        uint8_t colour = 99;
        // The colour out-parameter is passed but not read; the outcome takes its colour from the
        // result.
        o.ok = checker.CheckDomain(url, page, colour, nullptr, o.result);
        if (o.ok && o.result) {
            o.key = o.result->domain;
            o.colour = o.result->colour;
            o.categories = o.result->categories;
        }
        return o;
    }

    nvtest::TempRoot root;
    uint32_t cookie = 0;
    fs::path data;
    BuiltInResources resources;
    const std::string user = "S-1-5-21-1-2-3-1000";
};

TEST_F(WiredCheckerTest, DatabaseClassifierUserSettingsAndCaches) {
    // The user's own decision for one domain, saved in the user's file.
    {
        TLocalDatabase mine(data, user);
        ASSERT_TRUE(mine.Load());
        // The user's file marks ADNET.COM as safe and green, against the database's advertising
        // rating; the case for ads.adnet.com below expects the user's choice.
        ASSERT_GE(mine.SetDomainInfo("ADNET.COM", ctSafe, true, false, true, kGreen, true, true), 0);
        ASSERT_TRUE(mine.Save());
    }
    MGoogleCacheC google(data, user);
    MPhisTankCacheC phish(data, user);
    auto g = std::make_unique<MGoogleC>();
    g->key = "http://example.org/infected";
    // One answer flags a path on example.org as malware; the next, for filler1, carries no flags.
    g->flags = MGoogleC::kMalware;
    ASSERT_GE(google.AddAnswer(std::move(g)), 0);
    auto g0 = std::make_unique<MGoogleC>();
    g0->key = "http://filler1.com/clean";
    ASSERT_GE(google.AddAnswer(std::move(g0)), 0);
    auto p = std::make_unique<MPhishTankC>();
    p->key = "http://filler2.com/login";
    // A PhishTank answer that is in the database, valid and verified, for a domain the database
    // rates as safe.
    p->phishId = "424242";
    p->inDatabase = p->valid = p->verified = true;
    ASSERT_GE(phish.AddAnswer(std::move(p)), 0);

    MSharedConfigC config;
    ASSERT_TRUE(config.Refresh());
    AnswerCachesAdapter caches(&google, &phish);
    MDomainCheckerC checker(&config, &caches);
    ASSERT_TRUE(checker.Init(WiredCheckerSetup(data, user, &resources)));

    const std::string adult = ReadFile(fs::path(NV_WFILTER_SAMPLES) / "adult_page.txt");
    const std::string news = ReadFile(fs::path(NV_WFILTER_SAMPLES) / "news_page.txt");
    ASSERT_FALSE(adult.empty());
    // Each case gives the URL, the page text and the expected key, colour and categories. Unknown
    // hosts are keyed without their subdomain, so the classifier rates EXAMPLE.COM as porn and
    // yellow from the adult page, and EXAMPLE.INFO as unknown and gray from the news page. A
    // database domain keeps its phishing rating despite an adult page. The malware flag adds
    // adware to example.org and turns it red, filler1's flagless answer leaves it green, and
    // filler2's PhishTank answer makes it phishing and red.
    struct Case {
        std::string url;
        std::string page;
        std::string key;
        uint8_t colour;
        uint32_t categories;
    } cases[] = {
        {"http://www.paypal-login-secure.com/signin", "", "PAYPAL-LOGIN-SECURE.COM", kRed, ctPhishing},
        {"https://example.org/", "", "EXAMPLE.ORG", kGreen, ctSafe},
        {"http://unknown-site.example.com/", adult, "EXAMPLE.COM", kYellow, ctPorn},
        {"http://unknown-site.example.info/", news, "EXAMPLE.INFO", kGray, ctUnknown},
        {"http://paypal-login-secure.com/", adult, "PAYPAL-LOGIN-SECURE.COM", kRed, ctPhishing},
        {"http://ads.adnet.com/banner", "", "ADNET.COM", kGreen, ctSafe},  // the user's choice
        {"http://example.org/infected", "", "EXAMPLE.ORG", kRed, ctSafe | ctAdware},
        {"http://filler1.com/clean", "", "FILLER1.COM", kGreen, ctSafe},
        {"http://filler2.com/login", "", "FILLER2.COM", kRed, ctPhishing},
    };
    for (const auto& c : cases) {
        Outcome o = Check(checker, c.url, c.page);
        // ASSERT stops at the first failed check, because later fields would mean nothing without
        // a result; the streamed URL names the failing case.
        ASSERT_TRUE(o.ok) << c.url;
        EXPECT_EQ(o.key, c.key) << c.url;
        EXPECT_EQ(o.colour, c.colour) << c.url;
        EXPECT_EQ(o.categories, c.categories) << c.url;
    }
    // filler2 is checked again to confirm that its rating came from the PhishTank answer and
    // carries that answer's id.
    Outcome phished = Check(checker, "http://filler2.com/login");
    EXPECT_TRUE(phished.result->phishTankHit);
    EXPECT_EQ(phished.result->phishId, "424242");
    EXPECT_EQ(phished.result->source, MDomainDataC::kSourcePhishTank);

    // The user's settings are keyed by domain: a user entry for a database domain wins.
    {
        TLocalDatabase mine(data, user);
        ASSERT_TRUE(mine.Load());
        ASSERT_GE(mine.SetDomainInfo("PAYPAL-LOGIN-SECURE.COM", ctSafe, true, true, true, kGreen, true, true), 0);
        ASSERT_TRUE(mine.Save());
    }
    // Init is run again because the settings store is loaded during Init; the entry saved just
    // above is not seen until then.
    ASSERT_TRUE(checker.Init(WiredCheckerSetup(data, user, &resources)));
    Outcome mineNow = Check(checker, "http://paypal-login-secure.com/");
    // The user's green entry overrides the database's phishing rating for the same key.
    EXPECT_EQ(mineNow.colour, kGreen);
    EXPECT_TRUE(mineNow.result->inUserSettings);
    EXPECT_TRUE(mineNow.result->neverWarn);

    // USE_GOOGLE off in the user's settings: after the refresh the Google answer is not used.
    ASSERT_TRUE(MConfigC().SetCfgBool("USE_GOOGLE", false, true));
    ASSERT_TRUE(config.Refresh());
    // With Google off, the malware flag is ignored and example.org falls back to its database
    // rating, green.
    EXPECT_EQ(Check(checker, "http://example.org/infected").colour, kGreen);
}

TEST_F(WiredCheckerTest, CategoryColoursFromTheStoreChangeTheRating) {
    // LoadCategoryColours runs after this write because it reads the colour table from config at
    // that moment.
    ASSERT_TRUE(MConfigC().SetCfgInt("domainCatColor_8", 4, true));  // Advertising Networks -> Red
    MConfigC config;
    ASSERT_TRUE(LoadCategoryColours(config));
    // No answer caches are given, so the rating comes from the database and the colour table
    // alone.
    MDomainCheckerC checker(&config, nullptr);
    ASSERT_TRUE(checker.Init(WiredCheckerSetup(data, user, &resources)));
    Outcome o = Check(checker, "http://www.adnet.com/");
    EXPECT_EQ(o.colour, kRed);
}

TEST_F(WiredCheckerTest, DamagedClassifierOrUserFileStopsInit) {
    MDomainCheckerC checker;
    mrgtest::LogCapture log;
    // Plain text in place of the classifier makes LoadWebFilterClassifier return null, so Init
    // fails and logs the cause.
    std::ofstream(data / "wfilter.dat", std::ios::binary | std::ios::trunc) << "not a classifier";
    EXPECT_FALSE(checker.Init(WiredCheckerSetup(data, user, &resources)));
    EXPECT_TRUE(log.Has("MDomainCheckerC.Init webFilter.Load failed"));
    // The good classifier is restored so that the next failure can only come from the user file.
    fs::copy_file(NV_WFILTER_DAT, data / "wfilter.dat", fs::copy_options::overwrite_existing);
    // A damaged user file stops Init, whereas a missing one would load as an empty store.
    std::ofstream(data / ("ud_" + user + ".dat"), std::ios::binary) << "garbage";
    EXPECT_FALSE(checker.Init(WiredCheckerSetup(data, user, &resources)));
    EXPECT_TRUE(log.Has("MDomainCheckerC.Init localDatabase.Load failed"));
    // After a failed Init the checker is not ready.
    EXPECT_FALSE(checker.Ready());
}

TEST(MMutexC, NamedMutexIsSharedAndSurvivesADeadOwner) {
    nvtest::TempRoot root;
    MMutexC a("MRG_Test_Mutex");
    ASSERT_TRUE(a.Valid());
    ASSERT_TRUE(a.Acquire());
    // The owning thread can acquire again, and each acquire must later be matched by a release.
    ASSERT_TRUE(a.Acquire()) << "recursive for its owner";
    // A second object opened by the same name is the same mutex; Acquire(0) tries once without
    // waiting, so it fails while a holds it.
    std::thread other([] {
        MMutexC b("MRG_Test_Mutex");
        EXPECT_FALSE(b.Acquire(0)) << "another thread must not get it while held";
    });
    other.join();
    EXPECT_TRUE(a.Release());
    EXPECT_TRUE(a.Release());
    // Two acquires were matched by two releases, so a third release fails.
    EXPECT_FALSE(a.Release()) << "not owned any more";

    // A process that dies holding the mutex leaves it abandoned; the next owner gets it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child takes the now-free mutex and exits without releasing it; exit status 0 means the
    // acquire succeeded.
    if (child == 0) {
        MMutexC c("MRG_Test_Mutex");
        ::_exit(c.Acquire() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    mrgtest::LogCapture log;
    // The parent then gets the mutex as abandoned, which counts as success and is logged as a
    // warning.
    EXPECT_TRUE(a.Acquire());
    EXPECT_TRUE(log.Has("MMutexC.Acquire abandoned MRG_Test_Mutex"));
    EXPECT_TRUE(a.Release());
}

TEST(MMutexC, DecodeLockServesConcurrentDecodes) {
    nvtest::TempRoot root;
    // The lock is installed before any decoding thread starts.
    InstallDecodeLock();
    const fs::path file = root.path() / "content.dat";
    const std::string content(100000, 'x');
    EncodeEngineFile(file, content);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // Four threads each decode the same file ten times, and every decode must give back the full
    // content.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int n = 0; n < 10; ++n) good += DecodeEngineFile(file) == content ? 1 : 0;
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads × 10 decodes = 40 matching results.
    EXPECT_EQ(good.load(), 40);
}

}  // namespace
