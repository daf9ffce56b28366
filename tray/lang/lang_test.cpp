// The language packs as the translator reads them: the built packs translate every text of
// the tray and every text of the center's translation files, and a broken pack falls back to
// English with a log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/translator/ini_text.h"
#include "common/translator/test/pack_builder.h"
#include "common/translator/translation_text.h"
#include "common/translator/translator.h"
#include "testing/temp_root.h"
#include "tray/logic/tray_texts.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary program folder; packs are copied or written into its Languages
// folder, and the translator logs into log, whose lines are printed when a check fails.
class TrayPacks : public ::testing::Test {
protected:
    fs::path Program() const { return root.path() / "prog"; }
    fs::path Languages() const { return Program() / "Languages"; }
    // Copies a pack built with the tests from NV_TRAY_LANG_DIR, keeping its file name
    // NV1_<code>.cab.
    void CopyBuiltPack(const std::string& code) {
        fs::create_directories(Languages());
        fs::copy_file(fs::path(NV_TRAY_LANG_DIR) / ("NV1_" + code + ".cab"), Languages() / ("NV1_" + code + ".cab"));
    }
    nv::TTranslatorSettings Settings() {
        // The tray program's settings, pointed at the temporary folder, with only the log
        // redirected.
        nv::TTranslatorSettings s = nv::TrayTranslatorSettings(Program().string() + "/");
        s.Log = log.Sink();
        return s;
    }
    nvtest::TempRoot root;
    trtest::LogLines log;
};

TEST_F(TrayPacks, GermanAndSpanishTranslateEveryTrayText) {
    for (const char* code : {"DE", "ES", "EN"}) CopyBuiltPack(code);
    nv::TTranslator2 t(Settings());
    ASSERT_TRUE(t.Init()) << log.All();
    // English comes first even though the DE pack was copied first.
    EXPECT_EQ(t.LongNames(), (std::vector<std::string>{"English", "Deutsch", "Español"})) << log.All();
    const auto texts = nv::AllTrayTexts();
    // A floor on the number of texts, so an empty or cut-short list cannot pass the loop below
    // unnoticed.
    ASSERT_GT(texts.size(), 150u);
    for (const char* code : {"de", "es"}) {
        ASSERT_TRUE(t.SetLangByShortName(code)) << log.All();
        size_t same = 0;
        for (const auto& text : texts) {
            std::string out;
            EXPECT_TRUE(t.Translate(text.english, text.key, &out)) << code << " " << text.key;
            // Counts the texts that come back exactly as their English, which suggests a missing
            // translation.
            same += out == text.english;
        }
        // Only words that read the same in both languages ("OK", "Details", "Name:").
        EXPECT_LT(same, 12u) << code;
    }
    ASSERT_TRUE(t.SetLangByShortName("de"));
    EXPECT_EQ(t.Tr("Deny Mode", "TrayForm.mnuMode3_Caption"), "Blockieren");
    EXPECT_EQ(t.Tr("Countdown paused", "NotifyForm.Timer.Paused"), "Countdown angehalten");
    EXPECT_EQ(t.Tr("User-defined items:", "NotifyForm.lblStartUser"), "Benutzerdefinierte Elemente:");
    // Outer blanks are kept.
    EXPECT_EQ(t.Tr("", "NotifyForm.rbASilence.System"), "Alle Systemdateien schützen && mich nicht benachrichtigen ");
    ASSERT_TRUE(t.SetLangByShortName("en"));
    // With English chosen, every text comes back unchanged.
    for (const auto& text : texts) EXPECT_EQ(t.Tr(text.english, text.key), text.english) << text.key;
}

