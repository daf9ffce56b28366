/*
 * Tests the definition file reader on files built by EncodeDefFile in a temporary folder. It
 * covers the byte layout, header-only loads, sorted and unsorted files, equal keys, memory loads,
 * reloads, failing, cut and hostile files, damaged indexes, open retries and the atomic writer.
 * Many tests damage a good file at offsets derived from the layout. TearDown restores the shared
 * open function, so one test's replacement never reaches the next.
 */
#include "common/defs/safe_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/defs/def_file.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;

std::vector<nv::DefKey> SampleKeys() {
    std::vector<nv::DefKey> keys;
    for (const char* path : {"%SYSDIR%\\kernel32.dll", "%SYSDIR%\\drivers\\etc\\hosts", "%WINDIR%\\notepad.exe",
                             "%PROGRAMFILES%\\Internet Explorer\\iexplore.exe", "%SYSDIR%\\user32.dll",
                             "%WINDIR%\\syswow64\\kernel32.dll", "%SYSDIR%\\drivers\\null.sys"}) {
        // The position of each key in this vector is the entry number the tests expect back.
        keys.push_back(nv::KeyOfNormalized(path));
    }
    // Keys that sort at the ends and across the sign bit.
    keys.push_back({0, 0});
    keys.push_back({0xFFFFFFFF, 0xFFFFFFFF});
    keys.push_back({0x80000000, 5});
    keys.push_back({0x7FFFFFFF, 5});
    return keys;
}

class SafeListFile : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, const std::string& bytes) {
        fs::path p = root_.path() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The open function is a process-wide static, so any replacement is undone after each test.
    void TearDown() override { nv::TSafeList::SetOpenFunctionForTesting(nullptr); }

    nvtest::TempRoot root_;
};

TEST_F(SafeListFile, LayoutHasTheDocumentedSizeAndFields) {
    // Version length 9 and 27913 entries: 16 + 9 + 12 × 27913 + 1 = 334982, with 8 key bytes and 4
    // index bytes per entry.
    EXPECT_EQ(nv::DefFileSize(9, 27913, true), 334982u);  // the size of the shipped file of 27913 entries
    const auto keys = SampleKeys();
    const fs::path p = Write("BIN_NVDATA.HCF", nv::EncodeDefFile("1.0.0.005", keys, true));
    // The 11 sample keys give 16 + 9 + 132 + 1 = 158 bytes.
    ASSERT_EQ(fs::file_size(p), 16 + 9 + 12 * keys.size() + 1);
    const std::string b = Read(p);
    EXPECT_EQ(b.substr(0, 4), std::string("\x6D\x50\x14\x11", 4));  // magic, little-endian
    EXPECT_EQ(b.substr(4, 4), std::string("\x01\x00\x00\x00", 4));  // format 1
    EXPECT_EQ(b.substr(8, 4), std::string("\x09\x00\x00\x00", 4));  // version length
    EXPECT_EQ(b.substr(12, 9), "1.0.0.005");
    // The count starts at 12 + 9 = 21, and 11 fits its low byte.
    EXPECT_EQ(static_cast<uint8_t>(b[21]), keys.size());
    // Entries run from 25 at 8 bytes each, so the flag sits at 25 + 88 = 113.
    EXPECT_EQ(b[25 + 8 * keys.size()], 1);  // sorted flag
    // Without an index each entry takes only its 8 key bytes.
    EXPECT_EQ(fs::file_size(Write("u.hcf", nv::EncodeDefFile("1.0.0.005", keys, false))),
              16 + 9 + 8 * keys.size() + 1);
}

TEST_F(SafeListFile, HeaderOnlyReadGivesVersionAndCount) {
    const fs::path p = Write("h.hcf", nv::EncodeDefFile("1.0.0.005", SampleKeys(), true));
    nv::TSafeList list;
    ASSERT_TRUE(list.LoadFromFile(p.string(), false));
    EXPECT_EQ(list.Version(), "1.0.0.005");
    EXPECT_EQ(list.Count(), static_cast<int>(SampleKeys().size()));
    EXPECT_EQ(list.FormatNumber(), 1u);
    EXPECT_FALSE(list.DataLoaded());
    // Only the header was read, so even a key present in the file is not found.
    EXPECT_EQ(list.IndexOf(SampleKeys()[0]), -1);  // no keys were read
    EXPECT_EQ(list.LastProblem(), "");
}

