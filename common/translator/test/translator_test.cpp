// TTranslator2 on real packs, folders and registry values of a fresh machine root.
#include "common/translator/translator.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/archive/archive.h"
#include "common/translator/test/pack_builder.h"
#include "platform/drives/drives.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using namespace trtest;
using nv::TTranslator2;
using win::Hive;
using win::RegistryKey;

// The "A=B" entry puts an '=' into both key text and value, so a lookup shows the value escapes
// being decoded.
const std::vector<std::pair<std::string, std::string>> kGerman = {
    {"Safe", "Sicher"}, {"Send", "Senden"}, {"Rate This Site", "Diese Website bewerten"}, {"A=B", "A=B (de)"}};
const std::vector<std::pair<std::string, std::string>> kSpanish = {{"Safe", "Seguro"}, {"Send", "Enviar"}};

// Each test gets a fresh temporary root. The program folder "prog" lives under it, and `log`
// collects everything the translator logs through its sink.
class TranslatorTest : public ::testing::Test {
protected:
    nvtest::TempRoot root;
    LogLines log;
    fs::path Program() const { return root.path() / "prog"; }
    fs::path Languages() const { return Program() / "Languages"; }
    fs::path Working() const { return Program() / "NV1LanguageAct"; }

    nv::TTranslatorSettings Settings() {
        // The folder ends in '/', so TrayTranslatorSettings adds no backslash, and HostPath later
        // turns the remaining backslashes into slashes.
        nv::TTranslatorSettings s = nv::TrayTranslatorSettings(Program().string() + "/");
        s.Log = log.Sink();
        return s;
    }
    void GermanPack(const std::string& version = "1.0.0.4") {
        WritePack(Languages() / "NV1_DE.cab", InfoIni("de", "Deutsch", version), LanguageIni(kGerman));
    }
    void SpanishPack(const std::string& version = "1.0.0.2") {
        WritePack(Languages() / "NV1_ES.cab", InfoIni("es", "Español", version), LanguageIni(kSpanish));
    }
    // Reads the machine key that both the description cache and the selection values use. A key
    // that does not exist gives nullopt.
    static std::optional<std::string> Value(const std::string& name) {
        auto key = RegistryKey::Open(Hive::LocalMachine, "Software\\Norvane");
        return key ? key->ReadString(name) : std::nullopt;
    }
    static void SetValue(const std::string& name, const std::string& value) {
        RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane").WriteString(name, value);
    }
};

// Even without any pack, Init succeeds and selecting index 0 works, because the built-in English
// entry has no pack file to unpack.
TEST_F(TranslatorTest, WithoutPacksOnlyEnglishAndTextsComeBackUnchanged) {
    TTranslator2 t(Settings());
    EXPECT_TRUE(t.Init());
    ASSERT_EQ(t.Languages().size(), 1u);
    EXPECT_EQ(t.Languages()[0].ShortName, "en");
    EXPECT_EQ(t.Languages()[0].LongName, "English");
    EXPECT_EQ(t.Languages()[0].Version, "1.0.0.0");
    EXPECT_EQ(t.CurrentShortName(), "en");
    std::string out;
    EXPECT_FALSE(t.Translate("Safe", "", &out));
    EXPECT_EQ(out, "Safe");
    EXPECT_TRUE(t.SetLangID(0));
    EXPECT_EQ(t.Tr("No translation here"), "No translation here");
}

