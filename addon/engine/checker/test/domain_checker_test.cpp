// The domain checker over a real data folder: readiness, schemes, database and classifier
// results, the user's own settings, the answer caches, and the data check.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "addon/engine/base/engine_config.h"
#include "addon/engine/base/engine_log.h"
#include "addon/engine/base/engine_resources.h"
#include "addon/engine/checker/data_check.h"
#include "addon/engine/checker/domain_checker.h"
#include "addon/engine/database/domain_database.h"
#include "addon/engine/database/domain_file_writer.h"
#include "addon/engine/domain/categories.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;
using namespace mrg;

namespace {

// Records every log line written while it exists, through the log tap, and removes the tap when
// destroyed. Only lines logged after it is constructed can be found.
class LogCapture {
public:
    LogCapture() { SetLogTap([this](LogLevel, std::string_view t) { lines_.emplace_back(t); }); }
    ~LogCapture() { SetLogTap({}); }
    // Has needs an exact whole-line match. HasPrefix tests starts-with through rfind at position
    // 0.
    bool Has(std::string_view line) const { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }
    bool HasPrefix(std::string_view p) const {
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(p, 0) == 0; });
    }

private:
    std::vector<std::string> lines_;
};

// Returns the same score for any page text, so a test can place the score on either side of the
// checker's threshold.
class FixedClassifier final : public IPageClassifier {
public:
    explicit FixedClassifier(double score) : score_(score) {}
    double Score(std::string_view) const override { return score_; }

private:
    double score_;
};

// Exact-match lookup. Keys are stored upper-case because the checker looks up domain keys such as
// MINE.NET.
class MapUserSettings final : public IUserSettingsStore {
public:
    std::map<std::string, UserDomainSettings> entries;
    std::optional<UserDomainSettings> Lookup(std::string_view key) const override {
        auto it = entries.find(std::string(key));
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
};

// Looks both answers up by the exact full URL string the checker passes. google switches
// HasGoogleCache.
class MapCaches final : public IReputationCaches {
public:
    bool google = true;
    std::map<std::string, uint16_t> googleFlags;
    std::map<std::string, PhishTankAnswer> phishTank;
    bool HasGoogleCache() const override { return google; }
    std::optional<uint16_t> GoogleFlags(std::string_view url) const override {
        auto it = googleFlags.find(std::string(url));
        return it == googleFlags.end() ? std::nullopt : std::optional<uint16_t>(it->second);
    }
    std::optional<PhishTankAnswer> PhishTank(std::string_view url) const override {
        auto it = phishTank.find(std::string(url));
        return it == phishTank.end() ? std::nullopt : std::optional<PhishTankAnswer>(it->second);
    }
};

class CheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCategoryColours();
        data = root.path() / "MRGData";
        // Six domains, one per case below: plain safe, safe plus a category that makes it Red,
        // safe plus one that makes it Yellow, an entry listed only under its www form, a domain
        // under co.uk, and a domain the user's settings override.
        std::vector<DomainListEntry> list = {
            {"safe.com", ctSafe},
            {"safe-adware.com", ctSafe | ctAdware},
            {"safe-popup.com", ctSafe | ctPopupFlood},
            {"www.only-www.org", ctSpam},
            {"phish.co.uk", ctPhishing},
            {"mine.net", ctSafe},
        };
        // Writes the domain database files into data/domains. The last argument labels this
        // version; the swap test writes a later one.
        WriteDomainFiles(data / "domains", list, "20240101");
        // The fields are, in order, categories, neverWarn, goThere, goByUser and colorByUser.
        // NEVER.ORG sets goThere false without goByUser, so the checker must ignore that goThere.
        userSettings.entries["MINE.NET"] = {ctAdvertising, true, false, true, true};
        userSettings.entries["NEVER.ORG"] = {ctSafe, true, false, false, false};
        setup.dataFolder = data;
        setup.userPart = "S-1-5-21-1-2-3-1000";
        setup.resources = &resources;
        // The lambda reads score when Init calls it, so a test sets score before Init and needs a
        // new checker for each score.
        setup.loadClassifier = [this](const fs::path&) -> std::unique_ptr<IPageClassifier> {
            return std::make_unique<FixedClassifier>(score);
        };
        setup.loadUserSettings = [this](const fs::path&, const std::string&) -> std::unique_ptr<IUserSettingsStore> {
            return std::make_unique<MapUserSettings>(userSettings);  // each Init loads its own
        };
    }

    struct Outcome {
        bool ok;
        std::string key;
        uint8_t colour;
        uint32_t categories;
        std::unique_ptr<MDomainDataC> result;
    };
    Outcome Check(const MDomainCheckerC& checker, const std::string& url, const std::string& page = "") {
        // Zero-initialised, so a refused check reports ok as false with empty fields.
        Outcome o{};
        // Seeded with 99 so the equality checks below fail if CheckDomain leaves an output
        // unwritten.
        uint8_t colour = 99, never = 99;
        o.ok = checker.CheckDomain(url, page, colour, &never, o.result);
        // The outputs are compared only when a result exists, because a refused check leaves
        // colour and never untouched.
        if (o.result) {
            o.key = o.result->domain;
            o.colour = o.result->colour;
            o.categories = o.result->categories;
            EXPECT_EQ(colour, o.result->colour);
            EXPECT_EQ(never, o.result->neverWarn ? 1 : 0);
        }
        return o;
    }

    nvtest::TempRoot root;
    fs::path data;
    BuiltInResources resources;
    CheckerSetup setup;
    MapUserSettings userSettings;
    double score = 0.0;
};

