/*
 * Exercises MLocalCacheC through its three entry caches, each writing its own file (prefix g_, p_
 * or w_ plus the user name) in a temporary data folder, with a manual clock driving expiry and the
 * one-minute save interval. The cases cover a round trip through destruction and reload, case and
 * trailing-slash key matching, expiry on save, load and Get, first-wins duplicates, each cache's
 * save policy, reading an older WhoIs entry version, missing and unwritable files, and a set of
 * damaged files that must each leave an empty cache.
 */
#include "addon/engine/cache/local_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "addon/engine/base/engine_log_capture.h"
#include "addon/engine/cache/cache_entries.h"
#include "addon/engine/codec/crypt_stream.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace mrg;

class CacheTest : public ::testing::Test {
protected:
    nvtest::TempRoot root_;
    fs::path folder_ = root_.path() / "MRGData";
    TManualClock clock_;
    const std::string user_ = "S-1-5-21-1-2-3-1000";

    void SetUp() override { fs::create_directories(folder_); }

    // The text fields derive from the URL, so the reload test can check that each field survived.
    static std::unique_ptr<MGoogleC> Google(const std::string& url, uint16_t flags) {
        auto g = std::make_unique<MGoogleC>();
        g->key = url;
        g->flags = flags;
        g->matchedUrlPart = "part:" + url;
        g->matchedHashCode = "hash";
        g->dateOfDb = "2009-03-12";
        return g;
    }

    // The entry count a cache file says it holds (read with the codec, not the cache).
    static int CountInFile(const fs::path& file) {
        // Reads only the header, showing what the last save wrote without the cache's own load or
        // expiry filtering; -1 means the file could not be read.
        TCryptFileReader reader;
        uint16_t version = 0;
        uint32_t count = 0;
        if (!reader.Open(file) || !reader.ReadU16(version) || !reader.ReadU32(count)) return -1;
        return static_cast<int>(count);
    }
};

TEST_F(CacheTest, AllThreeCachesSaveAndReloadTheirAnswers) {
    {
        MGoogleCacheC google(folder_, user_, clock_);
        MPhisTankCacheC phish(folder_, user_, clock_);
        MWhoIsCacheC whois(folder_, user_, clock_);
        EXPECT_GE(google.AddAnswer(Google("http://bad.example/x", MGoogleC::kMalware | MGoogleC::kPhishing)), 0);
        auto p = std::make_unique<MPhishTankC>();
        p->key = "http://phish.example/login";
        p->phishId = "123456";
        p->inDatabase = true;
        p->valid = true;
        EXPECT_GE(phish.AddAnswer(std::move(p)), 0);
        auto w = std::make_unique<MWhoIsC>();
        w->key = "EXAMPLE.COM";
        w->ip = "192.0.2.7";
        for (size_t i = 0; i < MWhoIsC::kFieldCount; ++i) w->fields[i] = std::string("v_") + MWhoIsC::kFieldNames[i];
        EXPECT_GE(whois.AddAnswer(std::move(w)), 0);
    }  // freed: saved
    // Leaving the scope ran each destructor, whose SaveNow wrote the three files checked here.
    EXPECT_TRUE(fs::exists(folder_ / ("g_" + user_ + ".dat")));
    EXPECT_TRUE(fs::exists(folder_ / ("p_" + user_ + ".dat")));
    EXPECT_TRUE(fs::exists(folder_ / ("w_" + user_ + ".dat")));

    MGoogleCacheC google(folder_, user_, clock_);
    MPhisTankCacheC phish(folder_, user_, clock_);
    MWhoIsCacheC whois(folder_, user_, clock_);
    auto g = google.GetAnswer("http://bad.example/x");
    ASSERT_NE(g, nullptr);
    // The test expects kMalware | kPhishing to read back as 3.
    EXPECT_EQ(g->flags, 3);
    EXPECT_EQ(g->matchedUrlPart, "part:http://bad.example/x");
    EXPECT_EQ(g->matchedHashCode, "hash");
    EXPECT_EQ(g->dateOfDb, "2009-03-12");
    EXPECT_TRUE(g->IsHit());
    // The clock has not moved since the add, so the stored expiry must equal now plus the
    // 30-minute lifetime.
    EXPECT_NEAR(g->expiry, clock_.Now() + 30 * kOneMinute, 1e-9);
    auto p = phish.GetAnswer("http://phish.example/login");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->phishId, "123456");
    EXPECT_TRUE(p->inDatabase);
    EXPECT_FALSE(p->verified);
    EXPECT_TRUE(p->valid);
    EXPECT_TRUE(p->IsHit());
    auto w = whois.GetAnswer("example.com");  // keys compare without case
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ip, "192.0.2.7");
    EXPECT_EQ(*w->Field("r_3mo"), "v_r_3mo");
    EXPECT_EQ(*w->Field("l_isp"), "v_l_isp");
    // 2 is the version a new WhoIs entry writes, unlike the version-1 test below.
    EXPECT_EQ(w->storedVersion, 2);
    EXPECT_TRUE(w->loaded);
}