TEST_F(TranslatorTest, UnpacksTheChosenPackAndTranslates) {
    GermanPack();
    SpanishPack();
    // Only files named with the "NV1_" prefix count as packs, so this file is never opened.
    WriteFile(Languages() / "other_XX.cab", "not ours");  // another prefix: not a pack of ours
    TTranslator2 t(Settings());
    ASSERT_TRUE(t.Init()) << log.All();
    // English always comes first; the packs follow in sorted path order.
    ASSERT_EQ(t.LongNames(), (std::vector<std::string>{"English", "Deutsch", "Español"}));
    // The descriptions are cached.
    EXPECT_EQ(Value("lng_NV1_DE_ShortName"), "de");
    EXPECT_EQ(Value("lng_NV1_DE_LongName"), "Deutsch");
    EXPECT_EQ(Value("lng_NV1_DE_UTF8"), "1");
    EXPECT_EQ(Value("lng_NV1_ES_Version"), "1.0.0.2");

    // Short names are compared with case ignored, so "DE" selects the "de" pack.
    ASSERT_TRUE(t.SetLangByShortName("DE")) << log.All();
    EXPECT_EQ(t.CurrentShortName(), "de");
    EXPECT_TRUE(fs::is_regular_file(Working() / "language.ini"));
    EXPECT_TRUE(fs::is_regular_file(Working() / "info.ini"));
    std::string out;
    EXPECT_TRUE(t.Translate("Safe", "", &out));
    EXPECT_EQ(out, "Sicher");
    // The key is the hash of the lower-cased text, so any letter case finds the same entry.
    EXPECT_EQ(t.Tr("rate this site"), "Diese Website bewerten");  // the key ignores letter case
    EXPECT_EQ(t.Tr("A=B"), "A=B (de)");                           // stored as A#61B (de)
    EXPECT_EQ(t.Tr("Not in the pack"), "Not in the pack");
    EXPECT_EQ(Value("Language"), "de");
    EXPECT_EQ(Value("NV1_Language_Ver"), "1.0.0.4");

    // Switching languages empties the working folder before the new pack is unpacked, so this file
    // must disappear.
    WriteFile(Working() / "stale.txt", "left from before");
    ASSERT_TRUE(t.SetLangByShortName("es"));
    EXPECT_EQ(t.Tr("Safe"), "Seguro");
    EXPECT_EQ(t.Tr("Rate This Site"), "Rate This Site");  // nothing left of the German pack
    EXPECT_FALSE(fs::exists(Working() / "stale.txt"));
    // Index 0 is the built-in English: no texts are loaded, and "en" is stored as the Language
    // value.
    ASSERT_TRUE(t.SetLangID(0));
    EXPECT_EQ(t.Tr("Safe"), "Safe");
    EXPECT_EQ(Value("Language"), "en");
}

// A key with a dot reads the section before the first dot; a key without one reads the main
// section.
TEST_F(TranslatorTest, KeyedTextsReadTheirSection) {
    WritePack(Languages() / "NV1_DE.cab", InfoIni("de", "Deutsch", "1.0.0.1"),
              LanguageIni({}, {{"NotifyForm", {{"Timer.Paused", "Angehalten"}, {"NotifyForm_Caption", "Hinweis"}}},
                               {"main", {{"Plain", "Schlicht"}}}}));
    TTranslator2 t(Settings());
    t.Init();
    ASSERT_TRUE(t.SetLangByShortName("de")) << log.All();
    EXPECT_EQ(t.Tr("Paused", "NotifyForm.Timer.Paused"), "Angehalten");
    EXPECT_EQ(t.Tr("Plain", "Plain"), "Schlicht");
    EXPECT_EQ(t.Tr("Missing", "NotifyForm.Nothing"), "Missing");

    // The caption key becomes "NotifyForm.NotifyForm_Caption". The Timer control would be looked
    // up as "NotifyForm.Timer_Caption", which the pack does not hold.
    nv::TWindowTexts w{"NotifyForm", "Notice", {}};
    w.Components.push_back({"Timer", nv::TWindowComponent::Kind::Control, 0, "Paused", "", {}, -1});
    w.Components.push_back({"Runtime", nv::TWindowComponent::Kind::Control, nv::kRuntimeTextTag, "Paused", "", {}, -1});
    t.TranslateWindow(w);
    EXPECT_EQ(w.Caption, "Hinweis");
    EXPECT_EQ(w.Components[1].Caption, "Paused");  // tag 666 is filled at run time
}