TEST_F(CheckerTest, RefusesBeforeInitAndForOtherSchemes) {
    MDomainCheckerC checker;
    LogCapture log;
    // Before Init the checker has no stores, so the check fails without creating a result.
    auto o = Check(checker, "http://safe.com/");
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.result, nullptr);
    EXPECT_TRUE(log.Has("MDomainCheckerC.CheckDomain Database not inited !"));
    // Without stores the fallback extraction drops www and upper-cases the host but keeps the
    // port.
    EXPECT_EQ(checker.ExtractDomain("http://www.safe.com:8080/x"), "SAFE.COM:8080") << "no evaluator yet";
    ASSERT_TRUE(checker.Init(setup));
    // None of these has an http or https scheme. ftp, about and javascript are other schemes, and
    // safe.com has no colon at all.
    for (const char* url : {"ftp://safe.com/file", "about:blank", "safe.com", "javascript:alert(1)"}) {
        auto r = Check(checker, url);
        EXPECT_FALSE(r.ok) << url;
        EXPECT_EQ(r.result, nullptr) << url;
    }
    EXPECT_TRUE(log.Has("MDomainCheckerC.CheckDomain Unsupported protocol (HTTP & HTTPS Only)"));
    // After Init the evaluator also removes the port.
    EXPECT_EQ(checker.ExtractDomain("http://www.safe.com:8080/x"), "SAFE.COM");
}

TEST_F(CheckerTest, DatabaseResultsAndColours) {
    MDomainCheckerC checker;
    ASSERT_TRUE(checker.Init(setup));
    LogCapture log;
    struct Case {
        const char* url;
        const char* key;
        uint8_t colour;
        uint32_t categories;
    };
    // Each case traces one rule. www, port, path and query are removed, and an upper-case scheme
    // is accepted. Subdomains are cut back to the domain under co.uk, and the www-only entry is
    // found by the second lookup. An unlisted domain is Gray with ctUnknown.
    const Case cases[] = {
        {"http://www.safe.com:8080/a?b=c", "SAFE.COM", kGreen, ctSafe},
        {"HTTPS://SAFE-ADWARE.COM", "SAFE-ADWARE.COM", kRed, ctSafe | ctAdware},
        {"http://safe-popup.com", "SAFE-POPUP.COM", kYellow, ctSafe | ctPopupFlood},
        {"http://a.b.phish.co.uk/login", "PHISH.CO.UK", kRed, ctPhishing},
        {"http://only-www.org/", "ONLY-WWW.ORG", kYellow, ctSpam},  // found as WWW. + key
        {"http://unknown.example/", "UNKNOWN.EXAMPLE", kGray, ctUnknown},
    };
    for (const auto& c : cases) {
        auto o = Check(checker, c.url);
        ASSERT_TRUE(o.ok) << c.url;
        EXPECT_EQ(o.key, c.key) << c.url;
        EXPECT_EQ(o.colour, c.colour) << c.url;
        EXPECT_EQ(o.categories, c.categories) << c.url;
        // url keeps the input exactly, while key is normalised.
        EXPECT_EQ(o.result->url, c.url);
        // No caches were given, so every result keeps the database source.
        EXPECT_EQ(o.result->source, MDomainDataC::kSourceDatabase);
    }
    // This is the CategoryNames text logged for the SAFE-ADWARE.COM record.
    EXPECT_TRUE(log.Has("MDomainCheckerC.CheckDomain Found in database cats=Safe, Adware, Spyware, Viruses"));
    EXPECT_TRUE(log.Has("MDomainCheckerC.CheckDomain Domain not found in domainDatabase"));
    EXPECT_TRUE(log.Has("MDomainCheckerC.CheckDomain End"));
    // Only the prefix is compared because the millisecond count varies.
    EXPECT_TRUE(log.HasPrefix("CheckDomain ticks: "));
}

