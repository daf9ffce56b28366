// nvdefgen as a program: build a file from a list, then read it back with info and lookup.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/defs/def_file.h"
#include "common/defs/def_key.h"
#include "platform/machine/machine.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;

// Runs the built nvdefgen as a child process on files in a fresh temporary root for each test, and
// checks its exit status, stdout and stderr.
class Nvdefgen : public ::testing::Test {
protected:
    // The binary path goes in front of the arguments. When uid is given, the child runs as that
    // user, as the permission test does with kNobody.
    nvtest::ProcessResult Run(std::vector<std::string> args, std::optional<uid_t> uid = std::nullopt) {
        args.insert(args.begin(), (nvtest::BuildBinDir() / "nvdefgen").string());
        return nvtest::RunProcess(args, uid);
    }
    // Writes the text byte for byte, with no newline added, and returns the full path to hand to
    // the program.
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path p = root_.path() / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Only builds the path and creates nothing; used for outputs and for files meant to be
    // missing.
    std::string Path(const std::string& name) const { return (root_.path() / name).string(); }

    nvtest::TempRoot root_;
};

// Formats a key the way the key command prints its first two fields, so expected output can come
// from nv::KeyOfNormalized.
std::string Hex(const nv::DefKey& k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08x\t%08x", k.first, k.second);
    return buf;
}

