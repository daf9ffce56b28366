// The local domain database on real data files and index files: lookups, hash collisions,
// corrections, the version text, the index round trip and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <unordered_map>

#include "addon/engine/base/engine_log.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/database/domain_database.h"
#include "addon/engine/database/domain_file_writer.h"
#include "common/defs/hash32.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;
using namespace mrg;

namespace {

// Collects every log line sent while it lives, through SetLogTap, so tests can check exact
// messages; the destructor installs an empty tap.
class LogCapture {
public:
    LogCapture() {
        SetLogTap([this](LogLevel, std::string_view text) { lines_.emplace_back(text); });
    }
    ~LogCapture() { SetLogTap({}); }
    bool Has(std::string_view line) const {
        for (const auto& l : lines_) {
            if (l == line) return true;
        }
        return false;
    }
    // rfind at position 0 matches only at the start of the line.
    bool HasPrefix(std::string_view prefix) const {
        for (const auto& l : lines_) {
            if (l.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    // All joins the lines for failure messages.
    std::string All() const {
        std::string s;
        for (const auto& l : lines_) s += l + "\n";
        return s;
    }

private:
    std::vector<std::string> lines_;
};

// Names are stem0.com, stem1.com and so on; masks cycle through bits 0 to 10, so i = 13 gives
// 0x0004.
std::vector<DomainListEntry> MakeDomains(size_t n, const std::string& stem = "site") {
    std::vector<DomainListEntry> v;
    for (size_t i = 0; i < n; ++i) v.push_back({stem + std::to_string(i) + ".com", static_cast<uint16_t>(1u << (i % 11))});
    return v;
}

void WriteBytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DatabaseTest : public ::testing::Test {
protected:
    nvtest::TempRoot root;
    // A fresh temp root for each test, with the data folder layout MRGData/domains under it.
    fs::path Domains() const { return root.path() / "MRGData" / "domains"; }
    // Writes one data file with a chosen number, first id and build, bypassing WriteDomainFiles.
    // This lets tests make short files, odd ids or differing builds.
    void WriteFile(int number, const std::vector<DomainListEntry>& entries, long long firstId, const std::string& build) {
        fs::create_directories(Domains());
        EncodeEngineFile(Domains() / MDomainDatabaseC::DataFileName(number),
                         DomainFileXml(entries.data(), entries.size(), firstId, build));
    }
};

TEST_F(DatabaseTest, FindsEveryDomainOfSeveralFilesByNumber) {
    auto domains = MakeDomains(30000);
    // 30000 domains fill exactly the three files 000 to 002.
    ASSERT_EQ(WriteDomainFiles(Domains(), domains, "20240101"), 3);
    LogCapture log;
    MDomainDatabaseC db(Domains());
    ASSERT_TRUE(db.Load(false)) << log.All();
    EXPECT_TRUE(log.Has("MDomainDatabaseC.Load Begin"));
    // Loading stops at the first missing numbered file, logged with its full path.
    EXPECT_TRUE(log.Has("MDomainDatabaseC.Load file not found file=" + (Domains() / "domains_003.dat").string()));
    // The default index-only mode frees the name entries after loading.
    EXPECT_TRUE(log.Has("MDomainDatabaseC.Load Free DomainList"));
    EXPECT_TRUE(fs::exists(Domains() / "index.dat"));
    ASSERT_EQ(db.Count(), 30000u);
    // Every 97th domain covers all three files without 30000 lookups.
    for (size_t i = 0; i < domains.size(); i += 97) {
        int32_t rec = db.Find(domains[i].name);
        EXPECT_EQ(rec, static_cast<int32_t>(i)) << "the number is 10000 x file + position";
        EXPECT_EQ(db.Categories(rec), domains[i].categories);
    }
    // Upper-case input finds the lower-case entry.
    EXPECT_EQ(db.Find("SITE12345.COM"), 12345) << "lookups ignore case";
    EXPECT_EQ(db.Find("nosuch.com"), -1);
    EXPECT_EQ(db.Find(""), -1);
    // -1 and Count() are the two boundaries just outside the records; both give mask 0.
    EXPECT_EQ(db.Categories(-1), 0);
    EXPECT_EQ(db.Categories(30000), 0);
}

TEST_F(DatabaseTest, FindOfAPrefixAndANameIsFindOfTheJoinedName) {
    const std::string longLabel(300, 'x');  // past the in-place buffer of the fast path
    std::vector<DomainListEntry> domains = {{"www.plain.com", 0x0001},
                                            {"www.b\xc3\xbc" "cher.de", 0x0008},
                                            {"www." + longLabel + ".com", 0x0080},
                                            {"www.", 0x0004}};
    auto filler = MakeDomains(40, "fill");
    domains.insert(domains.end(), filler.begin(), filler.end());
    WriteFile(0, domains, 0, "20240101");
    for (auto mode : {MDomainDatabaseC::Mode::IndexOnly, MDomainDatabaseC::Mode::Full}) {
        for (bool fromIndex : {false, true}) {  // first load builds index.dat, the second reads it
            if (!fromIndex) fs::remove(Domains() / "index.dat");
            MDomainDatabaseC db(Domains(), mode);
            ASSERT_TRUE(db.Load(false));
            // Expected true on both passes, also on the first one, which built index.dat from the
            // data file.
            ASSERT_EQ(db.LoadedFromIndex(), true);
            struct Case {
                std::string prefix, name;
                int32_t record;
            } cases[] = {{"WWW.", "PLAIN.COM", 0},
                         {"www.", "plain.com", 0},
                         {"WWW.", "B\xc3\x9c" "CHER.DE", 1},
                         {"WWW.", longLabel + ".COM", 2},
                         {"WWW.", "", 3},
                         {"", "WWW.PLAIN.COM", 0},
                         {"WWW.", "WWW.PLAIN.COM", -1},
                         {"WWW.", "FILL7.COM", -1},
                         {"", "FILL7.COM", 11}};
            for (const auto& c : cases) {
                EXPECT_EQ(db.Find(c.prefix, c.name), c.record) << c.prefix << c.name;
                EXPECT_EQ(db.Find(c.prefix + c.name), c.record) << c.prefix << c.name;
            }
        }
    }
}

// A file with fewer than kDomainsPerFile domains is taken as the last one, so file 1 is never read
// although present.
TEST_F(DatabaseTest, AShortFileEndsLoading) {
    WriteFile(0, MakeDomains(5), 0, "20240101");
    WriteFile(1, MakeDomains(5, "late"), 10000, "20240101");  // never reached: file 0 was short
    MDomainDatabaseC db(Domains());
    ASSERT_TRUE(db.Load(false));
    EXPECT_EQ(db.Count(), 5u);
    EXPECT_EQ(db.Find("late0.com"), -1);
}

// Two names whose Hash32 collides, found by searching (deterministic).
std::pair<std::string, std::string> CollidingNames() {
    // Tries c0.com, c1.com and so on until two names share Hash32; the result is the same on each
    // run.
    std::unordered_map<uint32_t, std::string> seen;
    for (int i = 0;; ++i) {
        std::string name = "c" + std::to_string(i) + ".com";
        auto [it, added] = seen.emplace(nv::Hash32(name), name);
        if (!added) return {it->second, name};
    }
}

TEST_F(DatabaseTest, AHash1CollisionIsResolvedByHash2) {
    auto [a, b] = CollidingNames();
    // The collision must carry over to DomainHashes, which hashes the normalized name, while hash2
    // still differs.
    ASSERT_EQ(DomainHashes(a).first, DomainHashes(b).first);
    ASSERT_NE(DomainHashes(a).second, DomainHashes(b).second);
    auto domains = MakeDomains(300);
    // The colliding pair lands at record numbers 300 and 301 of file 0.
    domains.push_back({a, 0x0080});
    domains.push_back({b, 0x0001});
    WriteDomainFiles(Domains(), domains, "20240101");
    for (auto mode : {MDomainDatabaseC::Mode::IndexOnly, MDomainDatabaseC::Mode::Full}) {
        for (int pass = 0; pass < 2; ++pass) {  // from the data files, then from index.dat
            if (pass == 0) fs::remove(Domains() / "index.dat");
            MDomainDatabaseC db(Domains(), mode);
            ASSERT_TRUE(db.Load(false));
            EXPECT_EQ(db.LoadedFromIndex(), true);
            int32_t ra = db.Find(a), rb = db.Find(b);
            EXPECT_EQ(ra, 300);
            EXPECT_EQ(rb, 301);
            EXPECT_EQ(db.Categories(ra), 0x0080);
            EXPECT_EQ(db.Categories(rb), 0x0001);
        }
    }
}

// Forty records of one hash1 fill one bucket beyond what a lookup reads in turn: the
// search then goes by halves and still tells them apart by hash2.
TEST_F(DatabaseTest, AFullBucketIsSearchedAndResolvedByHash2) {
    // index.dat is built by hand in the header's format. All 40 records get TARGET.COM's hash1, so
    // one bucket holds more than kLinearBucket positions.
    const auto [h1, h2] = DomainHashes("TARGET.COM");
    const uint32_t n = 40, target = 17;
    auto u32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string index;
    u32(index, MDomainDatabaseC::kIndexMagic);
    u32(index, MDomainDatabaseC::kIndexVersion);
    u32(index, n);
    for (uint32_t i = 0; i < n; ++i) u32(index, n - 1 - i);  // equal hash1: newest first
    for (uint32_t i = 0; i < n; ++i) {
        u32(index, h1);
        // Only the target keeps the real hash2. The others XOR it with an odd constant times i +
        // 1, which is nonzero and distinct for each i up to 40, so every hash2 differs.
        u32(index, i == target ? h2 : h2 ^ (0x9E3779B9u * (i + 1)));
        // Mask 0x0080 for the target and 0x0001 for the rest, as two little-endian bytes.
        index += static_cast<char>(i == target ? 0x80 : 0x01);
        index += '\0';
    }
    // The list names domains_000.dat, which does not exist; the index alone must suffice.
    const std::string list = "domains_000.dat=20240101\r\n";
    u32(index, static_cast<uint32_t>(list.size()));
    index += list;
    fs::create_directories(Domains());
    WriteBytes(Domains() / "index.dat", index);

    MDomainDatabaseC db(Domains());
    ASSERT_TRUE(db.Load(false));
    ASSERT_TRUE(db.LoadedFromIndex());
    ASSERT_EQ(db.Count(), n);
    EXPECT_EQ(db.Find("target.com"), static_cast<int32_t>(target));
    EXPECT_EQ(db.Categories(static_cast<int32_t>(target)), 0x0080);
    EXPECT_EQ(db.Find("other.com"), -1);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < n; ++i) order.push_back(n - 1 - i);
    // Order() returns plain record numbers, without the tags lookups may pack into the top byte.
    EXPECT_EQ(db.Order(), order) << "the order array reads back as the file holds it";
    // Saving must give back the hand-made file byte for byte.
    ASSERT_TRUE(db.SaveIndex());
    EXPECT_EQ(ReadBytes(Domains() / "index.dat"), index);
}

// forceRebuild builds from the 12000 domains, two files. The size is a 12-byte header, 14 bytes
// per domain (4 for the order array, 10 for the record), a 4-byte length and the list.
TEST_F(DatabaseTest, IndexRoundTripAndRebuildAfterDeletion) {
    auto domains = MakeDomains(12000);
    WriteDomainFiles(Domains(), domains, "20240101");
    MDomainDatabaseC built(Domains());
    ASSERT_TRUE(built.Load(true));
    std::string index = ReadBytes(Domains() / "index.dat");
    ASSERT_EQ(index.size(), 12 + 12000 * 14 + 4 + std::string("domains_000.dat=20240101\r\ndomains_001.dat=20240101\r\n").size());
    // 52 bytes are the two 26-byte lines: 15 for the name, 1 for "=", 8 for the build and 2 for CR
    // LF.
    EXPECT_EQ(index.substr(index.size() - 52), "domains_000.dat=20240101\r\ndomains_001.dat=20240101\r\n");

    // The index alone is enough: remove the data files.
    fs::rename(Domains() / "domains_000.dat", root.path() / "keep0");
    // With domains_000.dat moved away, this load can only succeed from index.dat.
    LogCapture log;
    MDomainDatabaseC loaded(Domains());
    ASSERT_TRUE(loaded.Load(false));
    EXPECT_TRUE(log.Has("MDomainDatabaseC.Load LoadIndex End domainNum=12000"));
    EXPECT_EQ(loaded.Order(), built.Order());
    ASSERT_EQ(loaded.Records().size(), built.Records().size());
    // DomainRecord is packed, so memcmp compares the hash and mask bytes with no padding.
    EXPECT_EQ(0, std::memcmp(loaded.Records().data(), built.Records().data(), 12000 * sizeof(DomainRecord)));
    EXPECT_EQ(loaded.Files(), built.Files());
    EXPECT_EQ(loaded.Find("site11999.com"), 11999);
    // The order array is sorted by hash1.
    const std::vector<uint32_t> order = loaded.Order();
    for (size_t i = 1; i < order.size(); ++i) {
        uint32_t before = loaded.Records()[order[i - 1]].hash1;  // packed: copy out
        uint32_t after = loaded.Records()[order[i]].hash1;
        ASSERT_LE(before, after);
    }
    // Memory in index-only mode: at most 16 bytes a domain.
    EXPECT_LE(loaded.MemoryBytes(), 16u * 12000) << loaded.MemoryBytes();

    // With the data files back and no index, the rebuild must write the same bytes as before;
    // building is deterministic.
    fs::rename(root.path() / "keep0", Domains() / "domains_000.dat");
    fs::remove(Domains() / "index.dat");
    MDomainDatabaseC rebuilt(Domains());
    ASSERT_TRUE(rebuilt.Load(false));
    EXPECT_TRUE(fs::exists(Domains() / "index.dat"));
    EXPECT_EQ(ReadBytes(Domains() / "index.dat"), index);
}

TEST_F(DatabaseTest, VersionIsTheGreatestBuild) {
    MDomainDatabaseC empty(Domains());
    // Before Load there are no builds, so the text has empty parts around the slashes.
    EXPECT_EQ(empty.GetActVersion(), "//");
    std::vector<DomainListEntry> first = MakeDomains(10000);
    WriteFile(0, first, 0, "20090312");
    WriteFile(1, MakeDomains(3, "b"), 10000, "20090401");
    MDomainDatabaseC db(Domains());
    ASSERT_TRUE(db.Load(false));
    // File 0 holds exactly 10000 domains, so file 1 is read too. The greater build 20090401 is
    // shown as MM/DD/YYYY.
    EXPECT_EQ(db.GetActVersion(), "04/01/2009");
    EXPECT_EQ(db.GreatestBuild(), "20090401");
    // The second object reads the index written by the first; the build list kept there gives the
    // same version.
    MDomainDatabaseC fromIndex(Domains());
    ASSERT_TRUE(fromIndex.Load(false));
    EXPECT_TRUE(fromIndex.LoadedFromIndex());
    EXPECT_EQ(fromIndex.GetActVersion(), "04/01/2009");
}

TEST_F(DatabaseTest, CorrectionsAppendReplaceAndRejectWithLogLines) {
    std::vector<DomainListEntry> base = {{"a.com", 1}, {"b.com", 1}, {"c.com", 1}, {"d.com", 1}, {"e.com", 1}};
    WriteFile(0, base, 100, "20090312");
    // The base ids are 100 to 104, so id 100 + k is position k. Id 102 replaces c.com. Id 105
    // equals first + n with n = 5, so f.com is appended and n becomes 6. Id 103 is d.com's slot
    // but the names differ. Id 99 is before the file. Id 107 is past 106. Id 106 appends g.com,
    // making 7.
    std::vector<CorrectionEntry> diff = {
        {102, "c.com", 0x0080},  // replaces c.com
        {105, "f.com", 0x0008},  // first + n: appended
        {103, "x.com", 0x0100},  // names differ: rejected
        {99, "z.com", 0x0004},   // before the file: rejected
        {107, "y.com", 0x0004},  // beyond first + n (n is 6 now): rejected
        {106, "g.com", 0x0010},  // appended after f.com
    };
    EncodeEngineFile(Domains() / MDomainDatabaseC::CorrectionFileName(0), CorrectionFileXml(diff, "20090320", "2"));
    LogCapture log;
    MDomainDatabaseC db(Domains(), MDomainDatabaseC::Mode::Full);
    ASSERT_TRUE(db.Load(false));
    EXPECT_EQ(db.Count(), 7u);
    EXPECT_EQ(db.Categories(db.Find("c.com")), 0x0080);
    EXPECT_EQ(db.Categories(db.Find("d.com")), 0x0001);
    EXPECT_EQ(db.Find("f.com"), 5);
    EXPECT_EQ(db.Find("g.com"), 6);
    EXPECT_EQ(db.Categories(db.Find("g.com")), 0x0010);
    EXPECT_EQ(db.Find("x.com"), -1);
    EXPECT_EQ(db.Find("z.com"), -1);
    EXPECT_EQ(db.Find("y.com"), -1);
    // The exact log text for a name mismatch: the base name, then the correction name.
    EXPECT_TRUE(log.Has("DIF item apply error d.com <> x.com")) << log.All();
    EXPECT_TRUE(log.Has("DIF Database Error"));
    // The correction's 20090320 replaces the base build 20090312 as the file's build.
    EXPECT_EQ(db.GetActVersion(), "03/20/2009") << "the correction's build is the file's build";
}

TEST_F(DatabaseTest, BlankNamesAndDuplicates) {
    fs::create_directories(Domains());
    EncodeEngineFile(Domains() / "domains_000.dat",
                     "<domains d_build=\"20240101\">"
                     "<domainInfo id=\"0\" name=\"\"><categories type=\"1\"/></domainInfo>"
                     "<domainInfo id=\"1\" name=\"a&amp;b.com\"><categories type=\"0000000100000000\"/></domainInfo>"
                     "<domainInfo id=\"2\" name=\"DUP.com\"><categories type=\"1\"/></domainInfo>"
                     "<domainInfo id=\"3\" name=\"dup.COM\"><categories type=\"01\"/></domainInfo>"
                     "</domains>");
    LogCapture log;
    MDomainDatabaseC db(Domains());
    ASSERT_TRUE(db.Load(false));
    EXPECT_TRUE(log.Has("There is blank domain"));
    // The blank name is skipped with a log line, and the two spellings of dup.com make one record,
    // leaving 2.
    EXPECT_EQ(db.Count(), 2u) << "no domainList element: the entries under the root are read";
    // A 1 at character 7 of the type text is bit 7, 0x0080.
    EXPECT_EQ(db.Categories(db.Find("a&b.com")), 0x0080) << "entities are decoded";
    // "01" is bit 1, 0x0002. Unlike ReadDomainList, the second entry replaces the mask instead of
    // ORing it.
    EXPECT_EQ(db.Categories(db.Find("dup.com")), 0x0002) << "a second entry sets the mask of the first";
}

// Each damaged variant must be detected and logged, then rebuilt from the data files. The
// rewritten index must equal the good one.
TEST_F(DatabaseTest, DamagedIndexFilesAreRebuiltFromTheDataFiles) {
    auto domains = MakeDomains(500);
    WriteDomainFiles(Domains(), domains, "20240101");
    MDomainDatabaseC good(Domains());
    ASSERT_TRUE(good.Load(true));
    const std::string index = ReadBytes(Domains() / "index.dat");
    // Overwrites the 4 bytes at a byte offset of the good index with v.
    auto patched = [&](size_t at, uint32_t v) {
        std::string s = index;
        std::memcpy(s.data() + at, &v, 4);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Offset 0 is the magic, 4 the version, 8 the count, 12 and 16 the first two order entries,
    // and 12 + 500 x 14 the list length. "order repeated" copies the first order entry into the
    // second.
    const Case cases[] = {
        {"empty", ""},
        {"bad magic", patched(0, 1322)},
        {"bad version", patched(4, 2)},
        {"count too large", patched(8, 0x7FFFFFFF)},
        {"count one less", patched(8, 499)},
        {"truncated", index.substr(0, index.size() - 10)},
        {"order out of range", patched(12, 500)},
        {"order repeated", patched(16, *reinterpret_cast<const uint32_t*>(index.data() + 12))},
        {"list length wrong", patched(12 + 500 * 14, 3)},
    };
    for (const auto& c : cases) {
        WriteBytes(Domains() / "index.dat", c.bytes);
        LogCapture log;
        MDomainDatabaseC db(Domains());
        ASSERT_TRUE(db.Load(false)) << c.what;
        EXPECT_TRUE(log.HasPrefix("MDomainDatabaseC.LoadIndex damaged index.dat (")) << c.what << "\n" << log.All();
        EXPECT_EQ(db.Count(), 500u) << c.what;
        EXPECT_EQ(db.Find("site42.com"), 42) << c.what;
        EXPECT_EQ(ReadBytes(Domains() / "index.dat"), index) << c.what << ": rewritten";
    }
}

TEST_F(DatabaseTest, DamagedDataFiles) {
    // The first file cannot be decoded: nothing is loaded and no index is written.
    fs::create_directories(Domains());
    // Plain text is no encoded data file. A failing first file makes Load false, and no index is
    // written.
    WriteBytes(Domains() / "domains_000.dat", "not a data file");
    {
        LogCapture log;
        MDomainDatabaseC db(Domains());
        EXPECT_FALSE(db.Load(false));
        EXPECT_TRUE(log.HasPrefix("MDomainDatabaseC.LoadFile cannot decode file=")) << log.All();
        EXPECT_FALSE(fs::exists(Domains() / "index.dat"));
    }
    // A damaged second file: the first one's domains stay.
    WriteFile(0, MakeDomains(10000), 0, "20240101");
    // Encodes file 1, then cuts its last 7 bytes so it no longer decodes. File 0 is full, so file
    // 1 is tried.
    std::string second = TCryptZlib().Encode(DomainFileXml(MakeDomains(5, "x").data(), 5, 10000, "20240101"));
    second.resize(second.size() - 7);
    WriteBytes(Domains() / "domains_001.dat", second);
    {
        MDomainDatabaseC db(Domains());
        // forceRebuild ignores any index and reads the data files again.
        ASSERT_TRUE(db.Load(true));
        EXPECT_EQ(db.Count(), 10000u);
        EXPECT_EQ(db.GetActVersion(), "01/01/2024");
    }
    // A file that decodes but holds no "domains" element ends loading too.
    EncodeEngineFile(Domains() / "domains_001.dat", "<other/>");
    {
        LogCapture log;
        MDomainDatabaseC db(Domains());
        ASSERT_TRUE(db.Load(true));
        EXPECT_EQ(db.Count(), 10000u);
        // The file decodes, but its root is other, so loading ends after file 0.
        EXPECT_TRUE(log.HasPrefix("MDomainDatabaseC.LoadFile no domains element"));
    }
    // A damaged correction file is left out, its base file still loads.
    fs::remove(Domains() / "domains_001.dat");
    // The correction file for file 0 is unreadable. Its base still loads all 10000 domains.
    WriteBytes(Domains() / "domains_000_diff.dat", "garbage");
    MDomainDatabaseC db(Domains());
    ASSERT_TRUE(db.Load(true));
    EXPECT_EQ(db.Count(), 10000u);
    // No folder at all.
    MDomainDatabaseC none(root.path() / "nowhere");
    // A missing folder has neither an index nor a first data file, so Load fails.
    EXPECT_FALSE(none.Load(false));
}

// The index is built from site names, then file 0 is rewritten with new names under a later build.
// Full mode must notice and rebuild.
TEST_F(DatabaseTest, FullModeOverAStaleIndexRebuilds) {
    WriteDomainFiles(Domains(), MakeDomains(50), "20240101");
    MDomainDatabaseC first(Domains());
    ASSERT_TRUE(first.Load(false));
    // The data files change behind the index's back.
    WriteFile(0, MakeDomains(50, "new"), 0, "20240102");
    LogCapture log;
    MDomainDatabaseC full(Domains(), MDomainDatabaseC::Mode::Full);
    ASSERT_TRUE(full.Load(false));
    // The exact log text when the loaded index does not fit the data files.
    EXPECT_TRUE(log.Has("MDomainDatabaseC.Load index.dat does not match the data files, rebuilding"));
    EXPECT_EQ(full.Find("new7.com"), 7);
    EXPECT_EQ(full.Find("site7.com"), -1);
    MDomainDatabaseC again(Domains());
    ASSERT_TRUE(again.Load(false));
    // The default-mode load reads the index that the full-mode rebuild saved.
    EXPECT_EQ(again.Find("new7.com"), 7) << "the rebuilt index was saved";
}

// Add after a full-mode Load gets the next number and can be found with the loaded records. A
// second Add in another case returns the same entry.
TEST_F(DatabaseTest, AddAfterLoadingKeepsTheOrder) {
    WriteDomainFiles(Domains(), MakeDomains(100), "20240101");
    MDomainDatabaseC db(Domains(), MDomainDatabaseC::Mode::Full);
    ASSERT_TRUE(db.Load(false));
    MDomainInfoC* added = db.Add("late.example");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->number, 100);
    EXPECT_EQ(db.Add("LATE.EXAMPLE")->number, 100) << "a known domain returns its entry";
    EXPECT_EQ(db.Find("late.example"), 100);
    EXPECT_EQ(db.Find("site99.com"), 99);
}

}  // namespace
