// The FDI and FCI stand-ins on real cabinets: written by our writer, by the gcab tool and
// byte by byte (LZX, hostile names, damage).
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "platform/cabinet/cab_names.h"
#include "platform/cabinet/fci_writer.h"
#include "platform/cabinet/fdi_reader.h"
#include "platform/cabinet/test/cab_test_util.h"
#include "platform/cabinet/test/raw_cab_builder.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace cabtest;

// Collects every member into memory.
class CollectNotify : public win::FdiNotify {
public:
    // Unpacked bytes per member name; each member's StringSink writes straight into its entry.
    std::map<std::string, std::string> data;
    std::map<std::string, win::CabMember> info;
    // Every name offered, in order, including skipped and aborted ones.
    std::vector<std::string> order;
    // Member names at which CopyFile answers Abort or Skip.
    std::string abortAt, skip;
    // The number of Discard calls.
    int discarded = 0;

    Action CopyFile(const win::CabMember& m, std::unique_ptr<win::CabFile>* out, int*) override {
        order.push_back(m.name);
        if (m.name == abortAt) return Action::Abort;
        if (m.name == skip) return Action::Skip;
        info[m.name] = m;
        *out = std::make_unique<StringSink>(&data[m.name]);
        return Action::Extract;
    }
    bool CloseFile(const win::CabMember&, std::unique_ptr<win::CabFile>, int*) override { return true; }
    void Discard(const win::CabMember& m, std::unique_ptr<win::CabFile>) override {
        ++discarded;
        // Drops whatever partial output the member left behind.
        data.erase(m.name);
    }
};

class CabinetTest : public ::testing::Test {
protected:
    nvtest::TempRoot root;
    fs::path Dir() const { return root.path(); }

    // Copies each member to a numbered source file and adds them all with one compression, a set
    // date and time, and the archive attribute, then returns the cabinet's path. Failures are
    // EXPECTs, so the test goes on and the later checks show the damage.
    std::string WriteCab(const std::vector<std::pair<std::string, std::string>>& members, win::CabCompression c,
                         const std::string& file = "out.cab") {
        win::FciWriter writer;
        win::ERF erf;
        win::CCAB ccab;
        ccab.szCab = (Dir() / file).string();
        EXPECT_TRUE(writer.Create(ccab, &erf));
        int n = 0;
        for (const auto& [name, bytes] : members) {
            fs::path source = Dir() / ("src" + std::to_string(n++));
            WriteFile(source, bytes);
            EXPECT_TRUE(writer.AddFile(source.string(), name, c, win::MakeDosDate(2024, 2, 29),
                                       win::MakeDosTime(23, 59, 58), win::kCabAttrArchive, &erf))
                << erf.detail;
        }
        EXPECT_TRUE(writer.FlushCabinet(&erf)) << erf.detail;
        return ccab.szCab;
    }

    std::string SaveRaw(const std::string& bytes, const std::string& name = "raw.cab") {
        fs::path path = Dir() / name;
        WriteFile(path, bytes);
        return path.string();
    }
};