TEST_F(CacheTest, PhishTankAnswerInDatabaseButNotValidIsNoHit) {
    MPhisTankCacheC phish(folder_, user_, clock_);
    auto p = std::make_unique<MPhishTankC>();
    p->key = "http://x.example/";
    p->inDatabase = true;
    p->valid = false;
    ASSERT_GE(phish.AddAnswer(std::move(p)), 0);
    auto got = phish.GetAnswer("http://x.example");  // stored without the trailing "/"
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->key, "http://x.example");
    EXPECT_FALSE(got->IsHit());
}

TEST_F(CacheTest, AnAnswerPastItsLifetimeIsNotSavedAndGoneAfterLoad) {
    MGoogleCacheC google(folder_, user_, clock_);
    ASSERT_GE(google.AddAnswer(Google("http://old.example/", 1)), 0);
    clock_.AdvanceMinutes(29);
    ASSERT_GE(google.AddAnswer(Google("http://young.example/", 1)), 0);
    // Worked times: old expires at minute 30, young at 59, so at minute 31 only young is live and
    // the save writes one entry.
    clock_.AdvanceMinutes(2);  // the first is now 31 minutes old
    ASSERT_TRUE(google.SaveNow());
    EXPECT_EQ(CountInFile(google.FileName()), 1);
    ASSERT_TRUE(google.Load(google.FileName()));
    EXPECT_EQ(google.IndexOf("http://old.example"), -1);
    EXPECT_GE(google.IndexOf("http://young.example"), 0);
}

TEST_F(CacheTest, GetDeletesAnExpiredEntryThatEntryStillShows) {
    MGoogleCacheC google(folder_, user_, clock_);
    ASSERT_GE(google.AddAnswer(Google("http://a.example", 1)), 0);
    clock_.AdvanceMinutes(31);
    // A trailing slash on the lookup still matches, and IndexOf does no expiry test, so the
    // 31-minute-old entry is found.
    int index = google.IndexOf("http://a.example/");
    ASSERT_GE(index, 0);
    auto seen = google.Entry(index);  // no expiry test
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(google.Get("http://a.example"), nullptr);
    EXPECT_EQ(google.IndexOf("http://a.example"), -1);
    // The shared_ptr from Entry keeps the object alive after Get erased it from the cache.
    EXPECT_EQ(seen->key, "http://a.example");  // the caller's copy stays valid
}

TEST_F(CacheTest, ASecondAnswerForACachedKeyKeepsTheFirst) {
    MGoogleCacheC google(folder_, user_, clock_);
    int first = google.AddAnswer(Google("http://k.example", 1));
    // Upper case and a trailing slash fold to the same key, so the second add returns the first
    // entry's index and flags stay 1.
    int second = google.AddAnswer(Google("HTTP://K.EXAMPLE/", 2));
    EXPECT_EQ(first, second);
    EXPECT_EQ(google.Count(), 1);
    EXPECT_EQ(google.GetAnswer("http://k.example")->flags, 1);
}

TEST_F(CacheTest, SavesFollowEachCachesPolicy) {
    MGoogleCacheC google(folder_, user_, clock_);
    ASSERT_GE(google.AddAnswer(Google("http://1.example", 1)), 0);  // first add: a save is due
    EXPECT_EQ(CountInFile(google.FileName()), 1);
    clock_.AdvanceMilliseconds(30000);
    ASSERT_GE(google.AddAnswer(Google("http://2.example", 1)), 0);  // within the minute: no save
    EXPECT_EQ(CountInFile(google.FileName()), 1);
    clock_.AdvanceMilliseconds(31000);
    ASSERT_GE(google.AddAnswer(Google("http://3.example", 1)), 0);  // 61 s after the save
    // Worked times: saved at 0, none at 30 s (30000 is not above 60000), saved at 61 s (61000 is),
    // writing all three entries.
    EXPECT_EQ(CountInFile(google.FileName()), 3);

    MWhoIsCacheC whois(folder_, user_, clock_);
    for (int i = 0; i < 3; ++i) {
        auto w = std::make_unique<MWhoIsC>();
        w->key = "d" + std::to_string(i) + ".example";
        ASSERT_GE(whois.AddAnswer(std::move(w)), 0);
        EXPECT_EQ(CountInFile(whois.FileName()), i + 1);  // saved after every add
    }
}

TEST_F(CacheTest, WhoIsEntryOfVersionOneReadsWithoutItsNewerFields) {
    {
        MWhoIsCacheC whois(folder_, user_, clock_);
        auto w = std::make_unique<MWhoIsC>();
        // Forcing item version 1 makes the entry save in the older layout, without the newer
        // fields.
        w->itemVersion = 1;
        w->key = "old.example";
        for (size_t i = 0; i < MWhoIsC::kFieldCount; ++i) w->fields[i] = MWhoIsC::kFieldNames[i];
        ASSERT_GE(whois.AddAnswer(std::move(w)), 0);
    }
    MWhoIsCacheC whois(folder_, user_, clock_);
    auto w = whois.GetAnswer("old.example");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->storedVersion, 1);
    // Fields that the version-1 layout lacks read back empty; the others keep the field-name
    // values written above.
    for (const char* absent : {"l_isp", "d_ad2", "r_tod", "r_wek"}) EXPECT_EQ(*w->Field(absent), "") << absent;
    for (const char* kept : {"l_cty", "d_ad1", "d_exp", "r_3mo"}) EXPECT_EQ(*w->Field(kept), kept);
}

