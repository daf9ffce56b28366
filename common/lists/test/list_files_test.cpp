// The two list files' formats and the careful reader under them: exact bytes, scrambling,
// line breaks, and what damaged input gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/lists/list_file.h"
#include "common/lists/user_data_file.h"
#include "common/lists/user_procs_file.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;

// Shifting back by the same amount undoes the scrambling, because shifts wrap within codes 48 to
// 126 modulo 79, so a negative shift is the inverse.
std::string Unscramble(std::string_view text) { return nv::ScrambleUserProcsText(text, -nv::kUserProcsShift); }

// Every code from 48 to 126 must land in the same range, and the round trip must restore all 256
// byte values.
TEST(UserProcsScramble, ShiftsOnlyCodes48To126WithinThatRange) {
    // k = 29: '0' (48) + 29 = 'M' (77); '~' (126) wraps to 48 + 28 = 'L'; '\' (92) -> 'y' (121).
    EXPECT_EQ(nv::ScrambleUserProcsText("0~\\", nv::kUserProcsShift), "ML" "y");
    // Blanks, the separator, line breaks, '.' (46), ',' (44) and bytes above 126 stay.
    const std::string untouched = std::string(" \x02\r\n.,/!\x7F\xC3\xA4", 11);
    EXPECT_EQ(nv::ScrambleUserProcsText(untouched, nv::kUserProcsShift), untouched);
    // Every byte value once, so the bytes outside the range are checked against the round trip
    // too.
    std::string every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    const std::string scrambled = nv::ScrambleUserProcsText(every, nv::kUserProcsShift);
    EXPECT_NE(scrambled, every);
    EXPECT_EQ(Unscramble(scrambled), every);
    for (int c = 48; c <= 126; ++c) {
        const int s = static_cast<unsigned char>(scrambled[static_cast<size_t>(c)]);
        EXPECT_GE(s, 48);
        EXPECT_LE(s, 126);
        // For example 'd' (100) with k = 29 gives (52 + 29) % 79 + 48 = 2 + 48 = 50, which is '2'.
        EXPECT_EQ(s, (c - 48 + nv::kUserProcsShift) % 79 + 48);
    }
    // Shifts beyond the range and negative ones are taken modulo 79.
    EXPECT_EQ(nv::ScrambleUserProcsText("A", 79 + 1), "B");
    // A shift of -1 moves '0' (48) to position (0 - 1) mod 79 = 78, which is 48 + 78 = 126 ('~').
    EXPECT_EQ(nv::ScrambleUserProcsText("0", -1), "~");
}

// Each entry becomes one line: the path, the 0x02 separator and the extensions as given, with case
// kept.
TEST(UserProcsFile, WritesOneScrambledLinePerEntryWithCrLf) {
    const std::string bytes =
        nv::FormatUserProcsFile({{"C:\\Apps\\Edit.exe", ".doc,.TXT,"}, {"C:\\Tools\\x.exe", "*,"}});
    const auto lines = nv::SplitListLines(bytes);
    ASSERT_EQ(lines.size(), 2u);
    // The last entry also ends with CR LF, so the file never ends in the middle of a line.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    EXPECT_EQ(bytes.find("Edit"), std::string::npos);  // scrambled on disk
    // The extensions are written exactly as passed, with ".TXT" still upper case and the trailing
    // comma kept.
    EXPECT_EQ(Unscramble(lines[0].text), "C:\\Apps\\Edit.exe\x02.doc,.TXT,");
    EXPECT_EQ(Unscramble(lines[1].text), "C:\\Tools\\x.exe\x02*,");
    const auto parsed = nv::ParseUserProcsFile(bytes);
    ASSERT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.entries[0].path, "C:\\Apps\\Edit.exe");
    EXPECT_EQ(parsed.entries[0].extensions, ".doc,.TXT,");
    EXPECT_EQ(parsed.entries[1].extensions, "*,");
    EXPECT_EQ(parsed.report.skipped, 0u);
}