TEST_F(TrayPacks, SourceFilesHoldEveryKeyAndNoOther) {
    for (const char* file : {"de.ini", "es.ini"}) {
        std::ifstream in(fs::path(NV_TRAY_LANG_SOURCE) / file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        nv::TIniText ini;
        ASSERT_TRUE(ini.Parse(bytes.str()));
        size_t keys = 0;
        for (const auto& text : nv::AllTrayTexts()) {
            size_t dot = text.key.find('.');
            // A key splits at its first dot into section and name, as nvtraylang splits it.
            auto value = ini.Read(text.key.substr(0, dot), text.key.substr(dot + 1));
            EXPECT_TRUE(value && !value->empty()) << file << " lacks " << text.key;
            ++keys;
        }
        // Every tray key was found above, so an equal count means the file holds nothing else; a
        // higher count means keys the tray does not use.
        EXPECT_EQ(ini.ValueCount(), keys) << file << " holds keys the tray does not use";
    }
}

// The center's translation file of a language: (English text, translation) of [Texts], and
// the keyed lines of the sections after it.
struct CenterFile {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<std::pair<std::string, std::string>> keyed;  // "Section.Name", translation
};

CenterFile ReadCenterFile(const std::string& code) {
    std::ifstream in(fs::path(NV_TRAY_LANG_SOURCE) / ("center_" + code + ".ini"), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    nv::TIniText ini;
    EXPECT_TRUE(ini.Parse(bytes.str()));
    CenterFile file;
    if (const auto* lines = ini.SectionLines("Texts")) {
        for (const auto& [name, value] : *lines) {
            // An English text in double quotes loses them, and its escapes are decoded into the
            // text the center passes to the translator.
            std::string english = name.size() >= 2 && name.front() == '"' ? name.substr(1, name.size() - 2) : name;
            file.texts.emplace_back(nv::DecodeTranslation(english, nv::TEscapes::Basic), value);
        }
    }
    // Only these three keyed sections are read; lines of any other section are ignored.
    for (const char* section : {"StandardDlg", "EnterPwd", "HelpForm"}) {
        if (const auto* lines = ini.SectionLines(section)) {
            for (const auto& [name, value] : *lines) file.keyed.emplace_back(std::string(section) + "." + name, value);
        }
    }
    return file;
}

std::vector<std::string> Firsts(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> out;
    for (const auto& pair : pairs) out.push_back(pair.first);
    // Sorted, so the two files may list their lines in different orders.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(TrayPacks, GermanAndSpanishHoldTheSameCenterTexts) {
    const CenterFile de = ReadCenterFile("de"), es = ReadCenterFile("es");
    ASSERT_GT(de.texts.size(), 100u);
    // Both languages must translate the same English texts and the same keys, or one language
    // would show English where the other does not.
    EXPECT_EQ(Firsts(de.texts), Firsts(es.texts));
    EXPECT_EQ(Firsts(de.keyed), Firsts(es.keyed));
}

TEST_F(TrayPacks, BuiltPacksTranslateTheCenterTextsByTheirEnglish) {
    for (const char* code : {"DE", "ES"}) CopyBuiltPack(code);
    nv::TTranslator2 t(Settings());
    ASSERT_TRUE(t.Init()) << log.All();
    for (const char* code : {"de", "es"}) {
        ASSERT_TRUE(t.SetLangByShortName(code)) << log.All();
        const CenterFile file = ReadCenterFile(code);
        for (const auto& [english, translation] : file.texts) {
            std::string out;
            // An empty key makes the lookup go by the English text alone.
            EXPECT_TRUE(t.Translate(english, "", &out)) << code << " \"" << english << "\"";
            EXPECT_EQ(out, nv::DecodeTranslation(translation, nv::TEscapes::Basic)) << code << " " << english;
        }
        // The English given is "?", so a missing key would return "?" and fail the comparison.
        for (const auto& [key, translation] : file.keyed) EXPECT_EQ(t.Tr("?", key), translation) << code << " " << key;
        // The tray's keyed texts are still there beside the center's.
        EXPECT_NE(t.Tr("Deny Mode", "TrayForm.mnuMode3_Caption"), "Deny Mode") << code;
    }
    ASSERT_TRUE(t.SetLangByShortName("de"));
    // Outer blanks, "&&" and line breaks arrive as the center shows them.
    EXPECT_EQ(t.Tr("   Deny && Report Mode (Default)"), "   Blockieren && Melden (Standard)");
    EXPECT_EQ(t.Tr("  Send usage statistics"), "  Nutzungsstatistik senden");
    EXPECT_EQ(t.Tr("Error"), "Fehler");
    // A decoded line break in the English text must arrive as a real line break in the German
    // translation.
    EXPECT_NE(t.Tr(nv::DecodeTranslation("This folder cannot be selected because it is not located on your local "
                                         "drive.#10Please select another one.",
                                         nv::TEscapes::Basic))
                  .find("\nBitte"),
              std::string::npos);
    // A text no pack holds stays English.
    EXPECT_EQ(t.Tr("A text nobody translated"), "A text nobody translated");
}

TEST_F(TrayPacks, ABrokenPackFallsBackToEnglishWithALogLine) {
    // A pack whose description is fine but which holds no translation file.
    trtest::WriteCab(Languages() / "NV1_DE.cab", {{"info.ini", trtest::InfoIni("de", "Deutsch", "1.0.0.1")}});
    // And one that is no cabinet at all.
    trtest::WriteFile(Languages() / "NV1_ES.cab", "this is no cabinet");
    nv::TTranslator2 t(Settings());
    t.Init();
    // The file that is no cabinet is named in the log.
    EXPECT_TRUE(log.Has(2, "NV1_ES.cab")) << log.All();
    // Choosing the pack without translations fails, and the translator stays on English.
    EXPECT_FALSE(t.SetLangByShortName("de"));
    EXPECT_TRUE(log.Has(1, "falls back to the built-in English texts")) << log.All();
    EXPECT_EQ(t.CurrentShortName(), "en");
    // A keyed text then gives its English.
    EXPECT_EQ(t.Tr("Deny Mode", "TrayForm.mnuMode3_Caption"), "Deny Mode");
}

}  // namespace