TEST_F(SafeListFile, SortedAndUnsortedFilesGiveTheSameLookups) {
    const auto keys = SampleKeys();
    nv::TSafeList sorted, unsorted;
    ASSERT_TRUE(sorted.LoadFromFile(Write("s.hcf", nv::EncodeDefFile("v", keys, true)).string(), true));
    ASSERT_TRUE(unsorted.LoadFromFile(Write("u.hcf", nv::EncodeDefFile("v", keys, false)).string(), true));
    // An unsorted file is sorted inside LoadFromFile, so Sorted() holds before any lookup.
    EXPECT_TRUE(unsorted.Sorted());  // sorted while loading, so lookups only read
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(sorted.IndexOf(keys[i]), static_cast<int>(i)) << i;
        EXPECT_EQ(unsorted.IndexOf(keys[i]), static_cast<int>(i)) << i;
    }
    for (const nv::DefKey absent : {nv::DefKey{1, 1}, nv::DefKey{0, 1}, nv::DefKey{0xFFFFFFFF, 0}}) {
        EXPECT_EQ(sorted.IndexOf(absent), -1);
        EXPECT_EQ(unsorted.IndexOf(absent), -1);
    }
    // These texts differ in case from SampleKeys' texts, yet they are expected to find entries 1
    // and 2.
    EXPECT_EQ(sorted.IndexOfNormalized("%sysdir%\\DRIVERS\\etc\\hosts"), 1);
    EXPECT_EQ(unsorted.IndexOfNormalized("%WinDir%\\Notepad.exe"), 2);
    EXPECT_EQ(unsorted.IndexOfNormalized("%WINDIR%\\regedit.exe"), -1);
}

TEST_F(SafeListFile, EqualKeysGiveTheFirstInIndexOrder) {
    const nv::DefKey a{10, 10}, b{20, 20};
    // Entries a, b, a; the file's own index lists entry 2 before entry 0.
    std::string bytes = nv::EncodeDefFile("v", {a, b, a}, true);
    // With version "v" the entries start at 17; three of them end at 41, the flag byte, so the
    // index starts at 42.
    const size_t index = 16 + 1 + 3 * 8 + 1;
    // The index becomes [2, 0, 1]. Its keys a, a, b never fall, so it passes the check and is
    // adopted as read.
    bytes.replace(index, 12, std::string("\x02\0\0\0\0\0\0\0\x01\0\0\0", 12));
    nv::TSafeList list;
    ASSERT_TRUE(list.LoadFromFile(Write("eq.hcf", bytes).string(), true));
    EXPECT_EQ(list.LastProblem(), "");
    // Entry 2 comes first among the a's in that index, so it is returned rather than entry 0.
    EXPECT_EQ(list.IndexOf(a), 2);
    EXPECT_EQ(list.IndexOf(b), 1);
}

TEST_F(SafeListFile, BytesInMemoryLoadLikeTheFile) {
    const std::string bytes = nv::EncodeDefFile("2.0", SampleKeys(), true);
    nv::TSafeList list;
    ASSERT_TRUE(list.LoadFromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, true));
    EXPECT_EQ(list.Version(), "2.0");
    EXPECT_EQ(list.IndexOf(SampleKeys()[3]), 3);
}

TEST_F(SafeListFile, ReloadReplacesTheContents) {
    nv::TSafeList list;
    ASSERT_TRUE(list.LoadFromFile(Write("a.hcf", nv::EncodeDefFile("a", SampleKeys(), true)).string(), true));
    // The second load clears the first, so none of the earlier keys survive.
    ASSERT_TRUE(list.LoadFromFile(Write("b.hcf", nv::EncodeDefFile("b", {{5, 5}}, false)).string(), true));
    EXPECT_EQ(list.Version(), "b");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.IndexOf(nv::DefKey{5, 5}), 0);
    EXPECT_EQ(list.IndexOf(SampleKeys()[0]), -1);
}