// The reader keeps every well-formed line and only counts the others, so one bad line never loses
// the rest of the file.
TEST(UserProcsFile, ReadsWhatItCanAndReportsEveryOtherLine) {
    auto line = [](std::string plain) { return nv::ScrambleUserProcsText(plain, nv::kUserProcsShift); };
    const std::string bytes = line("  C:\\a.exe\x02.doc,  ") + "\n" +           // 1 trimmed around
                              "\n" + line("   ") + "\r\n" +                      // 2, 3 empty: not damage
                              line("C:\\no-separator.exe .doc,") + "\r" +        // 4 damaged
                              std::string("\x00\x01\xFF\x05junk", 8) + "\n" +    // 5 damaged (binary)
                              line("\x02.doc,") + "\n" +                         // 6 empty path
                              line("C:\\b.exe\x02") + "\n" +                     // 7 kept: no extension
                              line("C:\\c.exe\x02.a\x02.b,") + "\n" +            // 8 two separators
                              std::string(nv::kMaxListLineBytes + 1, 'x') + "\n" +  // 9 overlong
                              line("C:\\d.exe\x02*,");                           // 10 no final break
    const auto parsed = nv::ParseUserProcsFile(bytes);
    ASSERT_EQ(parsed.entries.size(), 3u);
    EXPECT_EQ(parsed.entries[0].path, "C:\\a.exe");
    EXPECT_EQ(parsed.entries[0].extensions, ".doc,");
    EXPECT_EQ(parsed.entries[1].path, "C:\\b.exe");
    EXPECT_EQ(parsed.entries[1].extensions, "");
    EXPECT_EQ(parsed.entries[2].path, "C:\\d.exe");
    // Ten physical lines, minus the two empty ones (2 and 3), give 8 counted lines: 3 kept (1, 7,
    // 10) and 5 skipped (4, 5, 6, 8, 9).
    EXPECT_EQ(parsed.report.lines, 8u);
    EXPECT_EQ(parsed.report.skipped, 5u);
    EXPECT_EQ(parsed.report.firstSkippedLine, 4u);
    EXPECT_EQ(parsed.report.firstProblem, "no separator 0x02");
    EXPECT_EQ(parsed.report.Summary(), "5 damaged line(s) skipped; first: line 4, no separator 0x02");
}

TEST(ListLines, SplitAtEveryLineBreakKindAfterAByteOrderMark) {
    // The byte order mark is dropped, and CR LF, LF and a lone CR each end one line; "\r\n\r\n"
    // yields "d" and then an empty line numbered 5.
    const auto lines = nv::SplitListLines("\xEF\xBB\xBF" "a\r\nb\nc\rd\r\n\r\ne");
    ASSERT_EQ(lines.size(), 6u);
    const char* texts[] = {"a", "b", "c", "d", "", "e"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, texts[i]);
        EXPECT_EQ(lines[i].number, i + 1);
    }
    // A final line break does not open an extra empty line, and empty input gives no lines at all.
    EXPECT_EQ(nv::SplitListLines("a\r\n").size(), 1u);
    EXPECT_TRUE(nv::SplitListLines("").empty());
    // With '\x02' given, the separator bytes at the ends stay and only the blanks go; with the
    // default, they are trimmed as well.
    EXPECT_EQ(nv::TrimListText(" \t\x02x\x02 ", '\x02'), "\x02x\x02");
    EXPECT_EQ(nv::TrimListText(" \t\x02x\x02 "), "x");
}