TEST_F(CheckerTest, PageScoreAboveSixTenthsIsPornography) {
    // 0.6 and 0.61 sit on either side of the strict threshold.
    for (double s : {0.6, 0.61}) {
        score = s;
        // A new checker is built for each score because the classifier is built by its loader
        // during Init.
        MDomainCheckerC checker;
        ASSERT_TRUE(checker.Init(setup));
        auto withText = Check(checker, "http://unknown.example/", "some page text");
        ASSERT_TRUE(withText.ok);
        EXPECT_EQ(withText.categories, s > 0.6 ? ctPorn : ctUnknown) << s;
        EXPECT_EQ(withText.colour, s > 0.6 ? kYellow : kGray) << s;
        auto noText = Check(checker, "http://unknown.example/");
        EXPECT_EQ(noText.categories, ctUnknown) << "empty page text is not scored";
        auto known = Check(checker, "http://safe.com/", "some page text");
        EXPECT_EQ(known.categories, ctSafe) << "known domains are not scored";
    }
}

TEST_F(CheckerTest, UsersOwnSettingsOverrideAndGoogleCannotTurnThemRed) {
    MapCaches caches;
    // mine.net is in the user's settings and safe.com is not. Both get a cached Google answer with
    // nonzero flags.
    caches.googleFlags["http://mine.net/"] = MDomainDataC::kGooglePhishing;
    caches.googleFlags["http://safe.com/"] = MDomainDataC::kGoogleMalware;
    // The default config leaves both USE_GOOGLE and USE_PHISHTANK on, which this test and the next
    // rely on.
    DefaultConfigSource config;
    MDomainCheckerC checker(&config, &caches);
    ASSERT_TRUE(checker.Init(setup));
    auto mine = Check(checker, "http://mine.net/");
    ASSERT_TRUE(mine.ok);
    // The user's ctAdvertising replaces the database's ctSafe.
    EXPECT_EQ(mine.categories, ctAdvertising);
    EXPECT_EQ(mine.colour, kYellow) << "a cached Google answer never turns the user's domain Red";
    EXPECT_TRUE(mine.result->inUserSettings);
    EXPECT_TRUE(mine.result->neverWarn);
    EXPECT_FALSE(mine.result->goThere);
    EXPECT_TRUE(mine.result->goByUser);
    EXPECT_TRUE(mine.result->colorByUser);
    // NEVER.ORG is not in the database; its neverWarn comes only from the user's settings.
    auto never = Check(checker, "http://never.org/");
    EXPECT_TRUE(never.result->neverWarn);
    EXPECT_TRUE(never.result->goThere) << "goThere is taken only when the user set it";

    auto safe = Check(checker, "http://safe.com/");
    EXPECT_EQ(safe.colour, kRed);
    // The Malware flags add ctAdware to the database's ctSafe while the colour turns Red.
    EXPECT_EQ(safe.categories, uint32_t(ctSafe | ctAdware));
    EXPECT_EQ(safe.result->googleFlags, MDomainDataC::kGoogleMalware);
    EXPECT_EQ(safe.result->source, MDomainDataC::kSourceGoogle);
}

