// The archive facade, the cabinet kind, reader, writer and stream manager on real
// cabinets, with every error text the layer produces.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/archive/archive.h"
#include "common/archive/archive_errors.h"
#include "common/archive/archive_manager.h"
#include "common/archive/bk_cab_reader.h"
#include "common/archive/bk_cab_writer.h"
#include "common/archive/cab_archive.h"
#include "common/archive/stream_man.h"
#include "platform/cabinet/test/cab_test_util.h"
#include "platform/cabinet/test/raw_cab_builder.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace cabtest;
using nv::TArchive;

// The common prefix of every facade internal-error text; the quoted function name follows it.
const std::string kPrefix = "Internal error in module \"ArchivesClass\": \nFunction ";

class ArchiveTest : public ::testing::Test {
protected:
    // Each test constructs its own root, whose path is Dir().
    nvtest::TempRoot root;
    fs::path Dir() const { return root.path(); }

    // A cabinet written by our writer from {name in cabinet, content}.
    std::string MakeCab(const std::vector<std::pair<std::string, std::string>>& members,
                        const std::string& name = "pack.cab") {
        // Each member's content is written to its own source file, numbered by position, and added
        // under its name in the cabinet.
        nv::TBKCabWriter writer;
        std::string cab = (Dir() / name).string();
        writer.Create(cab);
        int n = 0;
        for (const auto& [inCab, bytes] : members) {
            fs::path source = Dir() / "sources" / std::to_string(n++);
            WriteFile(source, bytes);
            writer.AddFile(source.string(), inCab);
        }
        writer.FlushCabinet();
        return cab;
    }
    // Stores hand-built cabinet bytes as a file, for cases the writer cannot produce.
    std::string SaveRaw(const std::string& bytes, const std::string& name = "raw.cab") {
        WriteFile(Dir() / name, bytes);
        return (Dir() / name).string();
    }
};

// The kind comes from the extension regardless of letter case; "cab" without a dot, "a.cab.txt"
// and an empty name all get kind 0.
TEST_F(ArchiveTest, KindComesFromTheExtensionInAnyCase) {
    for (const char* name : {"a.cab", "b.CAB", "c.Cab"}) {
        TArchive archive((Dir() / name).string());
        EXPECT_EQ(archive.ArchiveType(), nv::kArchiveTypeCab) << name;
        EXPECT_NE(archive.Frame(), nullptr);
    }
    for (const char* name : {"a.zip", "cab", "a.cab.txt", ""}) {
        TArchive archive((Dir() / name).string());
        EXPECT_EQ(archive.ArchiveType(), 0) << name;
        std::vector<std::string> names;
        nv::TMemoryStream stream;
        // Brace initialization evaluates its elements left to right, so DeleteFiles runs last,
        // which the text check below relies on.
        struct Op {
            const char* function;
            bool ok;
        } ops[] = {
            {"DecompressToDir", archive.DecompressToDir(Dir().string())},
            {"GetFileList", archive.GetFileList(&names)},
            {"DecompressFileToStream", archive.DecompressFileToStream("x", stream)},
            {"AddFile", archive.AddFile("x", "x")},
            {"DeleteFiles", archive.DeleteFiles({"x"})},
        };
        for (const auto& op : ops) {
            EXPECT_FALSE(op.ok);
        }
        // The last call's text names its operation.
        EXPECT_EQ(archive.LastError(),
                  kPrefix + "\"DeleteFiles\" - Archives Class is not initialized to specific type!");
        // A new failing call replaces the stored text with its own operation name.
        EXPECT_FALSE(archive.DecompressToDir(Dir().string()));
        EXPECT_EQ(archive.LastError(),
                  kPrefix + "\"DecompressToDir\" - Archives Class is not initialized to specific type!");
    }
}