// Each kind of component reads its own suffix: picture buttons "_Text", controls "_Caption" and
// "_Hint", combo boxes "_Items", menu items "_Caption".
TEST_F(TranslatorTest, WindowsUseComponentKeys) {
    WritePack(Languages() / "NV1_DE.cab", InfoIni("de", "Deutsch", "1.0.0.1"),
              LanguageIni({}, {{"SettingsForm",
                                {{"SettingsForm_Caption", "Einstellungen"},
                                 {"btnOk_Text", "OK!"},
                                 {"lblMode_Caption", "Modus"},
                                 {"lblMode_Hint", std::string(61, 'h') + " zweite Zeile"},
                                 {"cbMode_Items", "Fragen#13#10Verweigern"},
                                 {"miExit_Caption", "Beenden"}}}}));
    TTranslator2 t(Settings());
    t.Init();
    ASSERT_TRUE(t.SetLangByShortName("de"));
    using K = nv::TWindowComponent::Kind;
    nv::TWindowTexts w{"SettingsForm", "Settings", {}};
    w.Components = {{"btnOk", K::PictureButton, 0, "OK", "", {}, -1},
                    {"lblMode", K::Control, 0, "Mode", "Choose a mode", {}, -1},
                    {"cbMode", K::ComboBox, 0, "", "", {"Ask", "Deny"}, 1},
                    {"miExit", K::MenuItem, 0, "Exit", "", {}, -1},
                    {"lblOther", K::Control, 0, "Other", "", {}, -1}};
    t.TranslateWindow(w);
    EXPECT_EQ(w.Caption, "Einstellungen");
    EXPECT_EQ(w.Components[0].Caption, "OK!");
    EXPECT_EQ(w.Components[1].Caption, "Modus");
    // 61 letters run past the width of 60, so the blank after them becomes CRLF.
    EXPECT_EQ(w.Components[1].Hint, std::string(61, 'h') + "\r\nzweite Zeile");
    // "#13#10" decodes to CRLF, which splits the value into two items. ItemIndex 1 stays because
    // there are still two items.
    EXPECT_EQ(w.Components[2].Items, (std::vector<std::string>{"Fragen", "Verweigern"}));
    EXPECT_EQ(w.Components[2].ItemIndex, 1);
    EXPECT_EQ(w.Components[3].Caption, "Beenden");
    // Without an entry in the pack, the caption stays English.
    EXPECT_EQ(w.Components[4].Caption, "Other");
}

TEST_F(TranslatorTest, ShowHashPutsTheKeyInFront) {
    GermanPack();
    SetValue("TransMode", "ShowHash");
    TTranslator2 t(Settings());
    t.Init();
    ASSERT_TRUE(t.ShowHash());
    ASSERT_TRUE(t.SetLangByShortName("de"));
    // The prefix is the translation key of "Safe", followed by a dash.
    EXPECT_EQ(t.Tr("Safe"), "9DFCB7B2-Sicher");
    // The tray's translator leaves untranslated texts as they are; the add-on marks them.
    EXPECT_EQ(t.Tr("Untranslated"), "Untranslated");
    auto s = Settings();
    s.MarkUntranslated = true;
    TTranslator2 marked(s);
    marked.Init();
    ASSERT_TRUE(marked.SetLangByShortName("de"));
    // Show-hash mode with MarkUntranslated writes the key, " ! " and the English text.
    EXPECT_EQ(marked.Tr("Untranslated"), nv::TranslationKey("Untranslated") + " ! Untranslated");
    // Init compares the value exactly, letter case included, so this value switches the mode off
    // again.
    SetValue("TransMode", "showhash!");  // only the exact word switches it on
    marked.Init();
    EXPECT_FALSE(marked.ShowHash());
}

