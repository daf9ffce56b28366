/*
 * Tests resource lookup against the test executable, a copy of it, a shared test library linked
 * into it, and an ELF file without resources. It then feeds missing, non-ELF, truncated and
 * byte-damaged files to ResourceModule::Open, and also straight to ReadElfResources through a
 * MemorySource. The VersionInfo tests read the version resource of files and check the text parser
 * and its round trip through FormatVersionInfo. The build supplies the data folder, the library
 * path and the big resource file through the NV_RESOURCE_* macros. The expected bytes of each
 * resource are the files in that folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/resource/elf_resources.h"
#include "platform/resource/resource_module.h"
#include "platform/resource/version_info.h"

// Defined in the test library; calling it and taking its address give the tests a code address
// inside that library.
extern "C" int nv_resource_testlib_marker();

namespace {
namespace fs = std::filesystem;

const fs::path kTestData = NV_RESOURCE_TESTDATA;
const fs::path kTestLib = NV_RESOURCE_TESTLIB;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Folds lookup and read into one string, so a failure shows in the EXPECT_EQ message as <missing>
// or <unreadable> instead of as a mismatch of empty text.
std::string ResourceText(win::ResourceModule& module, const win::ResourceId& name,
                         const win::ResourceId& type) {
    const win::ResourceEntry* entry = module.Find(name, type);
    if (entry == nullptr) return "<missing>";
    std::string text;
    if (!module.Read(*entry, text)) return "<unreadable>";
    return text;
}

// A scratch folder for one test.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "nvres.XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place; if it fails, path_ stays empty.
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Expected {
    win::ResourceId name;
    win::ResourceId type;
    fs::path file;
};

// The resources of the test executable. The name "#7" is the number 7 and the type "#10" equals
// RT_RCDATA, so numeric spellings must meet numeric entries. One data file may back several
// resources.
std::vector<Expected> OwnResources() {
    return {
        {"BIN_TEST", win::RT_RCDATA, kTestData / "bytes.bin"},
        {"page.html", win::RT_HTML, kTestData / "page.html"},
        {"HCLOGO_MASK", win::RT_BITMAP, kTestData / "bytes.bin"},
        {"#7", win::RT_RCDATA, kTestData / "config.txt"},
        {"EMPTY", win::RT_RCDATA, kTestData / "empty.bin"},
        {"BIG", win::RT_RCDATA, NV_RESOURCE_BIG},
        {"config", "#10", kTestData / "config.txt"},
    };
}

void ExpectOwnResources(win::ResourceModule& module) {
    for (const auto& want : OwnResources()) {
        SCOPED_TRACE(want.name.ToString());
        std::string bytes = ReadAll(want.file);
        EXPECT_EQ(ResourceText(module, want.name, want.type), bytes);
    }
}

TEST(Resources, ReadsTheRunningExecutable) {
    win::ResourceModule module;
    ASSERT_TRUE(module.OpenSelf()) << module.ErrorText();
    // OpenSelf must report the link target, not /proc/self/exe itself.
    EXPECT_EQ(module.Path(), fs::read_symlink("/proc/self/exe"));
    ExpectOwnResources(module);
    // Both tables of the executable and its version resource: eight entries in all.
    EXPECT_EQ(module.Entries().size(), OwnResources().size() + 1);
}

TEST(Resources, ReadsAnExecutableFileThatDoesNotRun) {
    ScratchDir dir;
    fs::path copy = dir.path() / "Norvane_srv.exe";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
    win::ResourceModule module;
    ASSERT_TRUE(module.Open(copy)) << module.ErrorText();
    // The module keeps the file open: replacing it on disk changes nothing for the reader.
    fs::remove(copy);
    ExpectOwnResources(module);
}

TEST(Resources, ReadsASharedLibraryFromItsFile) {
    win::ResourceModule module;
    ASSERT_TRUE(module.Open(kTestLib)) << module.ErrorText();
    EXPECT_EQ(ResourceText(module, "LIBDATA", win::RT_RCDATA), ReadAll(kTestData / "bytes.bin"));
    // A numbered name under the type TYPELIB, which stays a name because it is not among the known
    // type words.
    EXPECT_EQ(ResourceText(module, win::ResourceId(uint16_t{1}), "TYPELIB"),
              ReadAll(kTestData / "typelib.tlb"));
    // The executable's resources are not the library's.
    EXPECT_EQ(module.Find("BIN_TEST", win::RT_RCDATA), nullptr);
}

TEST(Resources, FindsTheModuleOfAnAddress) {
    // Calling the marker first checks that the library's code runs before its address is looked
    // up.
    ASSERT_EQ(nv_resource_testlib_marker(), 42);
    win::ResourceModule library;
    ASSERT_TRUE(library.OpenModuleOf(reinterpret_cast<const void*>(&nv_resource_testlib_marker)));
    EXPECT_EQ(fs::canonical(library.Path()), fs::canonical(kTestLib));
    EXPECT_NE(library.Find("LIBDATA", win::RT_RCDATA), nullptr);

    win::ResourceModule self;
    // OwnResources lies in the executable, whose dl_iterate_phdr entry has an empty name, so this
    // takes the OpenSelf path.
    ASSERT_TRUE(self.OpenModuleOf(reinterpret_cast<const void*>(&OwnResources)));
    EXPECT_NE(self.Find("BIN_TEST", win::RT_RCDATA), nullptr);

    // Loaded modules are found by file name whatever the letter case.
    fs::path found = win::ResourceModule::FindLoadedModule("LIBNV_RESOURCE_TESTLIB.SO");
    EXPECT_EQ(fs::canonical(found), fs::canonical(kTestLib));
    EXPECT_TRUE(win::ResourceModule::FindLoadedModule("no-such-module.so").empty());
}

TEST(Resources, NamesAndTypesMatchAsResourceCompilersStoreThem) {
    win::ResourceModule module;
    ASSERT_TRUE(module.OpenSelf());
    // Each case pairs a name and a type, spelled as a caller would, with whether Find should
    // succeed. String literals go through the string constructor, so only "#n" spellings become
    // numbers.
    struct Case {
        win::ResourceId name;
        win::ResourceId type;
        bool found;
    } cases[] = {
        {"bin_test", win::RT_RCDATA, true},           // names ignore letter case
        {"Bin_Test", "#10", true},                     // "#10" is the number 10
        {"BIN_TEST", win::RT_HTML, false},             // right name, wrong type
        {"BIN_TEST", "RCDATA", false},                 // the text "RCDATA" is a type name
        {win::ResourceId(uint16_t{7}), win::RT_RCDATA, true},
        {"7", win::RT_RCDATA, false},                  // the name "7" is not the number 7
        {"PAGE.HTML", win::RT_HTML, true},
        {"NO_SUCH", win::RT_RCDATA, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.ToString() + " " + c.type.ToString());
        EXPECT_EQ(module.Find(c.name, c.type) != nullptr, c.found);
    }
    // FromScript differs from the string constructor: type words in any case and bare digits
    // become numbers, while TYPELIB stays an upper-cased name.
    EXPECT_EQ(win::ResourceId::FromScript("rcdata"), win::ResourceId(win::RT_RCDATA));
    EXPECT_EQ(win::ResourceId::FromScript("23"), win::ResourceId(win::RT_HTML));
    EXPECT_EQ(win::ResourceId::FromScript("TypeLib"), win::ResourceId("TYPELIB"));
    EXPECT_FALSE(win::ResourceId::FromScript("TypeLib").IsNumber());
}

TEST(Resources, AnElfFileWithoutResourcesOpensEmpty) {
    win::ResourceModule module;
    // Relies on /bin/sh being an ELF file with no resource table.
    ASSERT_TRUE(module.Open("/bin/sh")) << module.ErrorText();
    EXPECT_TRUE(module.Entries().empty());
    EXPECT_EQ(module.Find(win::VS_VERSION_INFO, win::RT_VERSION), nullptr);
}

TEST(Resources, FilesThatAreNoModuleGiveAClearError) {
    ScratchDir dir;
    WriteAll(dir.path() / "text.exe", "MZ this is not an ELF file\n");
    // Three bytes that begin like the ELF magic but end before it is complete must still be
    // reported as not ELF.
    WriteAll(dir.path() / "tiny.exe", "\x7f" "EL");
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // Each file with the errno Open must report. The text file, the truncated magic, the folder
    // and the FIFO all give ENOEXEC; the folder and the FIFO open first and then fail the
    // regular-file test. Only the missing file keeps open's own ENOENT.
    struct Case {
        fs::path file;
        int error;
    } cases[] = {
        {dir.path() / "text.exe", ENOEXEC},
        {dir.path() / "tiny.exe", ENOEXEC},
        {dir.path(), ENOEXEC},           // a folder
        {dir.path() / "fifo", ENOEXEC},  // must not wait for a writer
        {dir.path() / "missing.exe", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        win::ResourceModule module;
        EXPECT_FALSE(module.Open(c.file));
        EXPECT_EQ(module.Error(), c.error);
        EXPECT_FALSE(module.ErrorText().empty());
        // A failed Open must leave the module closed.
        EXPECT_FALSE(module.IsOpen());
    }
}

// The offset of the first resource entry in the library's file ("NVRS" in its byte order).
size_t FirstEntryOffset(const std::string& bytes) {
    const char magic[4] = {'N', 'V', 'R', 'S'};
    // Finds the first "NVRS" bytes anywhere in the file; npos when absent, which the callers
    // assert against.
    return bytes.find(std::string_view(magic, 4));
}

// Parses a byte string with no file behind it, so ReadElfResources is checked apart from the
// checks Open makes on the file.
bool ParsesFromMemory(const std::string& bytes, std::string& error) {
    win::MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::vector<win::ResourceEntry> entries;
    return win::ReadElfResources(source, entries, error);
}

TEST(Resources, EveryTruncationOfALibraryIsRejected) {
    const std::string whole = ReadAll(kTestLib);
    ASSERT_GT(whole.size(), 1024u);
    ScratchDir dir;
    // The section headers sit at the end of the file, so every cut loses some of them.
    std::vector<size_t> cuts = {0, 1, 4, 15, 16, 40, 52, 63, 64, 65, 200};
    size_t entry = FirstEntryOffset(whole);
    ASSERT_NE(entry, std::string::npos);
    // Cuts inside and just past the first entry's header, in the middle and near the end join the
    // fixed cuts within the ELF header, so the parser meets a short file at each stage of reading.
    for (size_t at : {entry, entry + 4, entry + 31, entry + 33, whole.size() / 2,
                      whole.size() - 64, whole.size() - 1}) {
        cuts.push_back(at);
    }
    // Each cut is tried through Open on a file and through the in-memory parser; both must fail,
    // and Open must give error text.
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        fs::path file = dir.path() / "cut.so";
        WriteAll(file, whole.substr(0, cut));
        win::ResourceModule module;
        EXPECT_FALSE(module.Open(file));
        EXPECT_FALSE(module.ErrorText().empty());
        std::string error;
        EXPECT_FALSE(ParsesFromMemory(whole.substr(0, cut), error));
    }
}

// Overwrite an 8-, 4- or 2-byte field in place in the host's byte order; the damage cases rely on
// that matching the file's little-endian order.
void PutU64(std::string& bytes, size_t at, uint64_t value) { std::memcpy(&bytes[at], &value, 8); }
void PutU32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
void PutU16(std::string& bytes, size_t at, uint16_t value) { std::memcpy(&bytes[at], &value, 2); }

TEST(Resources, DamagedTablesAreRejected) {
    const std::string whole = ReadAll(kTestLib);
    // Bytes 4 and 5 of the ELF identification give class 2 (64-bit) and data encoding 1
    // (little-endian). The header offsets the cases write, such as the section header offset at
    // 40, assume that layout.
    ASSERT_EQ(whole.substr(0, 4), "\x7f" "ELF");
    ASSERT_EQ(whole[4], 2) << "the test expects a 64-bit little-endian build";
    ASSERT_EQ(whole[5], 1);
    const size_t entry = FirstEntryOffset(whole);
    ASSERT_NE(entry, std::string::npos);
    uint64_t shoff = 0;
    std::memcpy(&shoff, &whole[40], 8);

    struct Case {
        const char* what;
        void (*damage)(std::string&, size_t entry, uint64_t shoff);
    } cases[] = {
        {"entry magic", [](std::string& b, size_t e, uint64_t) { PutU32(b, e, 0x12345678); }},
        {"header size not a multiple of 8", [](std::string& b, size_t e, uint64_t) { PutU32(b, e + 4, 36); }},
        {"header size past the section", [](std::string& b, size_t e, uint64_t) { PutU32(b, e + 4, 0x7ffffff8); }},
        {"data size past the section", [](std::string& b, size_t e, uint64_t) { PutU64(b, e + 8, ~uint64_t{0} - 3); }},
        {"name longer than the header", [](std::string& b, size_t e, uint64_t) { PutU16(b, e + 26, 4000); }},
        {"type number above 65535", [](std::string& b, size_t e, uint64_t) { PutU16(b, e + 24, 0); PutU32(b, e + 16, 70000); }},
        {"section headers past the end", [](std::string& b, size_t, uint64_t) { PutU64(b, 40, b.size() - 8); }},
        {"section header offset overflowing", [](std::string& b, size_t, uint64_t) { PutU64(b, 40, ~uint64_t{0} - 10); }},
        {"section header size too small", [](std::string& b, size_t, uint64_t) { PutU16(b, 58, 8); }},
        {"name table index out of range", [](std::string& b, size_t, uint64_t) { PutU16(b, 62, 60000); }},
        {"section count too large", [](std::string& b, size_t, uint64_t) { PutU16(b, 60, 65000); }},
        {"unknown class", [](std::string& b, size_t, uint64_t) { b[4] = 7; }},
    };
    // Each case damages a fresh copy of the library, so no case's change reaches another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = whole;
        c.damage(bytes, entry, shoff);
        std::string error;
        EXPECT_FALSE(ParsesFromMemory(bytes, error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // The undamaged bytes must parse, so each rejection above comes from its damage alone.
    EXPECT_TRUE(ParsesFromMemory(whole, error)) << error;
}

TEST(VersionInfo, ReadsTheVersionResourceOfFiles) {
    win::VersionInfo self;
    std::string error;
    ASSERT_TRUE(win::ReadFileVersionInfo("/proc/self/exe", self, error)) << error;
    EXPECT_EQ(self.Value("ProductName"), "Norvane");
    EXPECT_EQ(self.Value("FileDescription"), "Norvane Service");
    EXPECT_EQ(self.Value("CompanyName"), "Norvane Software");
    EXPECT_EQ(self.Value("OriginalFilename"), "Norvane_srv.exe");
    EXPECT_EQ(self.Value("InternalName"), "Norvane_srv.exe");
    EXPECT_EQ(self.Value("FileVersion"), "1.0.0.50");
    // Value matches keys ignoring ASCII letter case.
    EXPECT_EQ(self.Value("comments"), "built for the tests");
    EXPECT_EQ(self.fileVersion, (win::VersionNumber{1, 0, 0, 50}));
    EXPECT_EQ(self.language, "040904B0");

    win::VersionInfo lib;
    ASSERT_TRUE(win::ReadFileVersionInfo(kTestLib, lib, error)) << error;
    EXPECT_EQ(lib.Value("ProductName"), "Morrigal");
    EXPECT_EQ(lib.Value("ProductVersion"), "2.3");
    // A key the resource lacks gives an empty string, not a failure.
    EXPECT_EQ(lib.Value("Comments"), "");
    EXPECT_EQ(lib.fileVersion, (win::VersionNumber{2, 3, 4, 5}));
    EXPECT_EQ(lib.productVersion, (win::VersionNumber{2, 3, 0, 0}));

    win::VersionInfo none;
    // A file without a version resource and a missing file both fail.
    EXPECT_FALSE(win::ReadFileVersionInfo("/bin/sh", none, error));
    EXPECT_FALSE(win::ReadFileVersionInfo("/no/such/file", none, error));
}

TEST(VersionInfo, ParsesOnlyWellFormedText) {
    // Unknown keywords are skipped, CRLF endings are accepted, and a string line splits at its
    // first '='. A wrong or missing format line, more than four version parts, a part above 65535,
    // an empty part and an empty key are all rejected.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"NVVERSIONINFO 1\nFILEVERSION 1.2.3.4\nProductName=N\n", true},
        {"NVVERSIONINFO 1\r\nFILEVERSION 1.2\r\nA=b=c\r\n", true},
        {"NVVERSIONINFO 1\nFUTUREKEYWORD anything\n", true},
        {"", false},
        {"NVVERSIONINFO 2\n", false},
        {"VS_VERSION_INFO\n", false},
        {"NVVERSIONINFO 1\nFILEVERSION 1.2.3.4.5\n", false},
        {"NVVERSIONINFO 1\nFILEVERSION 1.70000\n", false},
        {"NVVERSIONINFO 1\nFILEVERSION 1..2\n", false},
        {"NVVERSIONINFO 1\n=value\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        win::VersionInfo info;
        std::string error;
        EXPECT_EQ(win::ParseVersionInfo(c.text, info, error), c.ok) << error;
    }
    win::VersionInfo info;
    std::string error;
    ASSERT_TRUE(win::ParseVersionInfo("NVVERSIONINFO 1\r\nFILEVERSION 1.2\r\nA=b=c\r\n", info, error));
    // Missing version parts are zero: "1.2" reads as 1.2.0.0.
    EXPECT_EQ(info.fileVersion, (win::VersionNumber{1, 2, 0, 0}));
    EXPECT_EQ(info.Value("a"), "b=c");
}

TEST(VersionInfo, WhatIsWrittenReadsBack) {
    win::VersionInfo info;
    info.fileVersion = {1, 1, 0, 18};
    info.productVersion = {1, 1, 0, 0};
    info.language = "040904B0";
    info.strings = {{"ProductName", "Norvane"}, {"FileDescription", "Norvane Driver (64)"},
                    {"OriginalFilename", "nv_prot.sys"}};
    win::VersionInfo back;
    std::string error;
    // Format and parse must be inverses for these fields, including the order of the strings.
    ASSERT_TRUE(win::ParseVersionInfo(win::FormatVersionInfo(info), back, error)) << error;
    EXPECT_EQ(back.fileVersion, info.fileVersion);
    EXPECT_EQ(back.productVersion, info.productVersion);
    EXPECT_EQ(back.language, info.language);
    EXPECT_EQ(back.strings, info.strings);
}

}  // namespace