TEST_F(Nvdefgen, BuildInfoLookupEndToEnd) {
    // Exercises each skip and trim rule: a comment, a CRLF ending, an empty line and a blank-only
    // line, leading and trailing blanks, a case-changed duplicate, and a last line with no
    // newline.
    const std::string list = Write("list.txt",
                                   "# system files\n"
                                   "%SYSDIR%\\kernel32.dll\r\n"
                                   "\n"
                                   "   \t\n"
                                   "  %SYSDIR%\\drivers\\etc\\hosts  \n"
                                   "%WINDIR%\\notepad.exe\n"
                                   "%sysdir%\\KERNEL32.DLL\n"  // the same key as line 2
                                   "%PROGRAMFILES%\\Internet Explorer\\iexplore.exe\n"
                                   "%SystemDiskRoot%\\Program Files (x86)\\Windows NT\\Accessories\\wordpad.exe");
    const std::string out = Path("BIN_NVDATA.HCF");
    auto r = Run({"build", list, "1.0.0.005", out});
    // ASSERT stops the test here, because every later step reads the built file.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Five paths and their ten folders: %SYSDIR%\, drivers\, etc\, %WINDIR%\, %PROGRAMFILES%\,
    // Internet Explorer\, %SystemDiskRoot%\, Program Files (x86)\, Windows NT\, Accessories\.
    EXPECT_NE(r.out.find("15 entries from 6 paths (1 duplicates written once) and 10 folders"), std::string::npos)
        << r.out;
    EXPECT_EQ(fs::file_size(out), nv::DefFileSize(9, 15, true));

    r = Run({"info", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "version\t1.0.0.005\nentries\t15\n");

    std::set<std::string> entries;
    // Lookups in other letter case still hit, since lookup lower-cases the text. The set keeps one
    // line per distinct entry number printed.
    for (const char* path : {"%SYSDIR%\\kernel32.dll", "%SysDir%\\Kernel32.DLL", "%SYSDIR%\\drivers\\etc\\hosts",
                             "%WINDIR%\\notepad.exe", "%PROGRAMFILES%\\Internet Explorer\\IEXPLORE.EXE",
                             "%SYSTEMDISKROOT%\\program files (x86)\\windows nt\\accessories\\wordpad.exe"}) {
        r = Run({"lookup", out, path});
        EXPECT_EQ(r.exitCode, 0) << path << ": " << r.out << r.err;
        entries.insert(r.out);
    }
    EXPECT_EQ(entries.size(), 5u);  // two spellings of kernel32.dll, one entry

    // The folders, by their path with a trailing backslash.
    for (const char* folder : {"%SYSDIR%\\", "%SYSDIR%\\DRIVERS\\", "%SYSDIR%\\drivers\\etc\\", "%WINDIR%\\",
                               "%SystemDiskRoot%\\", "%PROGRAMFILES%\\", "%PROGRAMFILES%\\Internet Explorer\\",
                               "%SystemDiskRoot%\\Program Files (x86)\\Windows NT\\Accessories\\"}) {
        // Folders are given in mixed case with their trailing backslash. Each must print an entry
        // number not already in the set.
        r = Run({"lookup", out, folder});
        EXPECT_EQ(r.exitCode, 0) << folder << ": " << r.out << r.err;
        entries.insert(r.out);
    }
    // 5 path entries plus 8 folder entries give 13: each folder has its own entry, shared with no
    // path.
    EXPECT_EQ(entries.size(), 13u);

    // Not a folder without its backslash, nor a folder no path lies in.
    for (const char* absent : {"%SYSDIR%\\user32.dll", "%WINDIR%\\kernel32.dll", "", "%SYSDIR%\\drivers",
                               "%SYSDIR%\\drivers\\etc\\hosts\\", "%TEMP%\\", "%WINDIR%\\system\\"}) {
        r = Run({"lookup", out, absent});
        // Status 1, not 3: a readable file that lacks the key is not a failure.
        EXPECT_EQ(r.exitCode, 1) << absent;
        EXPECT_EQ(r.out, "not found\n");
    }
}

TEST_F(Nvdefgen, KeyPrintsBothHashesOfTheLowerCasedText) {
    // The mixed-case token path is printed lower-cased, and its hashes equal those the library
    // computes for that text.
    auto r = Run({"key", "%SYSDIR%\\Drivers\\ETC\\hosts"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Hex(nv::KeyOfNormalized("%sysdir%\\drivers\\etc\\hosts")) + "\t%sysdir%\\drivers\\etc\\hosts\n");
    // An empty path is accepted and prints its key with an empty text field.
    r = Run({"key", ""});
    EXPECT_EQ(r.out, "00000001\t00000001\t\n");
}

// Each case gives the arguments, the expected status, and a text that must appear in stderr.
TEST_F(Nvdefgen, BadInputGivesAClearErrorAndAFailingStatus) {
    const std::string good = Write("good.txt", "%SYSDIR%\\a.dll\n");
    const std::string foreign = Write("foreign.bin", "MZ this is no definition file");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {"relative path", {"build", Write("rel.txt", "%SYSDIR%\\a.dll\n# c\nsystem32\\b.dll\n"), "1", Path("o1")},
         3, "rel.txt:line 3: not a drive path"},
        {"unknown token", {"build", Write("tok.txt", "%SYSTEM%\\a.dll\n"), "1", Path("o2")}, 3, "line 1"},
        {"forward slashes", {"build", Write("fwd.txt", "C:/Windows/a.dll\n"), "1", Path("o3")}, 3, "line 1"},
        {"missing list", {"build", Path("nolist.txt"), "1", Path("o4")}, 3, "cannot read"},
        {"version not ASCII", {"build", good, "1.0\xC3\xA4", Path("o5")}, 2, "printable ASCII"},
        {"empty version", {"build", good, "", Path("o6")}, 2, "1 to 255"},
        {"no such folder", {"build", good, "1", Path("none/o7")}, 3, "cannot create"},
        {"build arguments", {"build", good, "1"}, 2, "wrong number of arguments"},
        {"unknown command", {"make", good}, 2, "unknown command make"},
        {"nothing", {}, 2, "usage:"},
        {"info foreign", {"info", foreign}, 3, "wrong magic"},
        {"info missing", {"info", Path("nofile")}, 3, "cannot open"},
        {"lookup missing", {"lookup", Path("nofile"), "%SYSDIR%\\a.dll"}, 3, "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Rejected versions, bad list lines and a missing list all return before the write, so none of
    // these outputs exists.
    for (const char* o : {"o1", "o2", "o3", "o4", "o5", "o6"}) EXPECT_FALSE(fs::exists(Path(o))) << o;

    // --help writes to stdout with status 0, unlike the usage errors above.
    const auto help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("nvdefgen lookup FILE PATH"), std::string::npos);
}

TEST_F(Nvdefgen, DrivePathsAreNormalizedWithTheFoldersOfTheMachineRoot) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    win::InitMachineRoot();  // the child works on the same root (NORVANE_ROOT)
    const std::string list = Write("drive.txt",
                                   "C:\\Windows\\System32\\kernel32.dll\n"
                                   "%SYSDIR%\\KERNEL32.DLL\n"
                                   "C:\\Program Files\\Internet Explorer\\iexplore.exe\n"
                                   "D:\\tools\\a.exe\n");
    const std::string out = Path("drive.hcf");
    auto r = Run({"build", list, "1", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // And the folders: %SYSDIR%\, %WINDIR%\, %SystemDiskRoot%\, %PROGRAMFILES%\,
    // Internet Explorer\, d:\tools\, d:\.
    EXPECT_NE(r.out.find("10 entries from 4 paths (1 duplicates written once) and 7 folders"), std::string::npos)
        << r.out;
    // Folders given as drive paths go through lookup's KeyText before hashing, so they hit the
    // keys the build wrote from the list.
    for (const char* folder : {"C:\\Windows\\", "c:\\windows\\system32\\", "C:\\Program Files\\", "D:\\tools\\"}) {
        EXPECT_EQ(Run({"lookup", out, folder}).exitCode, 0) << folder;
    }
    for (const char* path : {"%SYSDIR%\\kernel32.dll", "c:\\windows\\system32\\KERNEL32.DLL",
                             "%PROGRAMFILES%\\Internet Explorer\\iexplore.exe", "d:\\TOOLS\\a.exe"}) {
        EXPECT_EQ(Run({"lookup", out, path}).exitCode, 0) << path;
    }
    EXPECT_EQ(Run({"lookup", out, "C:\\Windows\\kernel32.dll"}).exitCode, 1);
    r = Run({"key", "C:\\Windows\\System32\\drivers\\etc\\hosts"});
    // key prints the normalized, lower-cased text of a drive path, which is the same text its
    // token spelling gives.
    EXPECT_EQ(r.out, Hex(nv::KeyOfNormalized("%sysdir%\\drivers\\etc\\hosts")) + "\t%sysdir%\\drivers\\etc\\hosts\n");
}

// Each case reads a damaged or foreign file and looks for the loader's logged text in the child's
// stderr.
TEST_F(Nvdefgen, LoadProblemsAreLoggedWithTheirTexts) {
    // A valid three-entry file. Its 18- and 33-byte prefixes end inside the header and after one
    // entry, as the expected logged texts state.
    const std::string good = nv::EncodeDefFile("1.0.0.005", {{1, 2}, {3, 4}, {5, 6}}, true);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string logged;
    } cases[] = {
        {"foreign", {"info", Write("foreign.bin", "MZ\x90")}, "SafeList.LoadFromFile WRONG HEADER"},
        {"missing", {"info", Path("nofile")}, "SafeList.LoadFromFile stream open FAILED"},
        {"cut header", {"info", Write("cut1.hcf", good.substr(0, 18))},
         "SafeList.LoadFromFile EXCEPTION the file ends inside its header"},
        {"cut entries", {"lookup", Write("cut2.hcf", good.substr(0, 33)), "%SYSDIR%\\a.dll"},
         "SafeList.LoadFromFile TRUNCATED: the header counts 3 entries, the file holds 1"},
    };
    // Logging is switched on, to stderr, for these runs only, and is unset again after the loop.
    setenv("NORVANE_LOG", "on,stderr", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Run(c.args);
        // Any failing status will do; the logged text is what is checked.
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.logged), std::string::npos) << r.err;
    }
    unsetenv("NORVANE_LOG");
}

TEST_F(Nvdefgen, AFileTheUserMayNotReadIsRefusedAfterTheRetries) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    const std::string list = Write("list.txt", "%SYSDIR%\\a.dll\n");
    const std::string out = Path("locked.hcf");
    ASSERT_EQ(Run({"build", list, "1", out}).exitCode, 0);
    // The file is owner-only and was built by root, so the unprivileged child cannot open it.
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    const auto denied = Run({"info", out}, nvtest::kNobody);
    EXPECT_EQ(denied.exitCode, 3);
    EXPECT_NE(denied.err.find("Permission denied"), std::string::npos) << denied.err;
    // Once the file is readable by all, the same user loads it.
    ASSERT_EQ(::chmod(out.c_str(), 0644), 0);
    // The file and its folders %SYSDIR%\, %WINDIR%\ and %SystemDiskRoot%\.
    EXPECT_EQ(Run({"info", out}, nvtest::kNobody).out, "version\t1\nentries\t4\n");
}

}  // namespace
