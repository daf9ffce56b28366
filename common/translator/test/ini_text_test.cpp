// The INI reader behind "language.ini" and "info.ini".
#include <gtest/gtest.h>

#include "common/translator/ini_text.h"

namespace {

using nv::TIniText;

// The one text covers a byte-order mark, a comment, a line before any section, padded and quoted
// values, a second '=', a line without '=', a repeated name, a repeated section and a damaged
// header.
TEST(IniText, SectionsNamesAndValues) {
    TIniText ini;
    ASSERT_TRUE(ini.Parse("\xEF\xBB\xBF; a comment\r\n"
                          "orphan=before any section\r\n"
                          "[Main]\r\n"
                          "  ShortName = de \r\n"
                          "LongName=Deutsch\r\n"
                          "Quoted=\"  kept blanks \"\r\n"
                          "Eq=a=b\r\n"
                          "no equals sign\r\n"
                          "shortname=second wins not\r\n"
                          "[ NotifyForm ]\n"
                          "Timer.Paused=Angehalten\n"
                          "[main]\n"
                          "UTF8=0\n"
                          "[broken\n"
                          "Lost=yes\n"));
    // Both the section and the value are found with letters in other cases, and " de " has been
    // trimmed.
    EXPECT_EQ(ini.Read("MAIN", "shortname"), "de");
    EXPECT_EQ(ini.Read("main", "LongName"), "Deutsch");
    EXPECT_EQ(ini.Read("main", "Quoted"), "  kept blanks ");
    // The line is split at the first '=' only.
    EXPECT_EQ(ini.Read("main", "Eq"), "a=b");
    EXPECT_EQ(ini.ReadInteger("main", "UTF8", 1), 0);  // a repeated section continues the first
    EXPECT_EQ(ini.Read("notifyform", "Timer.Paused"), "Angehalten");
    EXPECT_FALSE(ini.Read("main", "orphan"));
    EXPECT_FALSE(ini.Read("main", "no equals sign"));
    EXPECT_FALSE(ini.Read("broken", "Lost"));
    // The damaged header closes NotifyForm's successor too, so "Lost" does not fall into the
    // section that came before it.
    EXPECT_FALSE(ini.Read("NotifyForm", "Lost"));
    ASSERT_NE(ini.SectionLines("Main"), nullptr);
    // The five lines are ShortName, LongName, Quoted, Eq and UTF8, which came from the repeated
    // [main]. The lower-case "shortname" line was dropped.
    EXPECT_EQ(ini.SectionLines("Main")->size(), 5u);
    EXPECT_EQ(ini.SectionLines("Main")->front().first, "ShortName");
}

TEST(IniText, IntegersAndDefaults) {
    TIniText ini;
    ini.Parse("[a]\nn=12\nneg=-3\nbad=12x\nempty=\n");
    EXPECT_EQ(ini.ReadInteger("a", "n", 7), 12);
    EXPECT_EQ(ini.ReadInteger("a", "neg", 7), -3);
    EXPECT_EQ(ini.ReadInteger("a", "bad", 7), 7);
    // An empty value reads as "" but is not a number, so ReadInteger gives the default.
    EXPECT_EQ(ini.ReadInteger("a", "empty", 7), 7);
    EXPECT_EQ(ini.ReadInteger("a", "missing", 7), 7);
    EXPECT_EQ(ini.ReadString("a", "missing", "d"), "d");
    EXPECT_EQ(ini.Read("a", "empty"), "");
}

TEST(IniText, OversizedTextIsRefused) {
    TIniText ini;
    // One byte over the limit is enough to be refused.
    std::string huge(TIniText::kMaxSize + 1, 'x');
    EXPECT_FALSE(ini.Parse(huge));
    EXPECT_TRUE(ini.Empty());
}

}  // namespace
