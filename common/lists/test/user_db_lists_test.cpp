// The custom-list lookup: file entries by whole-line equality, folder entries anywhere in
// the path, and the same answers as searching the path for every folder entry in turn.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "common/defs/hash32.h"
#include "common/lists/user_data_file.h"
#include "common/lists/user_db_lists.h"

namespace {

nv::TUserDBLists FromFile(const std::string& bytes) {
    auto parsed = nv::ParseUserDataFile(bytes);
    return nv::TUserDBLists(std::move(parsed.files), std::move(parsed.folders));
}

TEST(FindInUserDB, FilesAndFoldersByTheirRules) {
    const auto lists = FromFile(
        "C:\\Docs\\\r\n"
        "C:\\Data\\Report.doc\r\n"
        "C:\\Data\\Spaces.txt  \r\n"
        "D:\\Music\\Live\\\r\n");
    ASSERT_EQ(lists.Files().size(), 2u);
    ASSERT_EQ(lists.Folders().size(), 2u);
    EXPECT_EQ(lists.Files()[0], "c:\\data\\report.doc");  // lower-cased and sorted
    EXPECT_EQ(lists.Folders()[0], "c:\\docs\\");
    const struct {
        const char* path;
        bool isFolder;
        bool found;
    } cases[] = {
        {"c:\\data\\report.doc", false, true},
        {"C:\\DATA\\REPORT.DOC", false, true},         // letter case ignored
        {"c:\\data\\report.doc.bak", false, false},    // whole-line equality only
        {"c:\\data\\report.doc", true, false},         // asked as a folder: files are not searched
        {"c:\\data\\spaces.txt", false, false},        // the line kept its trailing blanks
        {"c:\\docs", true, true},                      // the folder itself, asked with its backslash
        {"c:\\docs", false, false},                    // ... but not as a file of that name
        {"c:\\docs\\a.txt", false, true},              // a file below it
        {"c:\\docs\\sub\\deeper\\b.txt", false, true},
        {"c:\\docs\\sub", true, true},
        {"c:\\docsx\\a.txt", false, false},            // a sibling that merely starts alike
        {"e:\\backup\\c:\\docs\\a.txt", false, true},  // any path that merely contains the text
        {"d:\\music\\live\\x.mp3", false, true},
        {"d:\\music\\x.mp3", false, false},
        {"", false, false},
        {"", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lists.FindInUserDB(c.path, c.isFolder) >= 0, c.found) << c.path << (c.isFolder ? " (folder)" : "");
    }
    EXPECT_EQ(lists.FindInUserDB("c:\\data\\report.doc", false), 0);
    EXPECT_EQ(lists.FindInUserDB("d:\\music\\live\\x.mp3", false), 1);
    EXPECT_EQ(nv::TUserDBLists().FindInUserDB("c:\\docs\\a.txt", false), -1);
}

TEST(FindInUserDB, FirstFolderInListOrderWins) {
    const auto lists = FromFile("C:\\A\\B\\\r\nC:\\A\\\r\n");
    ASSERT_EQ(lists.Folders(), (std::vector<std::string>{"c:\\a\\", "c:\\a\\b\\"}));
    EXPECT_EQ(lists.FindInUserDB("c:\\a\\b\\x.txt", false), 0);
    EXPECT_EQ(lists.FindInUserDB("z:\\c:\\a\\b\\x.txt", false), 0);
}

// The lookup as a plain search: each folder entry in turn, searched for in the path.
int NaiveFind(const nv::TUserDBLists& lists, std::string path, bool isFolder) {
    path = nv::AnsiLowerCase(path);
    if (isFolder) {
        path += '\\';
    } else {
        for (size_t i = 0; i < lists.Files().size(); ++i) {
            if (lists.Files()[i] == path) return static_cast<int>(i);
        }
    }
    for (size_t i = 0; i < lists.Folders().size(); ++i) {
        if (path.find(lists.Folders()[i]) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

TEST(FindInUserDB, AgreesWithSearchingEveryFolderEntry) {
    std::mt19937 random(20240611);
    const std::vector<std::string> parts = {"a", "b", "docs", "x y", "\xC3\x84rger", "c:", "AB"};
    auto randomPath = [&](bool folder) {
        std::string p = std::string(1, static_cast<char>('c' + random() % 3)) + ":\\";
        const int depth = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < depth; ++i) {
            p += parts[random() % parts.size()];
            if (i + 1 < depth || folder) p += '\\';
        }
        return p;
    };
    for (int round = 0; round < 50; ++round) {
        std::string file;
        for (int i = 0; i < 30; ++i) file += randomPath(random() % 2 == 0) + "\r\n";
        const auto lists = FromFile(file);
        for (int i = 0; i < 200; ++i) {
            std::string path = randomPath(false);
            if (random() % 4 == 0) path = randomPath(false) + "\\" + path;  // nested drive texts
            const bool isFolder = random() % 3 == 0;
            ASSERT_EQ(lists.FindInUserDB(path, isFolder), NaiveFind(lists, path, isFolder)) << path;
        }
    }
}

TEST(FindInUserDB, WholeDriveEntryGivenDirectlyStillMatches) {
    // The file reader refuses roots; entries handed over directly are still searched.
    const nv::TUserDBLists lists({}, {"C:\\"});
    EXPECT_EQ(lists.FindInUserDB("c:\\any\\file.txt", false), 0);
    EXPECT_EQ(lists.FindInUserDB("d:\\any\\file.txt", false), -1);
}

}  // namespace