TEST_F(CabinetTest, RoundTripKeepsBytesNamesDatesAndOrder) {
    const std::vector<std::pair<std::string, std::string>> members = {
        {"readme.txt", "hello cabinet\r\n"},
        {"sub\\big.bin", SampleBytes(100000, 1)},  // several data blocks
        {"empty.dat", ""},
        {"sub\\deeper\\x.ini", SampleBytes(33, 2)},
    };
    // Runs the same checks for stored and MSZIP folders; the empty member checks a zero-length
    // entry.
    for (auto compression : {win::CabCompression::None, win::CabCompression::MSZIP}) {
        std::string cab = WriteCab(members, compression);
        win::FdiReader reader;
        win::ERF erf;
        win::FDICABINETINFO info;
        ASSERT_TRUE(reader.IsCabinet(cab, &info, &erf)) << erf.detail;
        EXPECT_EQ(info.cFiles, 4);
        // IsCabinet reports the real file length, which must match the size of the file on disk.
        EXPECT_EQ(info.cbCabinet, static_cast<int64_t>(fs::file_size(cab)));
        CollectNotify notify;
        ASSERT_TRUE(reader.Copy(cab, notify, &erf)) << erf.detail;
        ASSERT_EQ(notify.order.size(), members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(notify.order[i], members[i].first);
            EXPECT_EQ(notify.data[members[i].first], members[i].second) << members[i].first;
            const auto& m = notify.info[members[i].first];
            EXPECT_EQ(m.size, members[i].second.size());
            EXPECT_EQ(m.date, win::MakeDosDate(2024, 2, 29));
            EXPECT_EQ(m.time, win::MakeDosTime(23, 59, 58));
            // Masking with 0x3F leaves out the higher flag bits, which include the UTF-8 name flag
            // that Describe reads.
            EXPECT_EQ(m.attribs & 0x3F, win::kCabAttrArchive);
            EXPECT_EQ(m.compression, compression);
        }
    }
}

TEST_F(CabinetTest, LzxAndQuantumRequestsAreWrittenAsMszip) {
    // Both requests map to MSZIP. The listed type, and a cabinet smaller than its 5000 input
    // bytes, show that the folder really was compressed.
    EXPECT_EQ(win::FciWriter::EffectiveCompression(win::CabCompression::LZX), win::CabCompression::MSZIP);
    EXPECT_EQ(win::FciWriter::EffectiveCompression(win::CabCompression::Quantum), win::CabCompression::MSZIP);
    std::string data = SampleBytes(5000, 3);
    std::string cab = WriteCab({{"a.txt", data}}, win::CabCompression::LZX);
    win::FdiReader reader;
    std::vector<win::CabMember> members;
    win::ERF erf;
    ASSERT_TRUE(reader.List(cab, &members, &erf));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].compression, win::CabCompression::MSZIP);
    EXPECT_LT(fs::file_size(cab), data.size());
}

TEST_F(CabinetTest, ReadsCabinetsMadeByTheGcabTool) {
    // Fails rather than skips when gcab is not installed.
    ASSERT_TRUE(HaveTool("gcab")) << "the gcab tool (Debian package gcab) is needed for this test";
    std::map<std::string, std::string> files = {{"one.txt", "first member"}, {"two.bin", SampleBytes(70000, 4)}};
    for (const auto& [name, bytes] : files) WriteFile(Dir() / "in" / name, bytes);
    // Builds the cabinet once stored and once with -z for MSZIP; a nonempty zip string selects the
    // expected compression.
    for (const char* zip : {"", "-z "}) {
        std::string cab = (Dir() / "gcab.cab").string();
        ASSERT_EQ(RunShell("cd " + Quote((Dir() / "in").string()) + " && gcab -c " + zip + Quote(cab) + " one.txt two.bin"), 0);
        win::FdiReader reader;
        win::ERF erf;
        CollectNotify notify;
        ASSERT_TRUE(reader.Copy(cab, notify, &erf)) << erf.detail;
        EXPECT_EQ(notify.data, files);
        EXPECT_EQ(notify.info["one.txt"].compression,
                  *zip ? win::CabCompression::MSZIP : win::CabCompression::None);
    }
}

TEST_F(CabinetTest, GcabToolReadsOurCabinets) {
    ASSERT_TRUE(HaveTool("gcab")) << "the gcab tool (Debian package gcab) is needed for this test";
    std::string big = SampleBytes(80000, 5);
    // The backslash in a member name must come out as a subfolder when gcab extracts.
    std::string cab = WriteCab({{"dir\\inner.txt", "inner"}, {"big.bin", big}}, win::CabCompression::MSZIP);
    fs::path out = Dir() / "x";
    fs::create_directories(out);
    ASSERT_EQ(RunShell("gcab -x -C " + Quote(out.string()) + " " + Quote(cab) + " >/dev/null"), 0);
    EXPECT_EQ(ReadFile(out / "big.bin"), big);
    EXPECT_EQ(ReadFile(out / "dir" / "inner.txt"), "inner");
}