TEST_F(CheckerTest, PhishTankAfterAnEmptyGoogleCache) {
    MapCaches caches;
    // The fields are, in order, inDatabase, valid, url and id.
    PhishTankAnswer hit{true, true, "http://unknown.example/login", "12345"};
    caches.phishTank["http://unknown.example/login"] = hit;
    // other.example is also a hit, but its Google entry below stops the step before PhishTank is
    // asked.
    caches.phishTank["http://other.example/"] = hit;
    caches.phishTank["http://invalid.example/"] = {true, false, "x", "1"};
    caches.googleFlags["http://other.example/"] = 0;  // an entry without flags ends the step
    DefaultConfigSource config;
    MDomainCheckerC checker(&config, &caches);
    ASSERT_TRUE(checker.Init(setup));
    // There is no Google entry for this URL, so the valid PhishTank hit turns it Red and marks it
    // as phishing.
    auto o = Check(checker, "http://unknown.example/login");
    EXPECT_EQ(o.colour, kRed);
    EXPECT_EQ(o.categories, ctPhishing);
    EXPECT_TRUE(o.result->phishTankHit);
    EXPECT_EQ(o.result->phishId, "12345");
    EXPECT_EQ(o.result->source, MDomainDataC::kSourcePhishTank);
    // The zero-flag Google entry ends the online step, so the PhishTank hit for this URL is never
    // used.
    EXPECT_EQ(Check(checker, "http://other.example/").colour, kGray);
    // inDatabase without valid is not a hit.
    EXPECT_EQ(Check(checker, "http://invalid.example/").colour, kGray);
    // The key is read on every check, so the same checker stops asking PhishTank at once.
    config.SetCfgBool("USE_PHISHTANK", false, true);
    EXPECT_EQ(Check(checker, "http://unknown.example/login").colour, kGray);
}

TEST_F(CheckerTest, InitFailsWithoutItsStores) {
    {
        LogCapture log;
        CheckerSetup empty = setup;
        // A folder with no domain files makes the index-only load fail, so Init stops at the
        // database.
        empty.dataFolder = root.path() / "empty";
        MDomainCheckerC checker;
        EXPECT_FALSE(checker.Init(empty));
        EXPECT_TRUE(log.Has("MDomainCheckerC.Init domainDatabase.Load failed"));
        EXPECT_FALSE(checker.Ready());
    }
    {
        LogCapture log;
        CheckerSetup noFilter = setup;
        // A loader that returns null fails Init, and each store has its own log line.
        noFilter.loadClassifier = [](const fs::path&) { return std::unique_ptr<IPageClassifier>(); };
        MDomainCheckerC checker;
        EXPECT_FALSE(checker.Init(noFilter));
        EXPECT_TRUE(log.Has("MDomainCheckerC.Init webFilter.Load failed"));
    }
    {
        LogCapture log;
        CheckerSetup noUser = setup;
        noUser.loadUserSettings = [](const fs::path&, const std::string&) { return std::unique_ptr<IUserSettingsStore>(); };
        MDomainCheckerC checker;
        EXPECT_FALSE(checker.Init(noUser));
        EXPECT_TRUE(log.Has("MDomainCheckerC.Init localDatabase.Load failed"));
    }
    {
        LogCapture log;
        BuiltInResources none;
        // Without the pseudo-TLD list the evaluator keeps only its generic rules. loadUserSettings
        // is cleared so that the missing list is the only deviation.
        none.Remove("PSEUDO_TLDS");
        CheckerSetup noTlds = setup;
        noTlds.resources = &none;
        noTlds.loadUserSettings = nullptr;
        MDomainCheckerC checker;
        ASSERT_TRUE(checker.Init(noTlds)) << "a missing pseudo-TLD list only weakens the extraction";
        EXPECT_TRUE(log.Has("MDomainCheckerC.Init urlEval.LoadFromResource failed"));
        // The generic rules still reduce a.b.phish.co.uk to PHISH.CO.UK.
        EXPECT_EQ(checker.ExtractDomain("http://a.b.phish.co.uk/"), "PHISH.CO.UK");
    }
}