TEST_F(SafeListFile, ForeignMissingAndHeaderlessFilesFailCleanly) {
    const std::string good = nv::EncodeDefFile("1.0.0.005", SampleKeys(), true);
    struct Case {
        const char* name;
        std::string bytes;  // empty name of bytes: no file at all
        bool create;
        const char* problem;
    } cases[] = {
        {"missing", "", false, "cannot open"},
        {"empty", "", true, "wrong magic"},
        {"foreign", "MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0", true, "wrong magic"},
        {"magic-only", good.substr(0, 4), true, "ends inside its header"},
        {"cut-in-version", good.substr(0, 15), true, "ends inside its header"},
        {"cut-before-count", good.substr(0, 23), true, "ends inside its header"},
        {"huge-version", std::string("\x6D\x50\x14\x11\x01\0\0\0\xFF\xFF\xFF\x7F", 12) + "abc", true,
         "ends inside its header"},
    };
    // Both load modes must fail alike, because the header checks run first either way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = root_.path() / c.name;
        // "missing" is never written, so its open fails.
        if (c.create) Write(c.name, c.bytes);
        for (bool loadData : {false, true}) {
            nv::TSafeList list;
            EXPECT_FALSE(list.LoadFromFile(p.string(), loadData));
            EXPECT_EQ(list.Count(), 0);
            EXPECT_EQ(list.Version(), "");
            EXPECT_NE(list.LastProblem().find(c.problem), std::string::npos) << list.LastProblem();
            EXPECT_EQ(list.IndexOf(SampleKeys()[0]), -1);
        }
    }
    nv::TSafeList dir;
    // A folder fails either at the open or at FileSource's regular-file check.
    EXPECT_FALSE(dir.LoadFromFile(root_.path().string(), true));  // a folder is no file
}

TEST_F(SafeListFile, TruncatedFilesLoadWhatTheyHoldAndSayWhatIsMissing) {
    const auto keys = SampleKeys();
    const std::string good = nv::EncodeDefFile("1.0.0.005", keys, true);
    // Version length 9 puts the entries at 25 and the flag at 25 + 8 × 11 = 113.
    const size_t entries = 25, flag = entries + 8 * keys.size(), n = keys.size();
    struct Case {
        const char* name;
        size_t length;
        size_t held;  // entries the list keeps
        const char* problem;
    } cases[] = {
        {"no entries", entries, 0, "TRUNCATED"},
        {"half an entry", entries + 4, 0, "TRUNCATED"},
        {"three entries", entries + 3 * 8 + 5, 3, "TRUNCATED"},
        {"no sorted flag", flag, n, "sorted flag is missing"},
        {"no index", flag + 1, n, "index is cut short"},
        {"half the index", flag + 1 + 2 * n, n, "index is cut short"},
        {"all but a byte", good.size() - 1, n, "index is cut short"},
    };
    // Trace of "three entries": 54 bytes leave (54 − 25) / 8 = 3 whole entries plus 5 stray bytes,
    // so 3 are kept. "no index" keeps all 11 and sorts, because its index read comes back short.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = Write("t.hcf", good.substr(0, c.length));
        nv::TSafeList header;
        ASSERT_TRUE(header.LoadFromFile(p.string(), false));
        // A header-only load bounds the count by the file too, so it matches the entries held.
        EXPECT_EQ(header.Count(), static_cast<int>(std::min(c.held, n)));
        nv::TSafeList list;
        ASSERT_TRUE(list.LoadFromFile(p.string(), true));
        EXPECT_EQ(list.Count(), static_cast<int>(c.held));
        EXPECT_NE(list.LastProblem().find(c.problem), std::string::npos) << list.LastProblem();
        EXPECT_TRUE(list.Sorted());
        // Entries beyond those held must not be found.
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(list.IndexOf(keys[i]), i < c.held ? static_cast<int>(i) : -1) << i;
    }
}

TEST_F(SafeListFile, AHostileCountIsBoundedByTheFile) {
    std::string bytes = nv::EncodeDefFile("x", {{1, 2}, {3, 4}}, false);
    // Version "x" is one character, so the count field sits at 12 + 1 = 13.
    bytes.replace(13, 4, std::string("\xFF\xFF\xFF\xFF", 4));  // claims 4 294 967 295 entries
    const fs::path p = Write("hostile.hcf", bytes);
    for (bool loadData : {false, true}) {
        nv::TSafeList list;
        ASSERT_TRUE(list.LoadFromFile(p.string(), loadData));
        // The 34-byte file holds (34 − 17) / 8 = 2 entries, so the count is 2 with or without the
        // keys.
        EXPECT_EQ(list.Count(), 2);  // the two entries (and the flag byte) the file has
        EXPECT_NE(list.LastProblem().find("4294967295"), std::string::npos) << list.LastProblem();
        if (loadData) {
            EXPECT_EQ(list.IndexOf(nv::DefKey{3, 4}), 1);
        }
    }
}