TEST_F(CacheTest, AMissingFileIsAnEmptyCache) {
    MGoogleCacheC google(folder_, user_, clock_);
    EXPECT_EQ(google.Count(), 0);
    // A missing file loads as empty with success, unlike a damaged one.
    EXPECT_TRUE(google.Load(folder_ / "absent.dat"));
}

TEST_F(CacheTest, AFileThatCannotBeWrittenLeavesTheOldOne) {
    MGoogleCacheC google(folder_, user_, clock_);
    ASSERT_GE(google.AddAnswer(Google("http://1.example", 1)), 0);
    mrgtest::LogCapture log;
    // Open fails because the parent folder does not exist, so nothing is written and a log line
    // names Save.
    EXPECT_FALSE(google.Save(folder_ / "no-such-folder" / "g.dat"));
    EXPECT_TRUE(log.Has("MLocalCacheC.Save")) << log.All();
    // The cache's own file still holds the one entry saved by the first add.
    EXPECT_EQ(CountInFile(google.FileName()), 1);
}

// Damaged files: every one is logged and leaves an empty cache.
TEST_F(CacheTest, DamagedFilesGiveAnEmptyCacheAndALogLine) {
    // A valid two-entry file whose bytes the first three cases cut or corrupt.
    fs::path good = folder_ / "good.dat";
    {
        MGoogleCacheC google(folder_, user_, clock_);
        google.AddAnswer(Google("http://1.example", 1));
        google.AddAnswer(Google("http://2.example", 2));
        ASSERT_TRUE(google.Save(good));
    }
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 20u);

    // Writes a file through the codec from raw values.
    auto encoded = [&](auto&& fill) {
        fs::path f = folder_ / "made.dat";
        TCryptFileWriter w;
        EXPECT_TRUE(w.Open(f));
        fill(w);
        EXPECT_TRUE(w.Close());
        std::ifstream made(f, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(made)), std::istreambuf_iterator<char>());
    };
    // Raw writers let a case put a wrong version or count into an otherwise well-encoded file.
    auto header = [&](TCryptFileWriter& w, uint16_t version, uint32_t count) {
        w.WriteU16(version);
        w.WriteU32(count);
    };
    auto entry = [&](TCryptFileWriter& w, uint16_t itemVersion, double expiry) {
        w.WriteU16(itemVersion);
        w.WriteString("http://e.example");
        w.WriteDouble(expiry);
        uint8_t flags[2] = {1, 0};
        w.Write(flags, 2);
        w.WriteString("a");
        w.WriteString("b");
        w.WriteString("c");
    };
    // One unit past now keeps the crafted entries live, so expiry cannot be why they are dropped.
    const double live = clock_.Now() + 1;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not zlib", std::string("this is not a cache file at all")},
        {"cut short", bytes.substr(0, bytes.size() / 2)},
        {"bit flipped", [&] { std::string b = bytes; b[b.size() / 2] ^= 0x55; return b; }()},
        {"format version 2", encoded([&](TCryptFileWriter& w) { header(w, 2, 0); })},
        {"count above the entries", encoded([&](TCryptFileWriter& w) { header(w, 1, 3); entry(w, 1, live); })},
        {"data after the entries", encoded([&](TCryptFileWriter& w) { header(w, 1, 1); entry(w, 1, live); entry(w, 1, live); })},
        {"unknown item version", encoded([&](TCryptFileWriter& w) { header(w, 1, 1); entry(w, 7, live); })},
        {"expiry not a number", encoded([&](TCryptFileWriter& w) { header(w, 1, 1); entry(w, 1, std::nan("")); })},
        {"huge string length", encoded([&](TCryptFileWriter& w) { header(w, 1, 1); w.WriteU16(1); w.WriteU32(0x7FFFFFF0); })},
    };
    // Each case overwrites the Google cache's own file so the constructor's load meets it. Count 3
    // with one entry fails on the missing second entry, count 1 with two entries on the trailing
    // bytes, and the NaN expiry on the finite check.
    for (const auto& c : cases) {
        fs::path file = folder_ / ("g_" + user_ + ".dat");
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        mrgtest::LogCapture log;
        MGoogleCacheC google(folder_, user_, clock_);
        EXPECT_EQ(google.Count(), 0) << c.name;
        EXPECT_TRUE(log.Has("MLocalCacheC.Load damaged cache file")) << c.name << "\n" << log.All();
        EXPECT_FALSE(google.Load(file)) << c.name;
    }
}

}  // namespace