// Built with the raw builder because FciWriter turns LZX requests into MSZIP.
TEST_F(CabinetTest, ReadsLzxUncompressedBlocks) {
    // One small member, one of odd length spanning two LZX frames (two data blocks).
    std::vector<RawMember> members = {{"small.txt", "LZX stored bytes"}, {"two-frames.bin", SampleBytes(40001, 6)}};
    RawCabOptions options;
    options.kind = RawFolderKind::LzxUncompressedBlock;
    std::string cab = SaveRaw(BuildRawCab(members, options));
    win::FdiReader reader;
    win::ERF erf;
    CollectNotify notify;
    ASSERT_TRUE(reader.Copy(cab, notify, &erf)) << erf.detail;
    EXPECT_EQ(notify.data["small.txt"], members[0].data);
    EXPECT_EQ(notify.data["two-frames.bin"], members[1].data);
    EXPECT_EQ(notify.info["small.txt"].compression, win::CabCompression::LZX);
}

// Each hostile name is placed after an ordinary member, so an empty order proves that the name
// check covers the whole cabinet before the first CopyFile.
TEST_F(CabinetTest, HostileMemberNamesRefuseTheWholeCabinet) {
    const char* const kHostile[] = {
        "..\\evil.txt", "../evil.txt", "\\etc\\evil", "/etc/evil", "C:\\evil.txt", "c:evil.txt",
        "sub\\..\\..\\evil.txt", "sub/../../evil.txt", "sub\\\\evil.txt", "sub\\.\\evil.txt", "sub\\", "evil\x01.txt",
        "file.txt:stream", "..",
    };
    for (const char* name : kHostile) {
        std::string cab = SaveRaw(BuildRawCab({{"good.txt", "good"}, {name, "evil"}}));
        win::FdiReader reader;
        win::ERF erf;
        CollectNotify notify;
        EXPECT_FALSE(reader.Copy(cab, notify, &erf)) << name;
        EXPECT_EQ(erf.erfOper, win::FDIERROR_CORRUPT_CABINET) << name;
        EXPECT_TRUE(notify.order.empty()) << "nothing may be unpacked from " << name;
        std::vector<win::CabMember> listed;
        // List does no name checks, so both members are still listed.
        EXPECT_TRUE(reader.List(cab, &listed, &erf)) << "listing still shows " << name;
        EXPECT_EQ(listed.size(), 2u);
    }
}