// A trailing backslash makes a line a folder; any other full drive path is a file.
TEST(UserDataFile, SortsLinesIntoFilesAndFolders) {
    const std::string bytes =
        "C:\\Docs\\\r\n"              // folder
        "c:\\data\\report.doc\r\n"    // file
        "C:\\Keep\\Spaces.txt  \r\n"  // file, kept with its blanks (it will not match)
        "  D:\\Music\\  \r\n"         // folder, trimmed
        "\r\n   \r\n"                 // empty: ignored, not damage
        "C:\\\r\n"                    // a root: damaged
        "\\\r\n"                      // a bare backslash: damaged
        "relative\\file.txt\r\n"      // not a full path: damaged
        "C:\\bad\x01name.txt\r\n"     // control character: damaged
        "E:\\last.txt";               // no final line break
    const auto parsed = nv::ParseUserDataFile(bytes);
    // Folders keep their case and trailing backslash, in file order.
    EXPECT_EQ(parsed.folders, (std::vector<std::string>{"C:\\Docs\\", "D:\\Music\\"}));
    EXPECT_EQ(parsed.files,
              (std::vector<std::string>{"c:\\data\\report.doc", "C:\\Keep\\Spaces.txt  ", "E:\\last.txt"}));
    // Eleven physical lines minus the two empty ones give 9; the root, the bare backslash, the
    // relative path and the control character are the 4 skipped.
    EXPECT_EQ(parsed.report.lines, 9u);
    EXPECT_EQ(parsed.report.skipped, 4u);
    EXPECT_EQ(parsed.report.firstSkippedLine, 7u);

    // Files and folders go into one list in the order given, each followed by CR LF, and only the
    // trailing backslash tells them apart on reading.
    EXPECT_EQ(nv::FormatUserDataFile({"C:\\a.txt", "C:\\b\\"}), "C:\\a.txt\r\nC:\\b\\\r\n");
    const auto again = nv::ParseUserDataFile(nv::FormatUserDataFile({"C:\\a.txt", "C:\\b\\"}));
    EXPECT_EQ(again.files, std::vector<std::string>{"C:\\a.txt"});
    EXPECT_EQ(again.folders, std::vector<std::string>{"C:\\b\\"});
}

// Each test gets its own temporary folder for the files it reads.
class ListFileRead : public ::testing::Test {
protected:
    nvtest::TempRoot root_;
};

TEST_F(ListFileRead, TellsMissingFromUnreadableAndNeverBlocks) {
    const fs::path file = root_.path() / "list.txt";
    std::ofstream(file, std::ios::binary) << "C:\\a.txt\r\n";
    auto read = nv::ReadListFile(file.string());
    EXPECT_EQ(read.status, nv::ListFileRead::Status::Read);
    EXPECT_EQ(read.bytes, "C:\\a.txt\r\n");
    EXPECT_FALSE(read.truncated);

    EXPECT_EQ(nv::ReadListFile((root_.path() / "none.txt").string()).status, nv::ListFileRead::Status::Missing);
    // A path that runs through a regular file counts as Missing, not Failed.
    EXPECT_EQ(nv::ReadListFile((file / "below-a-file").string()).status, nv::ListFileRead::Status::Missing);

    read = nv::ReadListFile(root_.path().string());  // a folder
    EXPECT_EQ(read.status, nv::ListFileRead::Status::Failed);
    EXPECT_EQ(read.error, "not a regular file");

    // A FIFO in the file's place: no writer will ever come, and the read must not wait.
    const fs::path fifo = root_.path() / "fifo.txt";
    // A blocking open of a FIFO waits for a writer, so this check hangs instead of failing if the
    // reader opens the file before it checks the type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    read = nv::ReadListFile(fifo.string());
    EXPECT_EQ(read.status, nv::ListFileRead::Status::Failed);
    EXPECT_EQ(read.error, "not a regular file");
}

TEST_F(ListFileRead, ReadsAnOversizedFileUpToTheLimitInWholeLines) {
    const fs::path file = root_.path() / "huge.txt";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string line = "C:\\folder\\some-file-name.txt\r\n";  // 30 bytes
        // The loop writes while the count is at most the limit, so the file ends up to one 30-byte
        // line beyond kMaxListFileBytes.
        for (size_t written = 0; written <= nv::kMaxListFileBytes; written += line.size()) out << line;
    }
    ASSERT_GT(fs::file_size(file), nv::kMaxListFileBytes);
    const auto read = nv::ReadListFile(file.string());
    ASSERT_EQ(read.status, nv::ListFileRead::Status::Read);
    EXPECT_TRUE(read.truncated);
    EXPECT_LE(read.bytes.size(), nv::kMaxListFileBytes);
    // A size that is a multiple of 30 shows that only whole lines were kept and the line crossing
    // the limit was dropped.
    EXPECT_EQ(read.bytes.size() % 30, 0u);  // the cut line was dropped
    EXPECT_EQ(read.bytes.substr(read.bytes.size() - 2), "\r\n");
}

}  // namespace