TEST_F(TranslatorTest, InitialLanguageFromTheSettingThenTheLocale) {
    GermanPack();
    SpanishPack();
    struct Case {
        const char* stored;  // nullptr: no "Language" value
        const char* locale;
        const char* chosen;
    };
    // A non-empty stored value wins, matched with case ignored. Without one, the locale decides:
    // "C" is not a language name and gives English. A language without a pack, whether stored or
    // from the locale, also gives English. An empty stored value counts as none.
    const Case cases[] = {
        {"es", "de_DE.UTF-8", "es"}, {"ES", "C", "es"},         {nullptr, "de_DE.UTF-8", "de"},
        {nullptr, "es_ES@euro", "es"}, {nullptr, "C", "en"},     {nullptr, "fr_FR.UTF-8", "en"},
        {"pt", "de_DE", "en"},         {"", "es_AR.UTF-8", "es"},
    };
    // setenv changes the whole process, so LC_ALL is saved here and restored after the cases.
    const char* saved = std::getenv("LC_ALL");
    std::string previous = saved ? saved : "";
    for (const auto& c : cases) {
        {
            auto key = RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane");
            // The previous case's value is removed first, so cases without a stored value really
            // have none.
            key.DeleteValue("Language");
            if (c.stored != nullptr) key.WriteString("Language", c.stored);
        }
        setenv("LC_ALL", c.locale, 1);
        TTranslator2 t(Settings());
        t.Init();
        EXPECT_TRUE(t.ChooseInitialLanguage()) << c.locale << log.All();
        EXPECT_EQ(t.CurrentShortName(), c.chosen) << (c.stored ? c.stored : "(none)") << " " << c.locale;
    }
    // "POSIX" has five letters, so the fallback "EN" is returned in upper case.
    setenv("LC_ALL", "POSIX", 1);
    EXPECT_EQ(TTranslator2::LocaleLanguage(), "EN");
    setenv("LC_ALL", "de_CH.UTF-8", 1);
    EXPECT_EQ(TTranslator2::LocaleLanguage(), "de");
    if (saved) {
        setenv("LC_ALL", previous.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

TEST_F(TranslatorTest, MissingPackAtSelectionFallsBackToEnglish) {
    GermanPack();
    TTranslator2 t(Settings());
    t.Init();
    // Removing the pack after Init leaves German in the list, so the missing file is found only at
    // selection.
    fs::remove(Languages() / "NV1_DE.cab");
    EXPECT_FALSE(t.SetLangByShortName("de"));
    EXPECT_TRUE(log.Has(2, "NV1_DE.cab\" is missing")) << log.All();
    EXPECT_TRUE(log.Has(1, "falls back to the built-in English texts"));
    EXPECT_EQ(t.CurrentShortName(), "en");
    EXPECT_EQ(t.Tr("Safe"), "Safe");
}

TEST_F(TranslatorTest, DamagedPacksAreLeftOutOrFallBack) {
    GermanPack();
    // This file is not a cabinet; YY lacks info.ini; ZZ lacks a long name and version. FR
    // describes itself well, so it is listed, and it fails only when selected.
    WriteFile(Languages() / "NV1_XX.cab", "MSCF but not really a cabinet");
    WriteCab(Languages() / "NV1_YY.cab", {{"language.ini", "[Main]\r\nX=Y\r\n"}});  // no info.ini
    WriteCab(Languages() / "NV1_ZZ.cab", {{"info.ini", "[Main]\r\nShortName=zz\r\n"}});  // no long name
    // A pack whose translation file is garbage.
    WritePack(Languages() / "NV1_FR.cab", InfoIni("fr", "Français", "1.0.0.1"), std::string("\0\x01\x02garbage", 10));
    TTranslator2 t(Settings());
    t.Init();
    EXPECT_EQ(t.LongNames(), (std::vector<std::string>{"English", "Deutsch", "Français"}));
    EXPECT_TRUE(log.Has(2, "damaged language pack \"" + (Languages() / "NV1_XX.cab").string())) << log.All();
    EXPECT_TRUE(log.Has(2, "NV1_YY.cab")) << log.All();
    EXPECT_TRUE(log.Has(2, "NV1_ZZ.cab\": info.ini lacks a usable ShortName, LongName or Version")) << log.All();
    // A pack that could not be described leaves no cached values.
    EXPECT_FALSE(Value("lng_NV1_XX_ShortName"));

    // German is selected first, so the failed French selection visibly falls back to English.
    ASSERT_TRUE(t.SetLangByShortName("de"));
    EXPECT_FALSE(t.SetLangByShortName("fr"));
    EXPECT_TRUE(log.Has(2, "language.ini\" holds no translations")) << log.All();
    EXPECT_EQ(t.CurrentShortName(), "en");
    EXPECT_EQ(t.Tr("Safe"), "Safe");
}

// The first Init caches the description, so the second one lists the damaged pack without opening
// it.
TEST_F(TranslatorTest, CachedDescriptionsAreUsedUntilTheVersionChanges) {
    GermanPack("1.0.0.4");
    {
        TTranslator2 t(Settings());
        t.Init();
    }
    // The pack is now damaged, but its cached description still lists it.
    WriteFile(Languages() / "NV1_DE.cab", "damaged");
    {
        TTranslator2 t(Settings());
        t.Init();
        EXPECT_EQ(t.LongNames().size(), 2u) << log.All();
    }
    // A version list that names another version makes the pack be read again.
    {
        TTranslator2 t(Settings());
        t.SetVersionList({{"nv1_de.cab", "1.0.0.5"}});
        t.Init();
        EXPECT_EQ(t.LongNames().size(), 1u);
        EXPECT_TRUE(log.Has(2, "damaged language pack"));
    }
    GermanPack("1.0.0.3");
    TTranslator2 t(Settings());
    t.SetVersionList({{"NV1_DE.cab", "1.0.0.5"}});
    t.Init();
    ASSERT_EQ(t.Languages().size(), 2u);
    EXPECT_EQ(t.Languages()[1].Version, "1.0.0.5");  // the list's version wins
    EXPECT_EQ(Value("lng_NV1_DE_Version"), "1.0.0.5");
}

TEST_F(TranslatorTest, UnpackedFilesAreKeptWhileVersionAndLanguageMatch) {
    GermanPack("1.0.0.4");
    {
        TTranslator2 t(Settings());
        t.Init();
        ASSERT_TRUE(t.SetLangByShortName("de"));
    }
    // Mark the unpacked file: kept as long as nothing changed.
    WriteFile(Working() / "language.ini", LanguageIni({{"Safe", "Sicher (behalten)"}}));
    {
        TTranslator2 t(Settings());
        t.Init();
        ASSERT_TRUE(t.SetLangByShortName("de"));
        EXPECT_EQ(t.Tr("Safe"), "Sicher (behalten)");
    }
    // Another version of the pack is unpacked anew.
    GermanPack("1.0.0.5");
    RegistryKey::Create(Hive::LocalMachine, "Software\\Norvane").DeleteValue("lng_NV1_DE_Version");
    {
        TTranslator2 t(Settings());
        t.Init();
        ASSERT_TRUE(t.SetLangByShortName("de"));
        EXPECT_EQ(t.Tr("Safe"), "Sicher");
        EXPECT_EQ(Value("NV1_Language_Ver"), "1.0.0.5");
    }
    // Another language in the working folder (unpacked by another program) is replaced.
    WritePack(Program() / "es.cab", InfoIni("es", "Español", "1.0.0.5"), LanguageIni(kSpanish));
    // This unpacks Spanish into the working folder. The stored version still matches German's, but
    // info.ini now names "es", so the German pack is unpacked again.
    nv::TArchive(Program().string() + "/es.cab").DecompressToDir(Working().string());
    TTranslator2 t(Settings());
    t.Init();
    ASSERT_TRUE(t.SetLangByShortName("de"));
    EXPECT_EQ(t.Tr("Safe"), "Sicher");
}

TEST_F(TranslatorTest, PacksNotMarkedUtf8AreWindows1252) {
    // A UTF8 flag of 0 makes both the long name and the translation values be read as Windows-1252
    // and stored as UTF-8.
    WritePack(Languages() / "NV1_DE.cab", InfoIni("de", "Deutsch (\xC4)", "1.0.0.1", 0),
              "[Main]\r\n" + nv::TranslationKey("Size") + "=Gr\xF6\xDF" "e\r\n");
    TTranslator2 t(Settings());
    t.Init();
    EXPECT_EQ(t.LongNames().back(), "Deutsch (Ä)");
    ASSERT_TRUE(t.SetLangByShortName("de"));
    EXPECT_EQ(t.Tr("Size"), "Größe");
    std::u16string wide;
    // TranslateW converts the UTF-8 result to UTF-16.
    EXPECT_TRUE(t.TranslateW("Size", "", &wide));
    EXPECT_EQ(wide, u"Größe");
}

TEST_F(TranslatorTest, AnEnglishPackReplacesTheBuiltInEntry) {
    WritePack(Languages() / "NV1_EN.cab", InfoIni("en", "English (UK)", "1.0.0.3"), LanguageIni({{"Color", "Colour"}}));
    TTranslator2 t(Settings());
    t.Init();
    // The English pack takes over index 0 instead of adding a second English entry.
    ASSERT_EQ(t.Languages().size(), 1u);
    EXPECT_EQ(t.Languages()[0].PackFile, "NV1_EN.cab");
    // Whatever the locale names, index 0 is the only language listed, so the choice ends at the
    // English pack.
    ASSERT_TRUE(t.ChooseInitialLanguage());
    EXPECT_EQ(t.Tr("Color"), "Colour");
}

TEST_F(TranslatorTest, TheCenterHasNoFoldersAndShowsEnglish) {
    GermanPack();
    // The center settings have no languages folder and no working folder, so no pack is listed and
    // SetLangID refuses even index 0.
    auto s = nv::CenterTranslatorSettings();
    s.Log = log.Sink();
    TTranslator2 t(s);
    t.Init();
    EXPECT_EQ(t.Languages().size(), 1u);
    EXPECT_FALSE(t.SetLangID(0));
    EXPECT_EQ(t.Tr("Safe"), "Safe");
}

TEST_F(TranslatorTest, DrivePathsOfTheProgramFolder) {
    fs::create_directories(root.path() / "drive_c" / "Program Files" / "Norvane");
    // Maps drive C: to a folder under the root, so drive paths in the settings reach real files
    // through HostPath.
    win::AddDrive('C', root.path() / "drive_c");
    const fs::path languages = root.path() / "drive_c" / "Program Files" / "Norvane" / "Languages";
    WritePack(languages / "NV1_DE.cab", InfoIni("de", "Deutsch", "1.0.0.1"), LanguageIni(kGerman));
    auto s = nv::TrayTranslatorSettings("C:\\Program Files\\Norvane\\");
    // The program folder already ends in a backslash, so no second one is added.
    EXPECT_EQ(s.LanguagesFolder, "C:\\Program Files\\Norvane\\Languages\\");
    EXPECT_EQ(s.WorkingFolder, "C:\\Program Files\\Norvane\\NV1LanguageAct\\");
    s.Log = log.Sink();
    TTranslator2 t(s);
    t.Init();
    ASSERT_TRUE(t.SetLangByShortName("de")) << log.All();
    EXPECT_TRUE(fs::is_regular_file(root.path() / "drive_c" / "Program Files" / "Norvane" / "NV1LanguageAct" / "language.ini"));
    EXPECT_EQ(t.Tr("Send"), "Senden");
}

TEST_F(TranslatorTest, TheFilterSeesEveryResult) {
    GermanPack();
    auto s = Settings();
    // The filter sees found and untranslated results alike.
    s.TextFilter = [](std::string text) { return "<" + text + ">"; };
    TTranslator2 t(s);
    t.Init();
    ASSERT_TRUE(t.SetLangByShortName("de"));
    EXPECT_EQ(t.Tr("Safe"), "<Sicher>");
    EXPECT_EQ(t.Tr("Other"), "<Other>");
    s.TextFilter = [](std::string) -> std::string { throw std::runtime_error("filter broke"); };
    TTranslator2 broken(s);
    broken.Init();
    // A filter that throws is logged, and the text comes back unfiltered.
    EXPECT_EQ(broken.Tr("Other"), "Other");
    EXPECT_TRUE(log.Has(2, "_Translate Unknown error: filter broke"));
}

TEST_F(TranslatorTest, CleanupRemovesPacksFoldersAndValues) {
    GermanPack();
    SpanishPack();
    WriteFile(Languages() / "readme.txt", "not a pack");
    TTranslator2 t(Settings());
    t.Init();
    ASSERT_TRUE(t.SetLangByShortName("de"));
    // Removes the listed packs, their cached descriptions, the working folder and the stored
    // version, and resets the list to English.
    ASSERT_TRUE(t.Cleanup()) << log.All();
    EXPECT_FALSE(fs::exists(Languages() / "NV1_DE.cab"));
    EXPECT_FALSE(fs::exists(Languages() / "NV1_ES.cab"));
    EXPECT_TRUE(fs::exists(Languages() / "readme.txt"));  // a folder that is not empty stays
    EXPECT_FALSE(fs::exists(Working()));
    EXPECT_FALSE(Value("lng_NV1_DE_ShortName"));
    EXPECT_FALSE(Value("lng_NV1_ES_Version"));
    EXPECT_FALSE(Value("NV1_Language_Ver"));
    EXPECT_EQ(t.Languages().size(), 1u);
    fs::remove(Languages() / "readme.txt");
    GermanPack();
    // This time the folder holds nothing but the pack, so Cleanup removes the folder as well.
    t.Init();
    t.Cleanup();
    EXPECT_FALSE(fs::exists(Languages()));
}

}  // namespace
