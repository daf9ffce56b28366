/*
 * Exercises TLocalDatabase against real files in a temporary data folder: round trips through Save
 * and Load, how updateExisting chooses between replacing and adding, how edits to copies reach the
 * file only through Store, Clear and DeleteFile, reading hand-written XML with absent or malformed
 * attributes, damaged files, and refused domains. Each test creates fresh instances over the same
 * file name, so a second instance loading the file checks what the first one saved.
 */
#include "addon/engine/localdb/local_database.h"

#include <gtest/gtest.h>

#include <fstream>

#include "addon/engine/base/engine_log_capture.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace mrg;

class LocalDatabaseTest : public ::testing::Test {
protected:
    nvtest::TempRoot root_;
    fs::path folder_ = root_.path() / "MRGData";
    // The user part is a Windows SID-like string, which becomes part of the file name
    // "ud_<user>.dat".
    const std::string user_ = "S-1-5-21-1-2-3-1000";
    // The data folder must exist before any Save, since the database itself does not create it.
    void SetUp() override { fs::create_directories(folder_); }

    static size_t Occurrences(const std::string& text, const std::string& part) {
        size_t n = 0;
        // The search restarts one character after each hit, so overlapping occurrences are counted
        // too.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
};

TEST_F(LocalDatabaseTest, SavedSettingsLoadBackTheSame) {
    TLocalDatabase db(folder_, user_);
    EXPECT_EQ(db.FileName(), folder_ / ("ud_" + user_ + ".dat"));
    // No file exists yet, which Load treats as an empty list and success.
    ASSERT_TRUE(db.Load());  // no file yet
    EXPECT_EQ(db.Count(), 0);
    // Each new domain is appended, so the returned indices run 0, 1, 2.
    EXPECT_EQ(db.SetDomainInfo("EXAMPLE.COM", 0x10, true, true, false, 2, true, true), 0);
    EXPECT_EQ(db.SetDomainInfo("SAFE.ORG", 0x01, false, false, true, 1, false, true), 1);
    EXPECT_EQ(db.SetDomainInfo("RED.NET", 0x80, true, false, true, 3, false, true), 2);
    ASSERT_TRUE(db.Save());

    // The file is the codec's, holding the XML document.
    std::string xml = DecodeEngineFile(db.FileName());
    EXPECT_NE(xml.find("<user id=\"\"/>"), std::string::npos) << xml;
    // 0x10 is written in decimal as type="16", and goThere false as "0"; attribute order follows
    // StoreEntry.
    EXPECT_NE(xml.find("<class type=\"16\" neverWarn=\"1\" color=\"2\" goThere=\"0\" goByUser=\"1\" colorByUser=\"1\"/>"),
              std::string::npos)
        << xml;

    TLocalDatabase again(folder_, user_);
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.Count(), 3);
    // The lookup uses lowercase, yet the stored name keeps its original case, as the next check
    // shows.
    auto e = again.Lookup("example.com");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain, "EXAMPLE.COM");
    EXPECT_EQ(e->categories, 0x10);
    EXPECT_TRUE(e->neverWarn);  // what the checker reads
    EXPECT_EQ(e->colour, 2);
    EXPECT_FALSE(e->goThere);
    EXPECT_TRUE(e->goByUser);
    EXPECT_TRUE(e->colorByUser);
    auto s = again.Item(again.Find("SAFE.ORG"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->categories, 1);
    EXPECT_FALSE(s->neverWarn);
    EXPECT_TRUE(s->goThere);
    // Colour 3 is the upper bound and survives the round trip unchanged.
    EXPECT_EQ(again.Item(2)->colour, 3);
    // Index 3 is one past the three entries, so Item gives nullopt.
    EXPECT_FALSE(again.Item(3));
    EXPECT_EQ(again.Find("absent.example"), -1);
}

