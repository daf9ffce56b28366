// The user-taught safe processes on real files: the tray's load-add-save round, the
// extension rules of the lookup, and damaged or missing files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include "common/lists/list_file.h"
#include "common/lists/user_safe_process_list.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;

class UserSafeProcessList : public ::testing::Test {
protected:
    std::string File() const { return (root_.path() / "USER_PROCDATA.TXT").string(); }
    void Write(const std::string& bytes) const { std::ofstream(File(), std::ios::binary) << bytes; }
    std::string Read() const {
        std::ifstream in(File(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string Line(const std::string& plain) {
        return nv::ScrambleUserProcsText(plain, nv::kUserProcsShift) + "\r\n";
    }

    nvtest::TempRoot root_;
};

TEST_F(UserSafeProcessList, TrayRoundLoadAddSaveGivesTheFileOtherProgramsRead) {
    nv::TUserSafeProcessList tray(File());
    ASSERT_TRUE(tray.LoadFromFile());  // no file yet: nothing changes
    EXPECT_EQ(tray.Count(), 0);
    ASSERT_TRUE(tray.Add("C:\\Apps\\Edit.exe", ".doc"));
    ASSERT_TRUE(tray.Add("c:\\apps\\EDIT.EXE", ".TXT"));  // the same process in other letter case
    ASSERT_TRUE(tray.Add("C:\\Apps\\Edit.exe", ".DOC"));  // already there: not added twice
    ASSERT_TRUE(tray.Add("C:\\Tools\\Zip.exe", ""));      // an entry without extensions
    ASSERT_TRUE(tray.SaveToFile());
    EXPECT_EQ(Read(), Line("C:\\Apps\\Edit.exe\x02.doc,.TXT,") + Line("C:\\Tools\\Zip.exe\x02"));

    nv::TUserSafeProcessList service(File());
    ASSERT_TRUE(service.LoadFromFile());
    ASSERT_EQ(service.Count(), 2);
    EXPECT_EQ(service.Item(0).path, "C:\\Apps\\Edit.exe");
    EXPECT_EQ(service.Item(0).extensions, ".doc,.TXT,");
    EXPECT_EQ(service.Item(0).extensionsLower, ".doc,.txt,");
    EXPECT_EQ(service.Item(1).path, "C:\\Tools\\Zip.exe");
    EXPECT_EQ(service.Item(1).extensions, "");
    EXPECT_EQ(service.IndexOf("C:\\APPS\\edit.exe", ".txt"), 0);

    // Saving again replaces the file whole; no temporary file stays behind.
    ASSERT_TRUE(service.Add("C:\\Third.exe", "*"));
    ASSERT_TRUE(service.SaveToFile());
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(root_.path())) {
        if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"USER_PROCDATA.TXT"});
    nv::TUserSafeProcessList reread(File());
    ASSERT_TRUE(reread.LoadFromFile());
    EXPECT_EQ(reread.Count(), 3);
    EXPECT_EQ(reread.IndexOf("c:\\third.exe", ".anything"), 2);
}

TEST_F(UserSafeProcessList, LookupFollowsTheExtensionRules) {
    Write(Line("C:\\Apps\\Word.exe\x02.doc,.Rtf,") + Line("C:\\Apps\\All.exe\x02*,") +
          Line("C:\\Apps\\None.exe\x02"));
    nv::TUserSafeProcessList list(File());
    ASSERT_TRUE(list.LoadFromFile());
    const struct {
        const char* process;
        const char* extension;
        int expected;
    } cases[] = {
        {"C:\\Apps\\Word.exe", ".doc", 0},
        {"c:\\apps\\word.exe", ".DOC", 0},     // letter case ignored on both
        {"C:\\Apps\\Word.exe", ".rtf", 0},
        {"C:\\Apps\\Word.exe", ".docx", -1},   // allowed for .doc, asked about .docx
        {"C:\\Apps\\Word.exe", ".do", -1},
        {"C:\\Apps\\Word.exe", ".txt", -1},
        {"C:\\Apps\\Word.exe", "", 0},         // no extension: "," occurs in every extension text
        {"C:\\Apps\\All.exe", ".exe", 1},      // "*," stands for every extension
        {"C:\\Apps\\All.exe", "", 1},
        {"C:\\Apps\\None.exe", ".doc", -1},    // an entry without extensions allows nothing
        {"C:\\Apps\\None.exe", "", -1},
        {"C:\\Other\\Word.exe", ".doc", -1},   // another process of the same name
        {"", ".doc", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list.IndexOf(c.process, c.extension), c.expected) << c.process << " " << c.extension;
    }
}

TEST_F(UserSafeProcessList, DamagedFileLoadsItsValidLinesAndLogsTheRest) {
    Write(Line("C:\\Old.exe\x02.txt,"));
    nv::TUserSafeProcessList list(File());
    ASSERT_TRUE(list.LoadFromFile());
    ASSERT_EQ(list.IndexOf("C:\\Old.exe", ".txt"), 0);

    // Valid lines among junk: the valid ones replace the list.
    Write(std::string("\x00\x00\xFE\xFF garbage\n", 13) + Line("C:\\New.exe\x02.doc,") +
          std::string(nv::kMaxListLineBytes * 2, 'A') + "\r\n" + Line("no separator here") +
          Line("C:\\New.exe\x02.xls,.DOC,"));  // the same process again: its extensions are merged
    ASSERT_TRUE(list.LoadFromFile());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.IndexOf("C:\\Old.exe", ".txt"), -1);
    EXPECT_EQ(list.IndexOf("C:\\New.exe", ".doc"), 0);
    EXPECT_EQ(list.IndexOf("C:\\New.exe", ".xls"), 0);
    EXPECT_EQ(list.Item(0).extensions, ".doc,.xls,");