TEST_F(SafeListFile, ADamagedIndexIsRebuilt) {
    const auto keys = SampleKeys();
    const std::string good = nv::EncodeDefFile("v", keys, true);
    // 17 header bytes, 11 entries of 8 and the flag put the index at 17 + 88 + 1 = 106.
    const size_t index = 16 + 1 + 8 * keys.size() + 1;
    struct Case {
        const char* name;
        std::string first;  // replaces the index's first entry number
    } cases[] = {
        {"entry out of range", std::string("\x63\0\0\0", 4)},
        {"entry named twice", good.substr(index + 4, 4)},
        {"negative entry", std::string("\xFF\xFF\xFF\xFF", 4)},
    };
    // Every number still appears once, so only the key-order check can catch this.
    std::string swapped = good;  // two entry numbers exchanged: a permutation out of order
    std::swap_ranges(swapped.begin() + index, swapped.begin() + index + 4, swapped.begin() + index + 8);
    for (const auto& c : cases) {
        std::string bytes = good;
        bytes.replace(index, 4, c.first);
        // Each damaged copy and the swapped one must be rebuilt by sorting and then find every key
        // at its own entry number.
        for (const std::string& b : {bytes, swapped}) {
            SCOPED_TRACE(c.name);
            nv::TSafeList list;
            ASSERT_TRUE(list.LoadFromFile(Write("d.hcf", b).string(), true));
            EXPECT_NE(list.LastProblem().find("DAMAGED INDEX"), std::string::npos) << list.LastProblem();
            for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(list.IndexOf(keys[i]), static_cast<int>(i)) << i;
        }
    }
}

TEST_F(SafeListFile, ADeniedOpenIsTriedAgainEightTimesThenOnceMore) {
    const fs::path p = Write("busy.hcf", nv::EncodeDefFile("v", SampleKeys(), true));
    struct Case {
        int failures;  // opens that fail before one succeeds
        int error;
        bool loads;
        int opens;  // opens tried in all
    } cases[] = {
        {0, EACCES, true, 1},
        {3, EACCES, true, 4},
        {9, EACCES, true, 10},  // 1 + 8 retries + once more
        {10, EACCES, false, 10},
        {1, ENOENT, true, 2},   // any other failure: only the once more
        {2, ENOENT, false, 2},
    };
    // Trace: with 9 EACCES failures, the first open and 8 retries fail and the final open succeeds
    // on try 10; with 10 failures that final open fails too. ENOENT skips the retries, leaving
    // only the final open.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failures << " failures, errno " << c.error);
        int opens = 0;
        // The lambda holds opens and c by reference; both outlive the load that calls it.
        nv::TSafeList::SetOpenFunctionForTesting([&](const char* path) {
            if (opens++ < c.failures) {
                errno = c.error;
                return -1;
            }
            return ::open(path, O_RDONLY | O_CLOEXEC);
        });
        nv::TSafeList list;
        EXPECT_EQ(list.LoadFromFile(p.string(), true), c.loads);
        EXPECT_EQ(opens, c.opens);
        EXPECT_EQ(list.Count(), c.loads ? static_cast<int>(SampleKeys().size()) : 0);
    }
}

TEST_F(SafeListFile, WrittenAtomicallyWithReadableMode) {
    const fs::path p = root_.path() / "atomic.hcf";
    Write("atomic.hcf", "old");
    // The writer is expected to replace the old file, leave it readable by others, and leave no
    // other file in the folder.
    nv::WriteFileAtomically(p.string(), nv::EncodeDefFile("v", SampleKeys(), true));
    nv::TSafeList list;
    EXPECT_TRUE(list.LoadFromFile(p.string(), true));
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::others_read, fs::perms::others_read);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_.path())) ++files;
    EXPECT_EQ(files, 1u);  // no temporary file left behind
    // A target inside folders that do not exist is expected to throw std::system_error.
    EXPECT_THROW(nv::WriteFileAtomically((root_.path() / "no" / "such" / "dir").string(), "x"), std::system_error);
}

}  // namespace
