/*
 * Tests the page classifier. Scoring runs on small hand-made statistics whose expected scores can
 * be worked out by hand; the tests then cover learning, the file layout byte by byte, refusal of
 * damaged or missing files, the trainer's output, and the shipped classifier on real texts.
 * SmallFilter builds the common statistics through SetStatistics. Word hashes each text with
 * Hash32Lower, the hash the tests also pass to Find. The damaged-file cases start from SaveToBytes
 * output and overwrite single fields at known offsets, so each case breaks exactly one rule of the
 * reader.
 */
#include "addon/engine/classifier/web_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "addon/engine/base/engine_log.h"
#include "addon/engine/base/engine_log_capture.h"
#include "common/defs/hash32.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using mrg::TWebFilter;
using mrg::TWordInfo;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Collects the engine's log lines while alive.
using mrgtest::LogCapture;

// The hash depends on the lower-cased text, so an entry matches its word in any letter case, as
// the mixed-case scoring case shows.
TWordInfo Word(std::string_view text, uint32_t c0, uint32_t c1) {
    return {std::string(text), nv::Hash32Lower(text), c0, c1};
}

// Ten pages per class. "aaaa": only class 1, nine times: f = (9 * 1 + 0.5) / 10 = 0.95.
// "bbbb": only class 0, nine times: f = 0.5 / 10 = 0.05. "cccc": once in each: f = 0.5.
// "dddd": only class 0, four times: f = 0.5 / 5 = 0.1.
TWebFilter SmallFilter(std::vector<TWordInfo> extra = {}) {
    // The two non-ASCII entries differ only in their last letter. The shorter one has three
    // letters in six bytes, so the scanner, which counts characters, never looks it up.
    std::vector<TWordInfo> words = {Word("aaaa", 0, 9), Word("bbbb", 9, 0), Word("cccc", 1, 1),
                                    Word("dddd", 4, 0), Word("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 0, 9),
                                    Word("\xC3\xA4\xC3\xB6\xC3\xBC", 0, 9)};
    words.insert(words.end(), extra.begin(), extra.end());
    TWebFilter f;
    f.SetStatistics(10, 10, std::move(words));
    return f;
}

// Worked case "aaaa bbbb": both words are kept with weight 0.45. prodNot and prod are both 0.05 *
// 0.95, so P equals Q, S is 0 and the score is 0.5. "cccc" has weight 0 and is dropped, and a text
// with no kept word scores 0.
TEST(WebFilterScore, CombinesTheDecisiveWordsOfTheText) {
    TWebFilter f = SmallFilter();
    struct Case {
        const char* text;
        double score;
    } cases[] = {
        {"aaaa", 0.95},                  // one word: the score is its f
        {"bbbb", 0.05},
        {"aaaa bbbb", 0.5},              // opposite words of equal weight cancel
        {"AAAA, aaaa; Aaaa bbbb", 0.5},  // an entry counts once per text, in any case
        {"aaaa7bbbb", 0.5},              // digits separate words
        {"aaaa*bbbb", 0.0},              // '*' is a word character: one unknown word
        {"cccc aaaa", 0.95},             // f = 0.5 is not decisive
        {"the cat sat on a mat 1234", 0.0},  // only short or unknown words: 0, not 0.5
        {"", 0.0},
        {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F", 0.95},  // upper-case umlauts find the lower-case entry
        {"\xC3\x84\xC3\x96\xC3\x9C", 0.0},           // three letters in six bytes: too short
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(f.Check(c.text), c.score, 1e-9) << '"' << c.text << '"';
    }
}

TEST(WebFilterScore, TakesOnlyTheThirtyMostDecisiveWords) {
    // Thirty class-1 words of f = 0.95 outweigh "dddd" (f = 0.1, weight 0.4) and push it out;
    // with twenty-nine it is among the thirty and pulls the score down.
    std::vector<TWordInfo> extra;
    std::string thirty, twentyNine;
    // Names are "spam" plus two letters; for example, i = 27 gives "spambb". All thirty are
    // distinct entries, long enough to count.
    for (int i = 0; i < 30; ++i) {
        std::string w = "spam" + std::string(1, static_cast<char>('a' + i % 26)) +
                         std::string(1, static_cast<char>('a' + i / 26));
        extra.push_back(Word(w, 0, 9));
        thirty += w + " ";
        if (i < 29) twentyNine += w + " ";
    }
    TWebFilter f = SmallFilter(extra);
    // Every spam word has weight 0.45 against dddd's 0.4, so dddd falls to place 31. With thirty
    // words of f = 0.95, P = 0.95 and Q = 0.05, giving S = 0.9 and a score of 0.95.
    EXPECT_NEAR(f.Check("dddd " + thirty), 0.95, 1e-9);
    // Here dddd takes the thirtieth place, and its f = 0.1 enters both geometric means.
    double withHam = f.Check("dddd " + twentyNine);
    EXPECT_LT(withHam, 0.95 - 1e-3);
    EXPECT_GT(withHam, 0.5);
}

TEST(WebFilterScore, ScoreOfExactlyTheBoundIsNotPornography) {
    // The bound is exclusive: a score of exactly 0.6 is not pornography, and anything above it is.
    EXPECT_FALSE(mrg::IsPornScore(0.6));
    EXPECT_TRUE(mrg::IsPornScore(0.6000001));
    EXPECT_FALSE(mrg::IsPornScore(0.0));
    // T0 = 50, T1 = 10, c0 = 3, c1 = 1: r0 = 0.06, r1 = 0.1, p = 0.625, n = 4, f = 0.6.
    TWebFilter f;
    f.SetStatistics(50, 10, {Word("edge", 3, 1)});
    // A single kept word makes m = 1, so P = f and Q = 1 - f, and the score equals f exactly.
    double score = f.Check("edge");
    EXPECT_NEAR(score, 0.6, 1e-12);
}

// For "aaaa", S = (0.95 - 0.05) / (0.95 + 0.05) = 0.9, which the middle line prints with four
// decimals.
TEST(WebFilterScore, LogsBeginScoreAndEnd) {
    TWebFilter f = SmallFilter();
    LogCapture log;
    f.Check("aaaa");
    EXPECT_TRUE(log.Has("TWebfilter.Check.Begin")) << log.All();
    EXPECT_TRUE(log.Has("All score: 0.9000")) << log.All();  // S, not the score
    EXPECT_TRUE(log.Has("TWebfilter.Check.End ")) << log.All();
}

// Check is const and keeps its scratch state in locals, so all threads score through one
// classifier. Each thread counts its mismatches in its own slot, so no locking is needed for the
// counts.
TEST(WebFilterScore, ManyThreadsScoreAtOnce) {
    TWebFilter f = SmallFilter();
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if (std::abs(f.Check("aaaa") - 0.95) > 1e-9 || std::abs(f.Check("aaaa bbbb") - 0.5) > 1e-9) {
                    ++wrong[t];
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(WebFilterScore, LearnCountsWordsAndPages) {
    TWebFilter f;
    // Learning bumps a word once per occurrence, unlike scoring, which counts an entry once per
    // text. So "videos" ends with count1 = 2.
    f.Check("free videos videos", 1, true);
    f.Check("kernel modules", 0, true);
    EXPECT_EQ(f.PageCount(0), 1u);
    EXPECT_EQ(f.PageCount(1), 1u);
    const TWordInfo* videos = f.Find(nv::Hash32Lower("videos"));
    ASSERT_NE(videos, nullptr);
    EXPECT_EQ(videos->count1, 2u);
    EXPECT_EQ(videos->count0, 0u);
    EXPECT_EQ(f.Find(nv::Hash32Lower("free")), f.Find(nv::Hash32Lower("FREE")));
    // After one page per class, videos has c1 = 2: r1 = min(1, 2/1) = 1, r0 = 0, p = 1 and n = 2,
    // so f = 2.5 / 3 ≈ 0.83.
    EXPECT_GT(f.Check("videos"), 0.6);
    // kernel has c0 = 1: r0 = 1, r1 = 0, p = 0 and n = 1, so f = 0.5 / 2 = 0.25.
    EXPECT_LT(f.Check("kernel"), 0.4);
}

class WebFilterFile : public ::testing::Test {
protected:
    nvtest::TempRoot root_;
    fs::path file_ = root_.path() / "wfilter.dat";
};

TEST_F(WebFilterFile, SavedStatisticsLoadBackInTheFileLayout) {
    TWebFilter f;
    // alpha and ALPHA hash alike, so SetStatistics merges them into c0 = 2, c1 = 3. That leaves
    // two entries of 12 bytes each.
    f.SetStatistics(7, 3, {Word("zeta", 5, 0), Word("alpha", 1, 2), Word("ALPHA", 1, 1)});
    ASSERT_TRUE(f.Save(file_));
    std::string bytes = ReadAll(file_);
    // magic, "ddd", version 1, "ddd", version 1, length, 7, 3, two words of 12 bytes.
    ASSERT_EQ(bytes.size(), 4u + 7 + 2 + 7 + 2 + 4 + 12 + 24);
    // The magic is stored low byte first.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x52\x9A\x02\x00", 4));
    EXPECT_EQ(bytes.substr(4, 7), std::string("\x03\x00\x00\x00" "ddd", 7));
    EXPECT_EQ(bytes.substr(22, 4), std::string("\x24\x00\x00\x00", 4));  // 36 bytes follow

    TWebFilter g;
    ASSERT_TRUE(g.Load(file_));
    EXPECT_EQ(g.PageCount(0), 7u);
    EXPECT_EQ(g.PageCount(1), 3u);
    ASSERT_EQ(g.WordCount(), 2u);  // the two spellings of alpha are one word
    const TWordInfo* alpha = g.Find(nv::Hash32Lower("alpha"));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->count0, 2u);
    EXPECT_EQ(alpha->count1, 3u);
    // The file holds only hashes and counts, so a loaded entry has no text.
    EXPECT_TRUE(alpha->text.empty());
    // Equal hashes and counts give the same arithmetic, so the two scores are compared exactly.
    EXPECT_EQ(g.Check("zeta alpha"), f.Check("zeta alpha"));
}

TEST_F(WebFilterFile, DamagedFilesAreRefusedWithTheirLogLine) {
    TWebFilter good;
    good.SetStatistics(7, 3, {Word("zeta", 5, 0), Word("alpha", 1, 2)});
    const std::string base = good.SaveToBytes();
    // Overwrites four bytes, low byte first, at an offset in a copy of the file.
    auto put32 = [](std::string s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    // In the layout above, the segment length sits at 22. The page totals follow at 26 and 30, the
    // word count at 34, and the first word's hash at 38.
    const size_t lengthAt = 22, countAt = 34, firstWordAt = 38;
    // A length of 40 with four extra bytes puts the segment's end four bytes past the last word,
    // so EndSegment fails. A length of 30 ends the segment inside the second word, so reading that
    // word fails.
    struct Case {
        const char* name;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"empty", "", "ERROR - MDataSourceC.BadFileHeader("},
        {"wrong magic", put32(base, 0, 0x00029A53), "ERROR - MDataSourceC.BadFileHeader("},
        {"cut in the words", base.substr(0, base.size() - 5),
         "ERROR MDataSourceC.Read - Reading beyond end of file ?"},
        {"cut in the header", base.substr(0, 9), "ERROR MDataSourceC.Read - Reading beyond end of file ?"},
        {"segment not closed", put32(base, lengthAt, static_cast<uint32_t>(-123)),
         "Bad segment size - segment not closed"},
        {"segment longer than its words", put32(base + "xxxx", lengthAt, 40), "ERROR - Datasource bad end"},
        {"segment shorter than its words", put32(base, lengthAt, 30), "ERROR - reading beyond segment"},
        {"word count too big", put32(base, countAt, 0x7FFFFFFF), "ERROR - reading beyond segment"},
        {"name too long", put32(base, 4, 70000), "MDataSourceC.ReadStr - too long 70000"},
        {"words out of order", put32(base, firstWordAt, 0xFFFFFFFF), "not sorted"},
    };
    for (const auto& c : cases) {
        WriteAll(file_, c.bytes);
        // Starting from loaded statistics shows that a refused file leaves them as they were.
        // LoadFromBytes assigns its members only after every check has passed.
        TWebFilter f = SmallFilter();
        LogCapture log;
        EXPECT_FALSE(f.Load(file_)) << c.name;
        EXPECT_TRUE(log.Has(c.line)) << c.name << ":\n" << log.All();
        // The classifier keeps what it had.
        EXPECT_EQ(f.WordCount(), SmallFilter().WordCount()) << c.name;
        EXPECT_NEAR(f.Check("aaaa"), 0.95, 1e-9) << c.name;
    }
}

TEST_F(WebFilterFile, MissingFileIsRefused) {
    TWebFilter f;
    LogCapture log;
    EXPECT_FALSE(f.Load(root_.path() / "absent.dat"));
    EXPECT_TRUE(log.Has("TWebFilter.Load cannot open")) << log.All();
}

TEST_F(WebFilterFile, TrainerOutputReadsBack) {
    fs::path trainer = nvtest::BuildBinDir() / "wfilter-train";
    ASSERT_TRUE(fs::exists(trainer)) << "build the wfilter-train target first: " << trainer;
    fs::path ham = root_.path() / "ham.txt", spam = root_.path() / "spam.txt";
    // Three ordinary pages, two pornography pages (pages are separated by form feeds).
    WriteAll(ham, "kernel modules load\fkernel drivers\fprinter drivers and queues");
    WriteAll(spam, "hardcore videos videos\fnude videos");
    std::string cmd = trainer.string() + " --common-share 1 --class0 " + ham.string() +
                      " --class1 " + spam.string() + " -o " + file_.string() + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    TWebFilter f;
    ASSERT_TRUE(f.Load(file_));
    EXPECT_EQ(f.PageCount(0), 3u);
    EXPECT_EQ(f.PageCount(1), 2u);
    // kernel modules load drivers printer queues hardcore videos nude ("and" is too short)
    EXPECT_EQ(f.WordCount(), 9u);
    const TWordInfo* videos = f.Find(nv::Hash32Lower("videos"));
    ASSERT_NE(videos, nullptr);
    // videos appears three times across the two spam pages, and the trainer's count agrees with a
    // per-occurrence count.
    EXPECT_EQ(videos->count1, 3u);
    const TWordInfo* drivers = f.Find(nv::Hash32Lower("drivers"));
    ASSERT_NE(drivers, nullptr);
    // drivers appears once on each of two ordinary pages.
    EXPECT_EQ(drivers->count0, 2u);
    EXPECT_TRUE(mrg::IsPornScore(f.Check("nude videos")));
    EXPECT_FALSE(mrg::IsPornScore(f.Check("printer drivers")));

    std::string help = trainer.string() + " --help > /dev/null";
    EXPECT_EQ(std::system(help.c_str()), 0);
}

// The shipped classifier on real texts.
class ShippedWebFilter : public ::testing::Test {
protected:
    // Every test here needs the shipped file, so a load failure stops the test in SetUp.
    void SetUp() override { ASSERT_TRUE(filter_.Load(NV_WFILTER_DAT)) << NV_WFILTER_DAT; }
    double Score(const fs::path& file) {
        EXPECT_TRUE(fs::exists(file)) << "missing sample text " << file;
        return filter_.Check(ReadAll(file));
    }
    TWebFilter filter_;
};

TEST_F(ShippedWebFilter, HasTheTrainedTotals) {
    EXPECT_EQ(filter_.PageCount(0), 1187u);
    EXPECT_EQ(filter_.PageCount(1), 537u);
    EXPECT_EQ(filter_.WordCount(), 18973u);
}

TEST_F(ShippedWebFilter, AdultPageIsAboveTheBound) {
    double s = Score(fs::path(NV_WFILTER_SAMPLES) / "adult_page.txt");
    EXPECT_TRUE(mrg::IsPornScore(s)) << s;
}

TEST_F(ShippedWebFilter, OrdinaryTextsAreBelowTheBound) {
    // Texts the classifier was not trained on: a news page and the licence texts that every
    // Debian system carries.
    for (fs::path file : {fs::path(NV_WFILTER_SAMPLES) / "news_page.txt",
                          fs::path("/usr/share/common-licenses/GPL-3"),
                          fs::path("/usr/share/common-licenses/Apache-2.0")}) {
        double s = Score(file);
        EXPECT_FALSE(mrg::IsPornScore(s)) << file << " " << s;
        // The 0.3 limit asks for a clear margin below the 0.6 bound, not just a pass.
        EXPECT_LT(s, 0.3) << file;
    }
}

}  // namespace