TEST_F(ArchiveTest, KindRegistryErrors) {
    TArchive archive((Dir() / "a.bin").string());
    // An unknown id fails each registry query with that query's own name in the text;
    // ArchiveTypeName also returns an empty string.
    EXPECT_FALSE(archive.SetArchiveType(99));
    EXPECT_EQ(archive.LastError(), kPrefix + "\"SetArchiveType\" - required ArchiveType is not available!");
    EXPECT_EQ(archive.ArchiveTypeName(99), "");
    EXPECT_EQ(archive.LastError(), kPrefix + "\"ArchiveTypeName\" - unknown value in parameter AArchiveType!");
    EXPECT_FALSE(archive.ArchiveIsAvailable(99));
    EXPECT_EQ(archive.LastError(), kPrefix + "\"ArchiveIsAvailable\" - unknown value in parameter AArchiveType!");

    EXPECT_EQ(archive.ArchiveTypeName(nv::kArchiveTypeCab), "CAB");
    EXPECT_TRUE(archive.ArchiveIsAvailable(nv::kArchiveTypeCab));
    // A successful SetArchiveType clears LastError.
    EXPECT_TRUE(archive.SetArchiveType(nv::kArchiveTypeCab));
    EXPECT_EQ(archive.LastError(), "");

    auto& manager = nv::TArchiveManager::Instance();
    // Kind 90 names a library that cannot be loaded, so it is unavailable both by id and by the
    // extension ".nolib", although its factory would work.
    manager.Register(90, "NOLIB", "libnv-no-such-archiver.so", [](TArchive& a) {
        return std::make_unique<nv::tCABArchive>(a);
    });
    EXPECT_FALSE(archive.ArchiveIsAvailable(90));
    EXPECT_FALSE(archive.SetArchiveType(90));
    EXPECT_EQ(archive.LastError(), kPrefix + "\"SetArchiveType\" - required ArchiveType is not available!");
    TArchive byExtension((Dir() / "x.nolib").string());
    EXPECT_EQ(byExtension.ArchiveType(), 0);

    // Kind 91's factory throws, so SetArchiveType reports the creation error and the archive keeps
    // its previous kind, CAB.
    manager.Register(91, "BROKEN", "", [](TArchive&) -> std::unique_ptr<nv::tArchiveFrame> {
        throw std::runtime_error("no");
    });
    EXPECT_FALSE(archive.SetArchiveType(91));
    EXPECT_EQ(archive.LastError(), kPrefix + "\"SetArchiveType\" - Create Instance of archive error!");
    EXPECT_EQ(archive.ArchiveType(), nv::kArchiveTypeCab);
}

// A kind that supports neither source streams nor adding: the base checks alone.
class PlainKind : public nv::tArchiveFrame {
public:
    using tArchiveFrame::tArchiveFrame;
};

// PlainKind overrides nothing, so every failure here comes from the tArchiveFrame checks alone.
TEST_F(ArchiveTest, BaseChecksGiveTheKindErrors) {
    nv::TArchiveManager::Instance().Register(92, "TST", "", [](TArchive& a) { return std::make_unique<PlainKind>(a); });
    std::string file = (Dir() / "x.tst").string();
    TArchive archive(file);
    ASSERT_EQ(archive.ArchiveType(), 92);
    std::vector<std::string> names;
    EXPECT_FALSE(archive.GetFileList(&names));
    EXPECT_EQ(archive.LastError(), "File \"" + file + "\" does not exist!");

    // A symlink to itself exists as a directory entry but cannot be opened, giving ELOOP, which
    // the error text shows as a number.
    fs::create_symlink(file, file);  // a link to itself: there, but it cannot be opened
    EXPECT_FALSE(archive.DecompressToDir(Dir().string()));
    EXPECT_EQ(archive.LastError(), "Cannot open file " + std::to_string(ELOOP) + " \"" + file + "\"!");
    fs::remove(file);

    // With the file present, adding fails because PlainKind leaves adding unsupported, and a set
    // source stream fails because the base accepts none.
    WriteFile(file, "content");
    EXPECT_FALSE(archive.AddFile(file, "y"));
    EXPECT_EQ(archive.LastError(), "Adding to archive is not supported (\"TST\" archive)!");
    nv::TMemoryStream stream("bytes");
    archive.SetSourceStream(&stream);
    EXPECT_FALSE(archive.GetFileList(&names));
    EXPECT_EQ(archive.LastError(), "Source stream is not supported (\"TST\" archive)!");
}

