/*
 * Tests TCustomList, the editable list of user folders and files, and the file that holds it.
 * LoadBytes or Load fills the list; Add, AddFolder, Remove and RemoveAll then edit it. Duplicates
 * are compared without regard to case or trailing backslashes. Save writes CRLF lines by replacing
 * the file whole and, when given events, signals the service. A refused load leaves the list empty
 * with Add and Save failing, so the file on disk is not overwritten.
 */
#include "center/logic/custom_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "center/logic/center_events.h"
#include "center/logic/test/center_fixture.h"
#include "common/lists/user_data_file.h"
#include "common/settings/names.h"
#include "common/sys/sync.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

using centertest::kListFile;

// Flattens the rows to their entry strings so a test compares the whole list, in order, in one
// check.
std::vector<std::string> Entries(const nv::TCustomList& list) {
    std::vector<std::string> out;
    for (const auto& row : list.entries()) out.push_back(row.entry);
    return out;
}

// CRLF, LF and a lone CR all end a line, and a missing final break still yields the last entry.
// The fourth input adds prefix bytes, surrounding spaces and a blank line, and still reads the
// same.
TEST(CustomList, EachLineEndingAndAMissingLastBreakReadAlike) {
    const std::vector<std::string> expected{"C:\\Users\\bob\\Desktop\\", "C:\\data\\report.doc", "C:\\x.txt"};
    for (const char* bytes : {"C:\\Users\\bob\\Desktop\\\r\nC:\\data\\report.doc\r\nC:\\x.txt\r\n",
                              "C:\\Users\\bob\\Desktop\\\nC:\\data\\report.doc\nC:\\x.txt\n",
                              "C:\\Users\\bob\\Desktop\\\nC:\\data\\report.doc\r\nC:\\x.txt",
                              "\xEF\xBB\xBF  C:\\Users\\bob\\Desktop\\ \r\n\r\nC:\\data\\report.doc\rC:\\x.txt"}) {
        nv::TCustomList list(kListFile);
        EXPECT_TRUE(list.LoadBytes(bytes).loaded);
        EXPECT_EQ(Entries(list), expected) << bytes;
    }
}

// A trailing backslash marks a folder, whose name is its last component and whose path is the
// parent ending in a backslash. A file keeps its case in entry and name, while Extension is
// lower-cased and is empty for folders. Added text is trimmed first.
TEST(CustomList, RowsCarryNamePathAndKind) {
    nv::TCustomList list(kListFile);
    ASSERT_TRUE(list.LoadBytes("").loaded);
    EXPECT_TRUE(list.Add("C:\\Users\\bob\\Desktop\\"));
    EXPECT_TRUE(list.Add(" C:\\a\\Report.DOCX "));
    ASSERT_EQ(list.size(), 2u);
    const nv::CustomEntry& folder = list.entries()[0];
    EXPECT_TRUE(folder.folder);
    EXPECT_EQ(folder.name, "Desktop");
    EXPECT_EQ(folder.path, "C:\\Users\\bob\\");
    EXPECT_EQ(folder.Extension(), "");
    const nv::CustomEntry& file = list.entries()[1];
    EXPECT_FALSE(file.folder);
    EXPECT_EQ(file.entry, "C:\\a\\Report.DOCX");
    EXPECT_EQ(file.name, "Report.DOCX");
    EXPECT_EQ(file.path, "C:\\a\\");
    EXPECT_EQ(file.Extension(), ".docx");
}

// Example: with "C:\Data\" listed, "C:\DATA\\" and AddFolder("C:\data") both count as present,
// since AddFolder appends the backslash and the comparison ignores case and extra backslashes.
// Blank input is refused, and Remove matches the same way.
TEST(CustomList, DuplicatesAreIgnoredWithoutRegardToCaseAndTrailingBackslashes) {
    nv::TCustomList list(kListFile);
    ASSERT_TRUE(list.LoadBytes("C:\\Data\\\r\nC:\\Data\\File.txt\r\n").loaded);
    EXPECT_FALSE(list.Add("c:\\data\\"));
    EXPECT_FALSE(list.Add("C:\\DATA\\\\"));
    EXPECT_FALSE(list.AddFolder("C:\\data"));       // the folder browser gives it without the backslash
    EXPECT_FALSE(list.Add("  C:\\DATA\\FILE.TXT "));
    EXPECT_FALSE(list.Add("   "));
    EXPECT_TRUE(list.AddFolder("C:\\Data\\Sub"));
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"C:\\Data\\", "C:\\Data\\File.txt", "C:\\Data\\Sub\\"}));
    EXPECT_TRUE(list.Contains("c:\\data\\sub"s + "\\"));
    EXPECT_TRUE(list.Remove("c:\\DATA\\file.TXT"));
    EXPECT_FALSE(list.Remove("C:\\Data\\File.txt"));
    EXPECT_TRUE(list.Remove("C:\\data\\sub\\\\"));
    EXPECT_EQ(Entries(list), std::vector<std::string>{"C:\\Data\\"});
    EXPECT_TRUE(list.Add("C:\\Data\\File.txt"));  // removed entries may come back
    list.RemoveAll();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.Add("C:\\Data\\"));
}