// Names with dots inside a component, such as ..a and b.., must pass, while a 300-character name
// and an empty name must fail.
TEST_F(CabinetTest, MemberNameRulesAcceptOrdinaryNames) {
    std::vector<std::string> parts;
    std::string why;
    struct Case {
        const char* name;
        std::vector<std::string> parts;
    } cases[] = {
        {"a.txt", {"a.txt"}},
        {"sub\\a.txt", {"sub", "a.txt"}},
        {"sub/a.txt", {"sub", "a.txt"}},
        {"..a\\b..", {"..a", "b.."}},
        {"Ünïcode\\名前.txt", {"Ünïcode", "名前.txt"}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(win::SplitMemberName(c.name, &parts, &why)) << c.name << ": " << why;
        EXPECT_EQ(parts, c.parts);
    }
    EXPECT_FALSE(win::SplitMemberName(std::string(300, 'a'), &parts, &why));
    EXPECT_FALSE(win::SplitMemberName("", &parts, &why));
}

// Without the UTF flag, stored bytes are read in a code page where 0xE9 is é and 0x80 is €. With
// the flag, a cut-off multibyte sequence must be replaced rather than dropped or passed through.
TEST_F(CabinetTest, StoredNamesBecomeUtf8) {
    EXPECT_EQ(win::MemberNameToUtf8("caf\xE9.txt", false), "café.txt");
    EXPECT_EQ(win::MemberNameToUtf8("\x80.txt", false), "€.txt");
    EXPECT_EQ(win::MemberNameToUtf8("caf\xC3\xA9.txt", true), "café.txt");
    EXPECT_EQ(win::MemberNameToUtf8("bad\xC3.txt", true), "bad\xEF\xBF\xBD.txt");
}

struct BrokenCase {
    const char* what;
    int fdiError;
    bool failsAtOpen;
};

TEST_F(CabinetTest, DamagedCabinetsGiveClearErrors) {
    std::string data = SampleBytes(50000, 7);
    std::string good = BuildRawCab({{"a.bin", data}});
    std::string mszipCab = ReadFile(WriteCab({{"a.bin", data}}, win::CabCompression::MSZIP, "mszip.cab"));
    RawCabOptions v2;
    // v2 gives major version 2, which the header check refuses. Custom type 7 gets past
    // libmspack's open and fails only at Copy's compression bound, the one place BAD_COMPR_TYPE is
    // set.
    v2.versionMajor = 2;
    RawCabOptions badType;
    badType.kind = RawFolderKind::CustomType;
    badType.customType = 7;

    std::string flipped = good;
    flipped[flipped.size() - 100] ^= 0x55;  // the checksum catches it
    std::string mszipFlipped = mszipCab;
    // Spoils 100 bytes near the end of the MSZIP data; the test expects a corrupt-cabinet error.
    for (size_t i = mszipFlipped.size() - 400; i < mszipFlipped.size() - 300; ++i) mszipFlipped[i] ^= 0x5A;

    struct Case {
        const char* what;
        std::string bytes;
        int fdiError;
    } cases[] = {
        {"not a cabinet", "plain text, no cabinet here at all......", win::FDIERROR_NOT_A_CABINET},
        {"too short", "MSCF", win::FDIERROR_NOT_A_CABINET},
        {"empty", "", win::FDIERROR_NOT_A_CABINET},
        {"unknown version", BuildRawCab({{"a.bin", "x"}}, v2), win::FDIERROR_UNKNOWN_CABINET_VERSION},
        {"cut in the file table", good.substr(0, 50), win::FDIERROR_CORRUPT_CABINET},
        {"cut in the data", good.substr(0, good.size() - 1000), win::FDIERROR_CORRUPT_CABINET},
        {"flipped byte", flipped, win::FDIERROR_CORRUPT_CABINET},
        {"unknown compression", BuildRawCab({{"a.bin", "x"}}, badType), win::FDIERROR_BAD_COMPR_TYPE},
        {"damaged MSZIP data", mszipFlipped, win::FDIERROR_CORRUPT_CABINET},
        {"cut MSZIP data", mszipCab.substr(0, mszipCab.size() / 2), win::FDIERROR_CORRUPT_CABINET},
    };
    // "too short" and "empty" fail the 36-byte header read. "cut in the file table" passes the
    // header at 50 bytes, but libmspack then cannot read the tables, which maps to a corrupt
    // cabinet.
    for (const auto& c : cases) {
        std::string cab = SaveRaw(c.bytes, "broken.cab");
        win::FdiReader reader;
        win::ERF erf;
        CollectNotify notify;
        EXPECT_FALSE(reader.Copy(cab, notify, &erf)) << c.what;
        EXPECT_TRUE(erf.fError) << c.what;
        EXPECT_EQ(erf.erfOper, c.fdiError) << c.what << ": " << erf.detail;
        // Any member that did produce output must have been handed to Discard.
        EXPECT_TRUE(notify.data.empty() || notify.discarded > 0) << c.what;
    }
}

// The default reader uses the host file system, whose ENOENT reaches erfType.
TEST_F(CabinetTest, MissingCabinetIsNotFoundWithTheSystemError) {
    win::FdiReader reader;
    win::ERF erf;
    win::FDICABINETINFO info;
    EXPECT_FALSE(reader.IsCabinet((Dir() / "none.cab").string(), &info, &erf));
    EXPECT_EQ(erf.erfOper, win::FDIERROR_CABINET_NOT_FOUND);
    EXPECT_EQ(erf.erfType, ENOENT);
}

// Skip leaves b out of data; Abort at b ends the copy, so c is never offered.
TEST_F(CabinetTest, NotificationsSkipAndAbort) {
    std::string cab = WriteCab({{"a", "1"}, {"b", "2"}, {"c", "3"}}, win::CabCompression::MSZIP);
    win::FdiReader reader;
    win::ERF erf;
    CollectNotify skip;
    skip.skip = "b";
    ASSERT_TRUE(reader.Copy(cab, skip, &erf));
    EXPECT_EQ(skip.data, (std::map<std::string, std::string>{{"a", "1"}, {"c", "3"}}));
    CollectNotify abort;
    abort.abortAt = "b";
    EXPECT_FALSE(reader.Copy(cab, abort, &erf));
    EXPECT_EQ(erf.erfOper, win::FDIERROR_USER_ABORT);
    EXPECT_EQ(abort.order, (std::vector<std::string>{"a", "b"}));
}

TEST_F(CabinetTest, SizeLimitsStopBigMembers) {
    std::string cab = WriteCab({{"small", "12345"}, {"big", SampleBytes(200000, 8)}}, win::CabCompression::MSZIP);
    win::FdiReader reader;
    win::FdiLimits limits;
    limits.maxMemberSize = 100000;
    reader.SetLimits(limits);
    win::ERF erf;
    CollectNotify notify;
    EXPECT_FALSE(reader.Copy(cab, notify, &erf));
    EXPECT_EQ(erf.erfOper, win::FDIERROR_TARGET_FILE);
    EXPECT_EQ(erf.erfType, EFBIG);
    // Discard is called for big even though nothing was unpacked into it yet.
    EXPECT_EQ(notify.discarded, 1);
    EXPECT_EQ(notify.data.count("big"), 0u);

    // Second run: small fits within the total of 100 and big does not, and small's output stays.
    limits.maxMemberSize = 0xFFFFFFFF;
    limits.maxTotalSize = 100;
    reader.SetLimits(limits);
    CollectNotify total;
    EXPECT_FALSE(reader.Copy(cab, total, &erf));
    EXPECT_EQ(erf.erfType, EFBIG);
    EXPECT_EQ(total.data["small"], "12345");
}

TEST_F(CabinetTest, WriterErrors) {
    win::FciWriter writer;
    win::ERF erf;
    // AddFile before Create fails with FCIERR_CAB_FILE.
    EXPECT_FALSE(writer.AddFile("/x", "x", win::CabCompression::None, 0, 0, 0, &erf));
    EXPECT_EQ(erf.erfOper, win::FCIERR_CAB_FILE);

    win::CCAB ccab;
    // Create accepts a path in a folder that does not exist; the error appears only at
    // FlushCabinet, with ENOENT.
    ccab.szCab = (Dir() / "no" / "such" / "dir.cab").string();
    ASSERT_TRUE(writer.Create(ccab, &erf));
    EXPECT_FALSE(writer.AddFile((Dir() / "missing").string(), "m", win::CabCompression::None, 0, 0, 0, &erf));
    EXPECT_EQ(erf.erfOper, win::FCIERR_OPEN_SRC);
    EXPECT_EQ(erf.erfType, ENOENT);
    WriteFile(Dir() / "f", "data");
    // A member name that climbs out of the target folder is refused as a source error.
    EXPECT_FALSE(writer.AddFile((Dir() / "f").string(), "..\\f", win::CabCompression::None, 0, 0, 0, &erf));
    EXPECT_EQ(erf.erfOper, win::FCIERR_OPEN_SRC);
    // A folder as the source gives a read error with EISDIR; the unknown type 9 is refused as a
    // bad compression.
    EXPECT_FALSE(writer.AddFile(Dir().string(), "d", win::CabCompression::None, 0, 0, 0, &erf));
    EXPECT_EQ(erf.erfOper, win::FCIERR_READ_SRC);
    EXPECT_EQ(erf.erfType, EISDIR);
    EXPECT_FALSE(writer.AddFile((Dir() / "f").string(), "f", static_cast<win::CabCompression>(9), 0, 0, 0, &erf));
    EXPECT_EQ(erf.erfOper, win::FCIERR_BAD_COMPR_TYPE);
    ASSERT_TRUE(writer.AddFile((Dir() / "f").string(), "f", win::CabCompression::None, 0, 0, 0, &erf));
    EXPECT_FALSE(writer.FlushCabinet(&erf));
    EXPECT_EQ(erf.erfOper, win::FCIERR_CAB_FILE);
    EXPECT_EQ(erf.erfType, ENOENT);

    // The same writer is reused after the failed flush. With ccab.cb at 1000, the 5000 stored
    // bytes exceed the limit.
    ccab.szCab = (Dir() / "limited.cab").string();
    ccab.cb = 1000;
    ASSERT_TRUE(writer.Create(ccab, &erf));
    WriteFile(Dir() / "big", SampleBytes(5000, 9));
    EXPECT_FALSE(writer.AddFile((Dir() / "big").string(), "big", win::CabCompression::None, 0, 0, 0, &erf));
    EXPECT_EQ(erf.erfOper, win::FCIERR_CAB_FORMAT_LIMIT);
}

TEST_F(CabinetTest, OneFolderPerCabinet) {
    win::FciWriter writer;
    win::ERF erf;
    win::CCAB ccab;
    ccab.szCab = (Dir() / "folders.cab").string();
    ASSERT_TRUE(writer.Create(ccab, &erf));
    WriteFile(Dir() / "one", "one");
    WriteFile(Dir() / "two", "two");
    ASSERT_TRUE(writer.AddFile((Dir() / "one").string(), "a", win::CabCompression::MSZIP, 0, 0, 0, &erf));
    ASSERT_TRUE(writer.FlushFolder(&erf));
    // After FlushFolder, a new member with LZX still goes into the one folder as MSZIP. None then
    // conflicts with that folder, and A collides with a, giving EEXIST.
    ASSERT_TRUE(writer.AddFile((Dir() / "two").string(), "b", win::CabCompression::LZX, 0, 0, 0, &erf));
    EXPECT_FALSE(writer.AddFile((Dir() / "two").string(), "c", win::CabCompression::None, 0, 0, 0, &erf));
    EXPECT_EQ(erf.erfOper, win::FCIERR_BAD_COMPR_TYPE);
    EXPECT_FALSE(writer.AddFile((Dir() / "two").string(), "A", win::CabCompression::MSZIP, 0, 0, 0, &erf));
    EXPECT_EQ(erf.erfOper, win::FCIERR_OPEN_SRC);
    EXPECT_EQ(erf.erfType, EEXIST);
    ASSERT_TRUE(writer.FlushCabinet(&erf)) << erf.detail;
    win::FdiReader reader;
    win::FDICABINETINFO info;
    ASSERT_TRUE(reader.IsCabinet(ccab.szCab, &info, &erf));
    // Two flushes still leave one folder in the cabinet.
    EXPECT_EQ(info.cFolders, 1);
    CollectNotify notify;
    ASSERT_TRUE(reader.Copy(ccab.szCab, notify, &erf));
    EXPECT_EQ(notify.data, (std::map<std::string, std::string>{{"a", "one"}, {"b", "two"}}));
}

}  // namespace