TEST_F(ArchiveTest, UnpacksAllMembersIntoFoldersWithTheirDates) {
    const std::vector<std::pair<std::string, std::string>> members = {
        {"BIN_NVDATA.HCF", SampleBytes(70000, 1)}, {"lang\\info.ini", "[Main]\r\nShortName=de\r\n"},
        {"lang\\deep\\language.ini", SampleBytes(3000, 2)}, {"empty.txt", ""}};
    // Source files get a known last-write time; the members carry it in local DOS form.
    std::string cab;
    {
        nv::TBKCabWriter writer;
        cab = (Dir() / "update.cab").string();
        writer.Create(cab);
        int n = 0;
        for (const auto& [name, bytes] : members) {
            fs::path source = Dir() / "src" / std::to_string(n++);
            WriteFile(source, bytes);
            // tm_mon counts from 0, so 4 is May; tm_isdst -1 lets mktime decide daylight saving,
            // so the local time reads back unchanged.
            struct tm when {};
            when.tm_year = 2021 - 1900;
            when.tm_mon = 4;
            when.tm_mday = 17;
            when.tm_hour = 8;
            when.tm_min = 9;
            when.tm_sec = 10;
            when.tm_isdst = -1;
            // Access and modification times are both set; only the modification time is checked
            // below.
            struct timespec times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
            writer.AddFile(source.string(), name);
        }
        writer.FlushCabinet();
    }
    TArchive archive(cab);
    fs::path target = Dir() / "out";
    ASSERT_TRUE(archive.DecompressToDir(target.string())) << archive.LastError();
    EXPECT_EQ(archive.LastError(), "");
    // Backslashes in member names become host folders; dates are compared in local time because
    // members store local time.
    for (const auto& [name, bytes] : members) {
        std::string host = name;
        std::replace(host.begin(), host.end(), '\\', '/');
        EXPECT_EQ(ReadFile(target / host), bytes) << name;
        struct stat st {};
        ASSERT_EQ(stat((target / host).c_str(), &st), 0);
        struct tm local {};
        localtime_r(&st.st_mtime, &local);
        EXPECT_EQ(local.tm_year, 2021 - 1900);
        EXPECT_EQ(local.tm_mday, 17);
        EXPECT_EQ(local.tm_hour, 8);
        // The seconds were set to an even value, which the two-second resolution of DOS time keeps
        // exact.
        EXPECT_EQ(local.tm_sec, 10);
    }
    std::vector<std::string> names;
    ASSERT_TRUE(archive.GetFileList(&names));
    EXPECT_EQ(names, (std::vector<std::string>{"BIN_NVDATA.HCF", "lang\\info.ini", "lang\\deep\\language.ini",
                                                "empty.txt"}));
    // FileList gives the same names in the same order as GetFileList.
    EXPECT_EQ(archive.FileList(), names);
}

// The filter "sub\b.TXT" matches member "Sub\B.txt" by MemberKey, but the unpacked file keeps the
// member's own spelling.
TEST_F(ArchiveTest, FilterPicksOneMemberIgnoringCase) {
    std::string cab = MakeCab({{"a.txt", "A"}, {"Sub\\B.txt", "B"}, {"c.txt", "C"}});
    TArchive archive(cab);
    fs::path target = Dir() / "one";
    ASSERT_TRUE(archive.DecompressToDir(target.string(), "sub\\b.TXT")) << archive.LastError();
    EXPECT_EQ(ReadFile(target / "Sub" / "B.txt"), "B");
    EXPECT_FALSE(fs::exists(target / "a.txt"));
    EXPECT_FALSE(fs::exists(target / "c.txt"));

    // A filter that matches nothing fails, and the error names DecompressToDir because no stream
    // target is set.
    EXPECT_FALSE(archive.DecompressToDir(target.string(), "missing.txt"));
    EXPECT_EQ(archive.LastError(), kPrefix + "\"DecompressToDir\" - file \"missing.txt\" is not in the archive!");
}

TEST_F(ArchiveTest, OneMemberIntoMemory) {
    std::string big = SampleBytes(90000, 3);
    std::string cab = MakeCab({{"language.ini", big}, {"info.ini", "[Main]\r\nShortName=fr\r\n"}});
    TArchive archive(cab);
    // The old contents are replaced, not appended to, because opening the pseudo name for writing
    // clears the stream.
    nv::TMemoryStream stream("old contents are replaced");
    ASSERT_TRUE(archive.DecompressFileToStream("INFO.INI", stream)) << archive.LastError();
    EXPECT_EQ(stream.ToString(), "[Main]\r\nShortName=fr\r\n");
    EXPECT_EQ(stream.Position(), 0u);
    ASSERT_TRUE(archive.DecompressFileToStream("language.ini", stream));
    EXPECT_EQ(stream.ToString(), big);
    // The empty target folder that DecompressFileToStream passes must not leave a copy in the
    // working directory.
    EXPECT_FALSE(fs::exists(fs::current_path() / "info.ini"));

    EXPECT_FALSE(archive.DecompressFileToStream("nothere.ini", stream));
    EXPECT_EQ(archive.LastError(),
              kPrefix + "\"DecompressFileToStream\" - file \"nothere.ini\" is not in the archive!");
}