TEST_F(CheckerTest, SwappedDatabaseIsUsedAndTheOldOneOutlivesItsChecks) {
    // With no user settings, only the database decides the rating of unknown.example.
    setup.loadUserSettings = nullptr;
    MDomainCheckerC checker;
    ASSERT_TRUE(checker.Init(setup));
    std::shared_ptr<const MDomainDatabaseC> old = checker.Database();
    // The later version gives unknown.example ctWarez, which rates Red.
    WriteDomainFiles(data / "domains", {{"unknown.example", ctWarez}}, "20240102");
    // Built without a mode argument and loaded with true, unlike the index-only database that Init
    // loads.
    auto fresh = std::make_shared<MDomainDatabaseC>(data / "domains");
    ASSERT_TRUE(fresh->Load(true));
    auto returned = checker.SwapDatabase(fresh);
    // SwapDatabase hands back the database it replaced.
    EXPECT_EQ(returned, old);
    EXPECT_EQ(Check(checker, "http://unknown.example/").colour, kRed);
    // The test still holds old, so old outlives the swap and still finds safe.com as its first
    // record, index 0.
    EXPECT_EQ(old->Find("safe.com"), 0) << "the old database stays usable while referenced";
}

TEST_F(CheckerTest, DataCheckMakesFoldersAndRestoresMissingFiles) {
    // A data folder that does not exist, under a parent that does.
    fs::path fresh = root.path() / "fresh" / "MRGData";
    // MakeFolder creates one level only, so the parent is made here.
    fs::create_directories(fresh.parent_path());
    DataCheckSetup check;
    check.dataFolder = fresh;
    check.resources = &resources;
    // There is no domains_000.dat and no unpackCabinet to restore one, yet both folders were made
    // first.
    EXPECT_FALSE(MRGDataCheck(check)) << "no database and no way to restore one";
    EXPECT_TRUE(fs::is_directory(fresh / "domains"));
    // The folder is created with mode 0755, so others have no write permission.
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::others_write, fs::perms::none);

    resources.Add("WFILTER", "classifier bytes");
    check.dataFolder = data;
    // A queued first download makes the check return false even though the database exists.
    check.firstDownloadQueued = true;
    EXPECT_FALSE(MRGDataCheck(check));
    check.firstDownloadQueued = false;
    LogCapture log;
    // The SetUp database is present, so only wfilter.dat is restored from the WFILTER resource.
    EXPECT_TRUE(MRGDataCheck(check));
    std::ifstream in(data / "wfilter.dat");
    std::string restored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(restored, "classifier bytes");
    EXPECT_TRUE(log.Has("Restoring file WFILTER from resources"));

    std::ofstream(data / "wfilter.dat") << "user's own";
    // The lower-case name is upper-cased before the lookup. Without force an existing file counts
    // as success and stays as it is.
    EXPECT_TRUE(RestoreFromResource(data / "wfilter.dat", "wfilter", false, resources));
    std::ifstream kept(data / "wfilter.dat");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "user's own") << "kept without force";
    // force removes the user's file and writes the resource bytes in its place.
    EXPECT_TRUE(RestoreFromResource(data / "wfilter.dat", "wfilter", true, resources));
    // A missing resource returns false before the target path is touched.
    EXPECT_FALSE(RestoreFromResource(data / "other.dat", "NOSUCH", false, resources));
    EXPECT_TRUE(log.Has("Resource not found NOSUCH"));

    // With the "DOMAINS" resource and the cabinet layer the first data file is restored.
    fs::remove_all(data / "domains");
    // With the DOMAINS resource and the unpack callback, the removed domains folder is recreated
    // and the cabinet is restored into it.
    resources.Add("DOMAINS", "cabinet bytes");
    // The callback accepts only the resource bytes and then writes a real database, so success
    // proves the cabinet came from DOMAINS.
    check.unpackCabinet = [](const fs::path& cab, const fs::path& folder) {
        std::ifstream c(cab);
        std::string bytes((std::istreambuf_iterator<char>(c)), {});
        if (bytes != "cabinet bytes") return false;
        WriteDomainFiles(folder, {{"restored.com", ctSafe}}, "20240103");
        return true;
    };
    EXPECT_TRUE(MRGDataCheck(check));
    EXPECT_TRUE(fs::exists(data / "domains" / "domains_000.dat"));
    EXPECT_FALSE(fs::exists(data / "domains" / "domains.cab")) << "the cabinet is deleted";
}

}  // namespace