TEST_F(LocalDatabaseTest, UpdateExistingReplacesElseAddsASecondEntry) {
    TLocalDatabase db(folder_, user_);
    EXPECT_EQ(db.SetDomainInfo("A.COM", 1, false, false, true, 1, false, true), 0);
    // The same domain in other case with updateExisting true replaces entry 0 rather than adding
    // one.
    EXPECT_EQ(db.SetDomainInfo("a.com", 0x20, false, false, true, 3, true, true), 0);
    EXPECT_EQ(db.Count(), 1);
    EXPECT_EQ(db.Item(0)->categories, 0x20);
    // updateExisting false forces a second entry at index 1 even though A.COM exists.
    EXPECT_EQ(db.SetDomainInfo("A.COM", 4, false, false, true, 2, false, false), 1);
    EXPECT_EQ(db.Count(), 2);
    ASSERT_TRUE(db.Save());
    TLocalDatabase again(folder_, user_);
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.Count(), 2);  // a domain twice gives two entries
    // After reloading, Find still returns the first of the two entries.
    EXPECT_EQ(again.Find("A.COM"), 0);
}

TEST_F(LocalDatabaseTest, AChangeReachesTheFileOnlyWhenStored) {
    TLocalDatabase db(folder_, user_);
    int index = db.SetDomainInfo("X.COM", 1, false, false, true, 1, false, true);
    auto copy = db.Item(index);
    ASSERT_TRUE(copy);
    // Editing the copy changes nothing in the database until Store is called.
    copy->neverWarn = true;
    copy->categories = 0x40;
    ASSERT_TRUE(db.Save());
    {
        TLocalDatabase again(folder_, user_);
        ASSERT_TRUE(again.Load());
        // The first reload shows the save before Store still holds the original values.
        EXPECT_FALSE(again.Lookup("X.COM")->neverWarn);
        EXPECT_EQ(again.Lookup("X.COM")->categories, 1);
    }
    ASSERT_TRUE(db.Store(*copy));
    ASSERT_TRUE(db.Save());
    TLocalDatabase again(folder_, user_);
    ASSERT_TRUE(again.Load());
    EXPECT_TRUE(again.Lookup("X.COM")->neverWarn);
    EXPECT_EQ(again.Lookup("X.COM")->categories, 0x40);
}

TEST_F(LocalDatabaseTest, AfterDeleteFileAndClearOnlyNewEntriesAreSaved) {
    TLocalDatabase db(folder_, user_);
    db.SetDomainInfo("OLD1.COM", 1, false, false, true, 1, false, true);
    db.SetDomainInfo("OLD2.COM", 1, false, false, true, 1, false, true);
    ASSERT_TRUE(db.Save());
    // The copy is taken before Clear, so it carries an id whose entry Clear removes.
    auto stale = db.Item(0);
    EXPECT_TRUE(db.DeleteFile());
    EXPECT_FALSE(fs::exists(db.FileName()));
    EXPECT_EQ(db.Count(), 2);  // the list stays until Clear
    db.Clear();
    EXPECT_EQ(db.Count(), 0);
    // Store finds no entry with that id and returns false.
    EXPECT_FALSE(db.Store(*stale));  // its entry is gone
    db.SetDomainInfo("NEW.COM", 0x10, false, true, true, 2, true, true);
    ASSERT_TRUE(db.Save());
    std::string xml = DecodeEngineFile(db.FileName());
    // Clear removed the old elements from the document, so the save holds only the new domainInfo.
    EXPECT_EQ(Occurrences(xml, "<domainInfo"), 1u) << xml;
    EXPECT_NE(xml.find("NEW.COM"), std::string::npos);
    TLocalDatabase again(folder_, user_);
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.Count(), 1);
    EXPECT_EQ(again.Item(0)->domain, "NEW.COM");
}