// The cabinet file is removed after its bytes are copied, so every read must go through the source
// stream; the name "memory.cab" only selects the kind.
TEST_F(ArchiveTest, ReadsAnArchiveFromASourceStream) {
    std::string cab = MakeCab({{"x.txt", "from memory"}, {"y\\z.txt", "zz"}});
    nv::TMemoryStream source(ReadFile(cab));
    fs::remove(cab);
    TArchive archive("memory.cab");
    archive.SetSourceStream(&source);
    std::vector<std::string> names;
    ASSERT_TRUE(archive.GetFileList(&names)) << archive.LastError();
    EXPECT_EQ(names, (std::vector<std::string>{"x.txt", "y\\z.txt"}));
    nv::TMemoryStream out;
    ASSERT_TRUE(archive.DecompressFileToStream("x.txt", out));
    EXPECT_EQ(out.ToString(), "from memory");
    ASSERT_TRUE(archive.DecompressToDir((Dir() / "m").string()));
    EXPECT_EQ(ReadFile(Dir() / "m" / "y" / "z.txt"), "zz");
    // Rebuild refuses a stream source, so adding fails with the adding-unsupported text.
    EXPECT_FALSE(archive.AddFile(cab, "n"));
    EXPECT_EQ(archive.LastError(), "Adding to archive is not supported (\"CAB\" archive)!");
}

// The working directory is switched to Dir(), so an unpack into "" would show up there; the facade
// rejects the empty folder and nothing appears.
TEST_F(ArchiveTest, EmptyTargetFolderUnpacksNothing) {
    std::string cab = MakeCab({{"a.txt", "A"}});
    TArchive archive(cab);
    fs::path cwd = fs::current_path();
    fs::current_path(Dir());
    EXPECT_FALSE(archive.DecompressToDir(""));
    fs::current_path(cwd);
    EXPECT_EQ(archive.LastError(), kPrefix + "\"DecompressToDir\" - parameter TargetDit (string) is empty!");
    EXPECT_FALSE(fs::exists(Dir() / "a.txt"));
}

// Bytes that are not a cabinet fail OpenSource with the generic initialization text for both
// operations; a missing file is caught earlier by the base with its own text.
TEST_F(ArchiveTest, NotACabinetAndMissingFile) {
    std::string fake = SaveRaw("This is a text file, not a cabinet.", "fake.cab");
    TArchive archive(fake);
    EXPECT_FALSE(archive.DecompressToDir((Dir() / "o").string()));
    EXPECT_EQ(archive.LastError(), "Cannot initialize archive \"" + fake + "\"!");
    std::vector<std::string> names;
    EXPECT_FALSE(archive.GetFileList(&names));
    EXPECT_EQ(archive.LastError(), "Cannot initialize archive \"" + fake + "\"!");

    std::string missing = (Dir() / "missing.cab").string();
    TArchive none(missing);
    EXPECT_FALSE(none.DecompressToDir((Dir() / "o").string()));
    EXPECT_EQ(none.LastError(), "File \"" + missing + "\" does not exist!");
}

// By default a read-only file in the way is replaced; with KeepReadOnly set on the reader it is
// left as it was, and the unpack still succeeds.
TEST_F(ArchiveTest, ReadOnlyTargetsAreReplacedOrKept) {
    std::string cab = MakeCab({{"data.txt", "new"}});
    fs::path target = Dir() / "ro";
    WriteFile(target / "data.txt", "old");
    chmod((target / "data.txt").c_str(), 0444);
    TArchive archive(cab);
    ASSERT_TRUE(archive.DecompressToDir(target.string())) << archive.LastError();
    EXPECT_EQ(ReadFile(target / "data.txt"), "new");

    WriteFile(target / "data.txt", "old");
    chmod((target / "data.txt").c_str(), 0444);
    auto* kind = dynamic_cast<nv::tCABArchive*>(archive.Frame());
    ASSERT_NE(kind, nullptr);
    kind->Reader().KeepReadOnly = true;
    ASSERT_TRUE(archive.DecompressToDir(target.string()));
    EXPECT_EQ(ReadFile(target / "data.txt"), "old");
}