    // Nothing valid at all: the list in use stays, and the load says it failed.
    Write(std::string("\x01\x02\x03\x04\n\xFF\xFE\n", 8) + Line("still no separator"));
    EXPECT_FALSE(list.LoadFromFile());
    EXPECT_EQ(list.IndexOf("C:\\New.exe", ".doc"), 0);

    // An empty file, or one of blank lines, changes nothing either, without failing.
    Write("\r\n  \r\n\t\r\n");
    EXPECT_TRUE(list.LoadFromFile());
    EXPECT_EQ(list.Count(), 1);

    // A folder in the file's place cannot be read.
    fs::remove(File());
    fs::create_directory(File());
    EXPECT_FALSE(list.LoadFromFile());
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(UserSafeProcessList, DeletedFileKeepsTheLoadedEntries) {
    Write(Line("C:\\Apps\\Edit.exe\x02.doc,"));
    nv::TUserSafeProcessList list(File());
    ASSERT_TRUE(list.LoadFromFile());
    fs::remove(File());
    EXPECT_TRUE(list.LoadFromFile());
    EXPECT_EQ(list.IndexOf("C:\\Apps\\Edit.exe", ".doc"), 0);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf("C:\\Apps\\Edit.exe", ".doc"), -1);
}

TEST_F(UserSafeProcessList, AddRefusesWhatTheFileCannotCarry) {
    nv::TUserSafeProcessList list(File());
    EXPECT_FALSE(list.Add("", ".doc"));
    EXPECT_FALSE(list.Add("C:\\a\r\nC:\\b.exe", ".doc"));
    EXPECT_FALSE(list.Add(std::string("C:\\a\x02.exe"), ".doc"));
    EXPECT_FALSE(list.Add("C:\\a.exe", ".doc,.txt"));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_TRUE(list.Add("C:\\a.exe", ".doc"));
    ASSERT_TRUE(list.SaveToFile());
    nv::TUserSafeProcessList reread(File());
    ASSERT_TRUE(reread.LoadFromFile());
    EXPECT_EQ(reread.Count(), 1);
}

TEST_F(UserSafeProcessList, SaveFailureIsReportedAndKeepsTheOldFile) {
    Write(Line("C:\\Old.exe\x02.txt,"));
    nv::TUserSafeProcessList list((root_.path() / "missing-folder" / "USER_PROCDATA.TXT").string());
    ASSERT_TRUE(list.Add("C:\\a.exe", ".doc"));
    EXPECT_FALSE(list.SaveToFile());
    EXPECT_EQ(Read(), Line("C:\\Old.exe\x02.txt,"));
}

}  // namespace