TEST_F(LocalDatabaseTest, ReadsAHandWrittenFileWithDefaultsForAbsentAttributes) {
    const char* xml =
        "<?xml version=\"1.0\"?>\r\n"
        "<domains>\r\n"
        " <user id=\"u-42\"/>\r\n"
        " <domaininfo name=\"FULL.COM\" sent=\"1\">\r\n"
        "  <class type=\"128\" neverWarn=\"1\" color=\"3\" goThere=\"0\" goByUser=\"1\" colorByUser=\"1\"/>\r\n"
        " </domaininfo>\r\n"
        " <domainInfo name='BARE.COM'><class/></domainInfo>\r\n"
        " <domainInfo name=\"ODD.COM\"><class type=\"x\" neverWarn=\"yes\" color=\"9\"/></domainInfo>\r\n"
        "</domains>\r\n";
    EncodeEngineFile(folder_ / ("ud_" + user_ + ".dat"), xml);
    TLocalDatabase db(folder_, user_);
    ASSERT_TRUE(db.Load());
    EXPECT_EQ(db.UserId(), "u-42");
    ASSERT_EQ(db.Count(), 3);
    auto full = db.Lookup("FULL.COM");
    EXPECT_EQ(full->categories, 128);
    EXPECT_TRUE(full->neverWarn && full->goByUser && full->colorByUser);
    EXPECT_FALSE(full->goThere);
    EXPECT_EQ(full->colour, 3);
    auto bare = db.Lookup("BARE.COM");
    EXPECT_EQ(bare->categories, 0);
    EXPECT_FALSE(bare->neverWarn);
    // The class element has no attributes, so each field keeps the TLocalDomainInfo default, and
    // goThere defaults to true.
    EXPECT_TRUE(bare->goThere);  // the default
    EXPECT_EQ(bare->colour, 0);
    auto odd = db.Lookup("ODD.COM");
    EXPECT_EQ(odd->categories, 0);  // not a number: default
    EXPECT_FALSE(odd->neverWarn);   // only "1" is true
    EXPECT_EQ(odd->colour, 0);      // out of range: default
    // Saving writes the document back with the user id.
    ASSERT_TRUE(db.Save());
    // The user id read from the file is kept in the document and written back.
    EXPECT_NE(DecodeEngineFile(db.FileName()).find("<user id=\"u-42\"/>"), std::string::npos);
}

TEST_F(LocalDatabaseTest, DamagedFilesFailTheLoadWithALogLine) {
    fs::path file = folder_ / ("ud_" + user_ + ".dat");
    TLocalDatabase writer(folder_, user_);
    writer.SetDomainInfo("A.COM", 1, false, false, true, 1, false, true);
    ASSERT_TRUE(writer.Save());
    std::ifstream in(file, std::ios::binary);
    // The bytes of a valid encoded file, used below to build a truncated copy.
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    struct Case {
        const char* name;
        std::function<void()> make;
        const char* line;
    } cases[] = {
        {"not encoded", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << "<domains/>"; },
         "TLocalDatabase.Load cannot decode"},
        {"cut short", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << good.substr(0, good.size() - 6); },
         "TLocalDatabase.Load cannot decode"},
        {"empty", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc); }, "TLocalDatabase.Load cannot decode"},
        {"no domains element", [&] { EncodeEngineFile(file, "<settings><user id=\"1\"/></settings>"); },
         "TLocalDatabase.Load no domains element"},
    };
    for (const auto& c : cases) {
        c.make();
        TLocalDatabase db(folder_, user_);
        // An entry is added before the failing Load to show the failure empties the list rather
        // than keeping old entries.
        db.SetDomainInfo("BEFORE.COM", 1, false, false, true, 1, false, true);
        mrgtest::LogCapture log;
        EXPECT_FALSE(db.Load()) << c.name;
        EXPECT_TRUE(log.Has(c.line)) << c.name << "\n" << log.All();
        EXPECT_EQ(db.Count(), 0) << c.name;
        // The list is usable afterwards and saves a fresh document.
        EXPECT_EQ(db.SetDomainInfo("AFTER.COM", 1, false, false, true, 1, false, true), 0) << c.name;
        EXPECT_TRUE(db.Save()) << c.name;
        TLocalDatabase again(folder_, user_);
        // The saved fresh document replaces the damaged file, so a new instance loads it
        // successfully.
        EXPECT_TRUE(again.Load()) << c.name;
        EXPECT_EQ(again.Count(), 1) << c.name;
    }
}

TEST_F(LocalDatabaseTest, RefusesDomainsThatWouldBreakTheDocument) {
    TLocalDatabase db(folder_, user_);
    mrgtest::LogCapture log;
    // A quote inside the name would close the attribute and inject neverWarn="1", so SetDomainInfo
    // returns -1 and nothing is added.
    EXPECT_EQ(db.SetDomainInfo("A\" neverWarn=\"1", 1, false, false, true, 1, false, true), -1);
    EXPECT_EQ(db.SetDomainInfo("A<B.COM", 1, false, false, true, 1, false, true), -1);
    EXPECT_EQ(db.Count(), 0);
    EXPECT_TRUE(log.Has("refused domain")) << log.All();
}

}  // namespace