TEST_F(ArchiveTest, MemberAttributesAndAdjustRights) {
    // The first member's extra fields carry the read-only attribute, which unpacking turns into a
    // mode without write bits; the second member uses the builder's defaults.
    RawMember readOnly{"ro.txt", "read only", (41 << 9) | (1 << 5) | 2, 0, 0x21};
    RawMember plain{"rw.txt", "plain"};
    std::string cab = SaveRaw(BuildRawCab({readOnly, plain}), "attr.cab");
    TArchive archive(cab);
    fs::path target = Dir() / "attr";
    ASSERT_TRUE(archive.DecompressToDir(target.string())) << archive.LastError();
    struct stat st {};
    ASSERT_EQ(stat((target / "ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(stat((target / "rw.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);

    // The second unpack replaces the read-only file, and adjustRights then sets each unpacked file
    // to exactly 0666.
    ASSERT_TRUE(archive.DecompressToDir(target.string(), "", true)) << archive.LastError();
    for (const char* name : {"ro.txt", "rw.txt"}) {
        ASSERT_EQ(stat((target / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u) << name;
    }
}

TEST_F(ArchiveTest, HostileNamesAndPlantedLinksWriteNothing) {
    fs::path outside = Dir() / "outside";
    fs::create_directories(outside);
    // Each name would put a file outside the target through parent steps, an absolute path or a
    // drive prefix; the whole cabinet is rejected as corrupt, good.txt is not left behind and
    // nothing reaches outside.
    for (const char* name : {"..\\outside\\evil.txt", "/tmp/evil.txt", "C:\\evil.txt", "a\\..\\..\\outside\\evil.txt"}) {
        std::string cab = SaveRaw(BuildRawCab({{"good.txt", "good"}, {name, "evil"}}), "hostile.cab");
        TArchive archive(cab);
        fs::path target = Dir() / "target";
        EXPECT_FALSE(archive.DecompressToDir(target.string())) << name;
        EXPECT_EQ(archive.LastError(), "Cabinet file is corrupt [0x0004]") << name;
        EXPECT_FALSE(fs::exists(target / "good.txt")) << name;
        EXPECT_TRUE(fs::is_empty(outside)) << name;
    }
    // A link planted inside the target folder does not lead the unpacking outside.
    std::string cab = MakeCab({{"sub\\evil.txt", "evil"}});
    fs::path target = Dir() / "planted";
    fs::create_directories(target);
    // The target's sub folder is a link to a folder outside; unpacking fails with a write error
    // instead of following it.
    fs::create_directory_symlink(outside, target / "sub");
    TArchive archive(cab);
    EXPECT_FALSE(archive.DecompressToDir(target.string()));
    EXPECT_EQ(archive.LastError(), "Failure writing to target file [0x0008].\nToo many levels of symbolic links [0x0028].");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ArchiveTest, DamagedCabinetsFailCleanly) {
    // Cutting the last 20000 bytes damages the second member's data; the reader fails as corrupt
    // and removes the partly written b.bin.
    std::string good = ReadFile(MakeCab({{"a.bin", SampleBytes(60000, 4)}, {"b.bin", SampleBytes(60000, 5)}}));
    std::string cab = SaveRaw(good.substr(0, good.size() - 20000), "cut.cab");
    TArchive archive(cab);
    fs::path target = Dir() / "cut";
    EXPECT_FALSE(archive.DecompressToDir(target.string()));
    EXPECT_EQ(archive.LastError(), "Cabinet file is corrupt [0x0004]");
    EXPECT_FALSE(fs::exists(target / "b.bin")) << "a half-written member is removed";

    // An unexpected major version makes the cabinet check fail, so the text is the initialization
    // error, not an FDI code.
    RawCabOptions v9;
    v9.versionMajor = 9;
    TArchive wrongVersion(SaveRaw(BuildRawCab({{"a", "a"}}, v9), "v9.cab"));
    EXPECT_FALSE(wrongVersion.DecompressToDir(target.string()));
    EXPECT_EQ(wrongVersion.LastError(), "Cannot initialize archive \"" + (Dir() / "v9.cab").string() + "\"!");

    // A folder compression type the reader does not know passes the header check but fails at
    // extraction with its own FDI code.
    RawCabOptions badType;
    badType.kind = RawFolderKind::CustomType;
    badType.customType = 0x0F;
    TArchive unknown(SaveRaw(BuildRawCab({{"a", "a"}}, badType), "type.cab"));
    EXPECT_FALSE(unknown.DecompressToDir(target.string()));
    EXPECT_EQ(unknown.LastError(), "Unknown compression type in a cabinet folder [0x0006]");
}

// The raw builder makes an LZX folder with an uncompressed block, a path the writer never produces
// because it writes MSZIP.
TEST_F(ArchiveTest, ReadsLzxAndGcabCabinets) {
    RawCabOptions lzx;
    lzx.kind = RawFolderKind::LzxUncompressedBlock;
    std::string text = SampleBytes(45000, 6);
    TArchive archive(SaveRaw(BuildRawCab({{"domains\\d.dat", text}}, lzx), "lzx.cab"));
    ASSERT_TRUE(archive.DecompressToDir((Dir() / "lzx").string())) << archive.LastError();
    EXPECT_EQ(ReadFile(Dir() / "lzx" / "domains" / "d.dat"), text);

    ASSERT_TRUE(HaveTool("gcab")) << "the gcab tool (Debian package gcab) is needed for this test";
    WriteFile(Dir() / "in" / "Norvane.exe", SampleBytes(50000, 7));
    std::string cab = (Dir() / "app.cab").string();
    // gcab builds a compressed (-z) cabinet from inside the in folder; the member is then read
    // into memory under a lowercase name.
    ASSERT_EQ(RunShell("cd " + Quote((Dir() / "in").string()) + " && gcab -c -z " + Quote(cab) + " Norvane.exe"), 0);
    TArchive app(cab);
    nv::TMemoryStream stream;
    ASSERT_TRUE(app.DecompressFileToStream("norvane.exe", stream)) << app.LastError();
    EXPECT_EQ(stream.ToString(), ReadFile(Dir() / "in" / "Norvane.exe"));
}

// Adding "dir\new.txt" appends it; adding under "A.TXT" drops "a.txt" and appends the replacement,
// giving the order b.txt, dir\new.txt, A.TXT.
TEST_F(ArchiveTest, AddAndDeleteRewriteTheCabinet) {
    std::string cab = MakeCab({{"a.txt", "A"}, {"b.txt", "B"}});
    WriteFile(Dir() / "new.txt", "NEW");
    WriteFile(Dir() / "a2.txt", "A2");
    TArchive archive(cab);
    ASSERT_TRUE(archive.AddFile((Dir() / "new.txt").string(), "dir\\new.txt")) << archive.LastError();
    ASSERT_TRUE(archive.AddFiles({(Dir() / "a2.txt").string()}, {"A.TXT"})) << archive.LastError();
    EXPECT_EQ(archive.FileList(), (std::vector<std::string>{"b.txt", "dir\\new.txt", "A.TXT"}));
    // "B.txt" matches member "b.txt" with letter case ignored.
    ASSERT_TRUE(archive.DeleteFiles({"B.txt"})) << archive.LastError();
    EXPECT_EQ(archive.FileList(), (std::vector<std::string>{"dir\\new.txt", "A.TXT"}));
    nv::TMemoryStream stream;
    ASSERT_TRUE(archive.DecompressFileToStream("a.txt", stream));
    EXPECT_EQ(stream.ToString(), "A2");
    // A missing name fails the delete and names DeleteFiles; no temporary file is left beside the
    // archive.
    EXPECT_FALSE(archive.DeleteFiles({"ZZZ"}));
    EXPECT_EQ(archive.LastError(), kPrefix + "\"DeleteFiles\" - file \"ZZZ\" is not in the archive!");
    EXPECT_FALSE(fs::exists(cab + ".nvtmp"));
}

// Codes 0 to 12 map to fixed texts for both the reading and the writing side; FCI codes 9 to 12
// all share the generic text.
TEST(ArchiveErrorTexts, CabinetMessages) {
    const char* const kFdi[] = {"No error",
                                "Cabinet not found",
                                "Cabinet file does not have the correct format",
                                "Cabinet file has an unknown version number",
                                "Cabinet file is corrupt",
                                "Could not allocate enough memory",
                                "Unknown compression type in a cabinet folder",
                                "Failure decompressing data from a cabinet file",
                                "Failure writing to target file",
                                "Cabinets in a set do not have the same RESERVE sizes",
                                "Cabinet returned on fdintNEXT_CABINET is incorrect",
                                "FDI aborted",
                                "FDI error"};
    const char* const kFci[] = {"No error",
                                "Failure opening file to be stored in cabinet",
                                "Failure reading file to be stored in cabinet",
                                "Out of memory in FCI",
                                "Could not create a temporary file",
                                "Unknown compression type",
                                "Could not create cabinet file",
                                "Client requested abort",
                                "Failure compressing data",
                                "FCI error",
                                "FCI error",
                                "FCI error",
                                "FCI error"};
    for (int code = 0; code <= 12; ++code) {
        EXPECT_EQ(nv::FdiErrorText(code), kFdi[code]);
        EXPECT_EQ(nv::FciErrorText(code), kFci[code]);
    }
    // Out-of-range codes and an unset ERF give the generic text; a set ERF adds its code in four
    // hex digits and, when the system error is nonzero, that error's text and number on a second
    // line.
    EXPECT_EQ(nv::FdiErrorText(-1), "FDI error");
    win::ERF erf;
    EXPECT_EQ(nv::CabinetErrorMessage(false, erf), "FDI error");
    EXPECT_EQ(nv::CabinetErrorMessage(true, erf), "FCI error");
    erf.Set(win::FDIERROR_CABINET_NOT_FOUND, ENOENT, "");
    EXPECT_EQ(nv::CabinetErrorMessage(false, erf), "Cabinet not found [0x0001].\nNo such file or directory [0x0002].");
    erf.Set(11, 0, "");
    EXPECT_EQ(nv::CabinetErrorMessage(false, erf), "FDI aborted [0x000B]");
    erf.Set(12, 0, "");
    EXPECT_EQ(nv::CabinetErrorMessage(true, erf), "FCI error [0x000C]");
    // Writer-side internal errors name their own module in the prefix.
    EXPECT_EQ(nv::CabInternalError("AddFile", "why"), "Internal error in module \"CabBKComps2\": \nFunction \"AddFile\" - why");
}

TEST_F(ArchiveTest, ReaderEnumerationAndAbort) {
    std::string cab = MakeCab({{"a", "1"}, {"b", "22"}, {"c", "333"}});
    nv::TBKCabReader reader;
    std::vector<std::pair<std::string, uint32_t>> seen;
    // Sizes come from the member headers: 1, 2 and 3 bytes.
    reader.EnumerateFiles(cab, [&](const nv::TBKCabFileInfo& info) {
        seen.emplace_back(info.Name, info.Size);
        return nv::TBKCabAction::Continue;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{{"a", 1}, {"b", 2}, {"c", 3}}));
    try {
        // Returning Abort ends the enumeration with an EBKCabinet carrying the FDI aborted code.
        reader.EnumerateFiles(cab, [](const nv::TBKCabFileInfo& info) {
            return info.Name == "b" ? nv::TBKCabAction::Abort : nv::TBKCabAction::Continue;
        });
        ADD_FAILURE() << "abort must raise";
    } catch (const nv::EBKCabinet& e) {
        EXPECT_STREQ(e.what(), "FDI aborted [0x000B]");
    }
    // The extract callback may rename, skip (empty target) or abort.
    fs::path out = Dir() / "cb";
    // Assigning to target renames the output file and clearing it skips the member; UnpackedFiles
    // lists only the files actually written, in order.
    reader.ExtractFiles(cab, out.string(), [&](const nv::TBKCabFileInfo& info, std::string& target) {
        if (info.Name == "a") target = (out / "renamed").string();
        if (info.Name == "b") target.clear();
        return nv::TBKCabAction::Continue;
    });
    EXPECT_EQ(ReadFile(out / "renamed"), "1");
    EXPECT_FALSE(fs::exists(out / "b"));
    EXPECT_EQ(ReadFile(out / "c"), "333");
    EXPECT_EQ(reader.UnpackedFiles(), (std::vector<std::string>{(out / "renamed").string(), (out / "c").string()}));
    // Abort during extraction raises as well.
    EXPECT_THROW(reader.ExtractFiles(cab, out.string(), [](const nv::TBKCabFileInfo&, std::string&) {
        return nv::TBKCabAction::Abort;
    }),
                 nv::EBKCabinet);
    // The four signature bytes alone do not pass; for a real cabinet, IsCabinet can also fill
    // header info such as the file count.
    nv::TMemoryStream notCab("MSCF but nothing more");
    EXPECT_FALSE(reader.IsCabinet(notCab));
    nv::TMemoryStream real(ReadFile(cab));
    win::FDICABINETINFO info;
    ASSERT_TRUE(reader.IsCabinet(real, &info));
    EXPECT_EQ(info.cFiles, 3);
}

TEST_F(ArchiveTest, WriterSettingsAndErrors) {
    nv::TBKCabWriter writer;
    // LZX is requested by default, but MSZIP is what a cabinet actually gets.
    EXPECT_EQ(writer.Compression, win::CabCompression::LZX);
    EXPECT_EQ(writer.CompressionWindow, 21);
    EXPECT_EQ(writer.MaxCabinetSize, 0u);
    EXPECT_EQ(writer.EffectiveCompression(), win::CabCompression::MSZIP);
    // The number goes before the file name's extension; a dot in a folder name is not treated as
    // one, and a name without an extension gets the number at its end.
    EXPECT_EQ(writer.CabinetName("/u/upd.cab", 3), "/u/upd3.cab");
    EXPECT_EQ(writer.CabinetName("/u.d/upd", 2), "/u.d/upd2");
    EXPECT_EQ(writer.DiskName(2), "Disk2");
    // A template replaces the whole name, whatever cabinet name is given.
    writer.CabinetNameTemplate = "part*.cab";
    EXPECT_EQ(writer.CabinetName("x.cab", 7), "part7.cab");

    try {
        // AddFile before Create raises the writer's internal error.
        writer.AddFile("/x", "x");
        ADD_FAILURE();
    } catch (const nv::EBKCabinet& e) {
        EXPECT_STREQ(e.what(), "Internal error in module \"CabBKComps2\": \nFunction \"AddFile\" - cabinet is not created!");
    }
    writer.Create((Dir() / "w.cab").string());
    try {
        // A missing source file is raised at AddFile with FCI code 1 and the system error.
        writer.AddFile((Dir() / "missing").string(), "m");
        ADD_FAILURE();
    } catch (const nv::EBKCabinet& e) {
        EXPECT_STREQ(e.what(), "Failure opening file to be stored in cabinet [0x0001].\nNo such file or directory [0x0002].");
        EXPECT_EQ(e.Code(), 1);
    }
    // A cabinet in a missing folder is accepted by Create and AddFile; the failure only appears at
    // FlushCabinet.
    writer.Create((Dir() / "nodir" / "w.cab").string());
    WriteFile(Dir() / "f", "f");
    writer.AddFile((Dir() / "f").string(), "f");
    try {
        writer.FlushCabinet();
        ADD_FAILURE();
    } catch (const nv::EBKCabinet& e) {
        EXPECT_STREQ(e.what(), "Could not create cabinet file [0x0006].\nNo such file or directory [0x0002].");
    }

    // A cabinet written into memory reads back.
    nv::TMemoryStream stream;
    // An uncompressed cabinet is written into a memory stream; FlushFolder before FlushCabinet is
    // allowed.
    writer.Compression = win::CabCompression::None;
    writer.Create(stream);
    writer.AddFile((Dir() / "f").string(), "inner\\f.txt");
    writer.FlushFolder();
    writer.FlushCabinet();
    ASSERT_GT(stream.Size(), 36u);
    // The stream must begin with the cabinet signature and read back as a source stream with the
    // one member.
    EXPECT_EQ(stream.ToString().substr(0, 4), "MSCF");
    TArchive archive("mem.cab");
    archive.SetSourceStream(&stream);
    EXPECT_EQ(archive.FileList(), (std::vector<std::string>{"inner\\f.txt"}));
}

TEST(StreamMan, PseudoNamesAndDeletion) {
    nv::TMemoryStream a, b;
    nv::TStreamRegistration ra(a), rb(b);
    // Names start with "Stream_" and carry consecutive numbers for registrations made one after
    // the other.
    EXPECT_EQ(ra.Name().rfind("Stream_", 0), 0u);
    EXPECT_NE(ra.Name(), rb.Name());
    EXPECT_EQ(std::stoul(rb.Name().substr(7)), std::stoul(ra.Name().substr(7)) + 1);
    auto& man = nv::tStreamMan::Instance();
    EXPECT_TRUE(man.IsStreamName(ra.Name()));
    try {
        man.Delete(ra.Name());
        ADD_FAILURE();
    } catch (const nv::EBKCabinet& e) {
        EXPECT_STREQ(e.what(), "Unexpected operation during decompression to memory");
    }
    // Two handles on one stream keep their own positions.
    int error = 0;
    // The write handle fills the stream; each read handle then starts at 0 on its own, so r1 gets
    // "he" and r2 gets "hel", not "llo".
    auto w = man.Open(ra.Name(), win::CabOpenMode::Write, &error);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Write("hello", 5), 5);
    auto r1 = man.Open(ra.Name(), win::CabOpenMode::Read, &error);
    auto r2 = man.Open(ra.Name(), win::CabOpenMode::Read, &error);
    char buf[8] = {};
    EXPECT_EQ(r1->Read(buf, 2), 2);
    EXPECT_EQ(r2->Read(buf + 2, 3), 3);
    EXPECT_EQ(std::string(buf, 5), "hehel");
    // SEEK_END is measured from the stream's current size of 5.
    EXPECT_EQ(r1->Seek(0, SEEK_END), 5);

    nvtest::TempRoot root;
    fs::path file = root.path() / "gone";
    WriteFile(file, "x");
    // A host path is deleted normally.
    man.Delete(file.string());
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