// File gives where kListFile lies on the host; FolderEntries lists that file's folder so a test
// can catch leftover temporary files.
class CustomListFileTest : public centertest::CenterMachineTest {
protected:
    fs::path File() { return Host(kListFile); }
    std::vector<std::string> FolderEntries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(File().parent_path())) names.push_back(e.path().filename());
        return names;
    }
};

// A missing file loads as an empty list. Save writes each entry followed by CRLF, leaves only the
// list file in its folder and sets mode 0644. Its bytes are what ParseUserDataFile splits back
// into folders and files.
TEST_F(CustomListFileTest, AMissingFileIsAnEmptyListThatSavesAsTheServiceReadsIt) {
    nv::TCenterEvents events;
    nv::TEvent serviceWaits(std::string("Global\\") + nv::kEvRefreshUserData);
    nv::TCustomList list(kListFile);
    ASSERT_TRUE(list.Load().loaded);
    EXPECT_EQ(list.size(), 0u);
    list.AddFolder("C:\\Users\\bob\\Desktop");
    list.Add("C:\\Users\\bob\\notes.txt");
    ASSERT_TRUE(list.Save(&events));
    EXPECT_TRUE(serviceWaits.Wait(0));
    EXPECT_EQ(ReadBytes(File()), "C:\\Users\\bob\\Desktop\\\r\nC:\\Users\\bob\\notes.txt\r\n");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"USER_NVDATA.TXT"});  // no temporary file left
    EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all, fs::perms(0644));
    const nv::UserDataParse parsed = nv::ParseUserDataFile(ReadBytes(File()));
    EXPECT_EQ(parsed.folders, std::vector<std::string>{"C:\\Users\\bob\\Desktop\\"});
    EXPECT_EQ(parsed.files, std::vector<std::string>{"C:\\Users\\bob\\notes.txt"});

    // Reset clears the event, so the second wait proves this Save signalled again even though the
    // list is unchanged.
    serviceWaits.Reset();
    nv::TCustomList again(kListFile);
    ASSERT_TRUE(again.Load().loaded);
    EXPECT_EQ(Entries(again), Entries(list));
    ASSERT_TRUE(again.Save(&events));  // even with nothing changed the service is told
    EXPECT_TRUE(serviceWaits.Wait(0));
}

// A descriptor opened before Save still reads the old 14 bytes afterwards, so Save puts a new file
// in place rather than rewriting the old one. A fresh Load then sees all 500 entries.
TEST_F(CustomListFileTest, SavingReplacesTheFileWholeSoAReaderSeesTheOldOrTheNewList) {
    WriteBytes(File(), "C:\\old\\a.txt\r\n");
    const int reader = ::open(File().c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    nv::TCustomList list(kListFile);
    ASSERT_TRUE(list.Load().loaded);
    list.RemoveAll();
    for (int i = 0; i < 500; ++i) list.Add("C:\\new\\file" + std::to_string(i) + ".txt");
    ASSERT_TRUE(list.Save(nullptr));
    char old[64] = {};
    EXPECT_EQ(::pread(reader, old, sizeof old, 0), 14);  // the open file is still the old list, whole
    EXPECT_EQ(std::string(old, 14), "C:\\old\\a.txt\r\n");
    ::close(reader);
    nv::TCustomList reread(kListFile);
    ASSERT_TRUE(reread.Load().loaded);
    EXPECT_EQ(reread.size(), 500u);
}

// Content over kMaxCustomListBytes, or binary bytes after a valid line, is refused. loaded is
// false and the message explains why and says the file was left. The list stays empty, Add and
// Save fail, and the file's bytes are unchanged.
TEST_F(CustomListFileTest, AHugeBinaryOrUnreadableFileIsRefusedAndLeftAsItIs) {
    std::string huge;
    huge.reserve(nv::kMaxCustomListBytes + 64);
    while (huge.size() <= nv::kMaxCustomListBytes) huge += "C:\\Users\\bob\\a file with a long name.txt\r\n";
    const std::string binary = std::string("C:\\a.txt\r\n\x7F" "ELF\x02\x01\x01", 17) + std::string(3, '\0') + "\x01\x02";
    for (const std::string& bytes : {huge, binary}) {
        WriteBytes(File(), bytes);
        nv::TCustomList list(kListFile);
        const nv::CustomListLoad load = list.Load();
        EXPECT_FALSE(load.loaded);
        EXPECT_NE(load.message.find("was not loaded because"), std::string::npos) << load.message;
        EXPECT_NE(load.message.find("The file was left as it is."), std::string::npos);
        EXPECT_EQ(list.size(), 0u);
        EXPECT_FALSE(list.Add("C:\\b.txt"));
        EXPECT_FALSE(list.Save(nullptr));
        EXPECT_EQ(ReadBytes(File()) == bytes, true);  // nothing lost
    }
    fs::remove(File());
    // A FIFO at the list's path must be refused without blocking, and it is still a FIFO
    // afterwards.
    ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);  // would block a reader that trusted it
    nv::TCustomList fifo(kListFile);
    EXPECT_FALSE(fifo.Load().loaded);
    EXPECT_TRUE(fs::is_fifo(File()));
}

}  // namespace
