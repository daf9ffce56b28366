// The add-on's translator on the real language packs carried by a module, and on packs made
// for a case: restoring, listing, selecting, escapes, branding, ShowHash and clean-up.
#include "addon/engine/translation/translation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <fstream>

#include "addon/engine/base/engine_log.h"
#include "common/translator/test/pack_builder.h"
#include "platform/text/char_case.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using mrg::MTranslationC;
using win::Hive;
using win::RegistryKey;

// The same registry key that translation.cpp uses as `kToolbarKey`, read and written by the
// fixture's helpers.
constexpr const char* kKey = "Software\\TvToolbar";

// A stand-in for ApplyBranding: the placeholders, longest first, letter case ignored.
std::string Brand(std::string text) {
    const std::pair<std::string, std::string> values[] = {
        {"%brand_long", "Tarvex Search"}, {"%brand_domain", "tarvex.example"}, {"%brand_code", "TARVEX"}, {"%brand", "Tarvex"}};
    // Longest placeholders come first, so "%brand_code" is replaced whole before "%brand" could
    // match its start.
    for (const auto& [placeholder, value] : values) {
        for (size_t at = 0;;) {
            // The lower-case copy is rebuilt on every pass because each replace shifts the text.
            // Moving `at` past the inserted value keeps a replacement from being scanned again.
            std::string lower = win::LowerCase(text);
            at = lower.find(placeholder, at);
            if (at == std::string::npos) break;
            text.replace(at, placeholder.size(), value);
            at += value.size();
        }
    }
    return text;
}

// Reads one text per line, skipping empty lines and lines starting with '#'.
std::vector<std::string> SourceTexts() {
    std::vector<std::string> texts;
    std::ifstream in(std::string(MRG_LANG_SOURCES) + "/texts.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // Only a pair of surrounding quotes is removed, which keeps leading or trailing spaces. A
        // lone '"' is left as it is.
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
        texts.push_back(line);
    }
    return texts;
}

// Each test gets a fresh temporary root, with the module folder under it, and a log capture that
// `Logged` and `AllLines` search.
class TranslationTest : public ::testing::Test {
protected:
    nvtest::TempRoot root;
    std::vector<std::string> lines;
    std::mutex linesLock;  // guards lines

    void SetUp() override {
        // The tap appends under the mutex, because the tests do not rule out log lines coming from
        // another thread.
        mrg::SetLogTap([this](mrg::LogLevel, std::string_view text) {
            std::lock_guard<std::mutex> hold(linesLock);
            lines.emplace_back(text);
        });
    }
    // The tap is removed before the fixture dies, so the lambda capturing `this` cannot run
    // afterwards.
    void TearDown() override { mrg::SetLogTap(nullptr); }

    fs::path Module() const { return root.path() / "Tarvex"; }
    fs::path Languages() const { return Module() / "Languages"; }
    bool Logged(std::string_view part) {
        std::lock_guard<std::mutex> hold(linesLock);
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::string AllLines() {
        std::lock_guard<std::mutex> hold(linesLock);
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    }
    // Opens the shared library built to carry the shipped packs as resources.
    static std::unique_ptr<mrg::ModuleRcData> Packs() { return mrg::ModuleRcData::OfFile(MRG_LANG_MODULE); }
    static void SetUser(const std::string& name, const std::string& value) {
        RegistryKey::Create(Hive::CurrentUser, kKey).WriteString(name, value);
    }
    static std::optional<std::string> User(const std::string& name) {
        auto key = RegistryKey::Open(Hive::CurrentUser, kKey);
        return key ? key->ReadString(name) : std::nullopt;
    }
    static std::optional<std::string> Machine(const std::string& name) {
        auto key = RegistryKey::Open(Hive::LocalMachine, kKey);
        return key ? key->ReadString(name) : std::nullopt;
    }
    // A pack made for a case, as a resource.
    static std::string PackBytes(const std::string& info, const std::string& language) {
        static int n = 0;
        // The process id and a running counter give each case pack its own temporary name; the
        // file is deleted once its bytes are read.
        fs::path cab = fs::temp_directory_path() / ("mrg_pack_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".cab");
        trtest::WritePack(cab, info, language);
        std::string bytes = trtest::ReadFile(cab);
        fs::remove(cab);
        return bytes;
    }
};

TEST(TranslationNames, PackFilesOfResources) {
    const std::pair<const char*, const char*> cases[] = {
        {"BKMRG_EN", "BKMRG_EN.cab"},         {"BKMRG_DE_CAB", "BKMRG_DE.cab"}, {"BKMRG_es_cab", "BKMRG_es.cab"},
        {"BKMRG_PTBR_CAB", "BKMRG_PT-BR.cab"}, {"BKMRG_CS_CAB", "BKMRG_CS.cab"}, {"BKMRG_PTBR", "BKMRG_PT-BR.cab"}};
    // "BKMRG_es_cab" keeps its lower-case letters, and "BKMRG_PTBR" with no "_CAB" still gets
    // "PT-BR".
    for (const auto& [resource, file] : cases) EXPECT_EQ(MTranslationC::PackFileOfResource(resource), file) << resource;
}

TEST(TranslationNames, VersionList) {
    auto list = MTranslationC::ParseVersionList("BKMRG_DE_CAB=1.0.0.4\r\nBKMRG_EN = 1.0.0.3\r\n\r\nno equals\n=1\nBKMRG_ES_CAB=\nbkmrg_de_cab=9\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (std::pair<std::string, std::string>{"BKMRG_DE_CAB", "1.0.0.4"}));
    EXPECT_EQ(list[1], (std::pair<std::string, std::string>{"BKMRG_EN", "1.0.0.3"}));
    EXPECT_EQ(list[2], (std::pair<std::string, std::string>{"BKMRG_ES_CAB", "1.0.0.0"}));
}

TEST_F(TranslationTest, ShippedPacksAreRestoredListedAndEnglishIsTheDefault) {
    auto packs = Packs();
    ASSERT_TRUE(packs);
    MTranslationC t;
    ASSERT_TRUE(t.Setup("BKMRG", Module().string(), *packs, Brand)) << AllLines();
    EXPECT_TRUE(fs::is_regular_file(Languages() / "BKMRG_EN.cab"));
    EXPECT_TRUE(fs::is_regular_file(Languages() / "BKMRG_DE.cab"));
    EXPECT_TRUE(fs::is_regular_file(Languages() / "BKMRG_ES.cab"));
    EXPECT_FALSE(fs::exists(Languages() / "BKMRG_FF.cab"));  // the browser component is no language
    // English comes first, followed by the other packs in the expected order.
    EXPECT_EQ(t.Languages(), (std::vector<std::string>{"en", "de", "es"}));
    EXPECT_EQ(t.CurrentLanguage(), "en");
    EXPECT_EQ(Machine("lng_BKMRG_DE_LongName"), "Deutsch");
    EXPECT_EQ(Machine("lng_BKMRG_ES_LongName"), "Español");
    EXPECT_EQ(Machine("lng_BKMRG_DE_Version"), "1.0.0.4");
    EXPECT_EQ(Machine("lng_BKMRG_EN_Version"), "1.0.0.3");
    EXPECT_EQ(User("Language"), "en");
    // The stored version is that of the English pack in the version list.
    EXPECT_EQ(User("BKMRG_Language_Ver"), "1.0.0.3");
    std::string out;
    EXPECT_TRUE(t.Translate("Safe", "", &out));  // the English pack lists every text
    EXPECT_EQ(out, "Safe");
    // Section values are unpacked into the working folder, checked next.
    EXPECT_NE(t.SectionTextUtf8("PAGE1").find("SettingsEnable=Enable\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(Module() / "BKMRGLanguageAct" / "language.ini"));
    EXPECT_TRUE(fs::is_directory(Module() / "TempDir"));
    EXPECT_TRUE(fs::is_empty(Module() / "TempDir"));
    // Folders the add-on makes are open to everyone.
    struct stat st {};
    ASSERT_EQ(::stat(Languages().c_str(), &st), 0);
    // The mode bits are checked after masking to the permission bits, so the folder must carry
    // 0777 whatever the umask.
    EXPECT_EQ(st.st_mode & 0777, 0777u);
}

TEST_F(TranslationTest, EveryShippedTextIsTranslatedInGermanAndSpanish) {
    auto packs = Packs();
    ASSERT_TRUE(packs);
    const auto texts = SourceTexts();
    // A lower bound on the count keeps an unread or empty texts file from passing the loop below
    // with nothing checked.
    ASSERT_GT(texts.size(), 140u);
    struct Lang {
        const char* code;
        const char* safe;
        const char* send;
    };
    for (const Lang& lang : {Lang{"de", "Sicher", "Senden"}, Lang{"es", "Seguro", "Enviar"}}) {
        SetUser("Language", lang.code);
        MTranslationC t;
        ASSERT_TRUE(t.Setup("BKMRG", Module().string(), *packs, Brand));
        ASSERT_EQ(t.CurrentLanguage(), lang.code);
        EXPECT_EQ(t.Tr("Safe"), lang.safe);
        EXPECT_EQ(t.Tr("Send"), lang.send);
        size_t same = 0;
        for (const auto& text : texts) {
            std::string out;
            EXPECT_TRUE(t.Translate(text, "", &out)) << lang.code << ": " << text;
            if (out == text) ++same;
            // Placeholders survive translation.
            for (const char* placeholder : {"%site%", "%s "}) {
                // A placeholder must either appear in both the source and the translation, or in
                // neither.
                EXPECT_EQ(text.find(placeholder) != std::string::npos, out.find(placeholder) != std::string::npos)
                    << lang.code << ": " << text << " -> " << out;
            }
        }
        EXPECT_LT(same, 12u) << lang.code;  // only names such as "Spam", "Phishing", "OK"
        for (const char* page : {"PAGE1", "PAGE2", "PAGE3"}) {
            std::string section = t.SectionTextUtf8(page);
            EXPECT_NE(section.find("SettingsWhatsThis="), std::string::npos) << page;
        }
        EXPECT_EQ(User("Language"), lang.code);
        EXPECT_EQ(User("BKMRG_Language_Ver"), "1.0.0.4");
    }
}

// `BuiltInResources` with nothing added has no `VERSIONS_TXT`, so no pack is restored and
// `Setup`'s result is not checked.
TEST_F(TranslationTest, WithoutPacksEveryTextIsEnglishWithTheBrand) {
    mrg::BuiltInResources none;
    MTranslationC t;
    t.Setup("BKMRG", Module().string(), none, Brand);
    EXPECT_FALSE(t.HasPacks());
    EXPECT_FALSE(fs::exists(Languages()));  // an empty languages folder is removed
    EXPECT_EQ(t.Languages(), (std::vector<std::string>{"en"}));
    EXPECT_FALSE(t.SelectLanguage(0));
    std::string out;
    // With no pack the result is false, yet `out` still gets the English text through the brand
    // filter.
    EXPECT_FALSE(t.Translate("Thank you for installing %BRAND (%brand_long, %BRAND_CODE)", "", &out));
    EXPECT_EQ(out, "Thank you for installing Tarvex (Tarvex Search, TARVEX)");
    EXPECT_TRUE(Logged("MTranslationC.LoadLanguages the resource VERSIONS_TXT is missing"));
    EXPECT_TRUE(Logged("no language packs"));
}

TEST_F(TranslationTest, ShowHashShowsKeysAndMarksUntranslatedTexts) {
    auto packs = Packs();
    SetUser("Language", "de");
    SetUser("TransMode", "ShowHash");
    MTranslationC t;
    t.Setup("BKMRG", Module().string(), *packs, Brand);
    // In ShowHash mode a translated text is shown after its key and '-'.
    EXPECT_EQ(t.Tr("Safe"), "9DFCB7B2-Sicher");
    EXPECT_EQ(t.Tr("Send"), "748EC10F-Senden");
    // An untranslated text is shown after its key and " ! ", with the brand filter still applied.
    EXPECT_EQ(t.Tr("Not a text of ours at %BRAND"), nv::TranslationKey("Not a text of ours at %BRAND") + " ! Not a text of ours at Tarvex");
}

TEST_F(TranslationTest, TheAddOnsEscapesAndTheBrandFilter) {
    mrg::BuiltInResources res;
    // The escapes in values are resolved by the translator; the case checks only their expected
    // results.
    std::string language = "[Main]\r\n" + nv::TranslationKey("pipe") + "=|sa\r\n" + nv::TranslationKey("lines") +
                           "=one|d|atwo#61#35\r\n" + nv::TranslationKey("brand") + "=Willkommen bei %BRAND_DOMAIN\r\n" +
                           "[PAGE1]\r\nSettingsEnable=An|aAus\r\n";
    res.Add("BKMRG_DE_CAB", PackBytes(trtest::InfoIni("de", "Deutsch", "9"), language));
    res.Add("VERSIONS_TXT", "BKMRG_DE_CAB=1.0.0.1\r\n");
    SetUser("Language", "de");
    MTranslationC t;
    t.Setup("BKMRG", Module().string(), res, Brand);
    ASSERT_EQ(t.CurrentLanguage(), "de") << AllLines();
    EXPECT_EQ(t.Tr("pipe"), "|a");
    EXPECT_EQ(t.Tr("lines"), "one\r\ntwo=#");
    EXPECT_EQ(t.Tr("brand"), "Willkommen bei tarvex.example");
    // The section name is found without regard to case, and the line break from "|a" becomes a
    // space.
    EXPECT_EQ(t.SectionTextUtf8("page1"), "SettingsEnable=An Aus\n");
    EXPECT_EQ(t.SectionText("PAGE1"), u"SettingsEnable=An Aus\n");
    EXPECT_EQ(Machine("lng_BKMRG_DE_Version"), "1.0.0.1");  // the list's version wins over info.ini's
}

TEST_F(TranslationTest, APackIsWrittenAnewOnlyWhenItsVersionRises) {
    mrg::BuiltInResources res;
    auto german = [&](const std::string& version, const std::string& word) {
        res.Add("BKMRG_DE_CAB", PackBytes(trtest::InfoIni("de", "Deutsch", version), trtest::LanguageIni({{"Safe", word}})));
        // The "BKMRG_FF" entry is there to show that it is filtered out.
        res.Add("VERSIONS_TXT", "BKMRG_DE_CAB=" + version + "\r\nBKMRG_FF=1.0.0.46\r\n");
    };
    SetUser("Language", "de");
    german("1.0.0.4", "Sicher");
    {
        MTranslationC t;
        t.Setup("BKMRG", Module().string(), res, Brand);
        EXPECT_EQ(t.Tr("Safe"), "Sicher");
    }
    // Same version: neither written nor unpacked again (the marker in the unpacked file stays).
    trtest::WriteFile(Module() / "BKMRGLanguageAct" / "language.ini", trtest::LanguageIni({{"Safe", "Sicher (auf Platte)"}}));
    german("1.0.0.4", "Sicher (neue Ressource)");
    {
        MTranslationC t;
        t.Setup("BKMRG", Module().string(), res, Brand);
        EXPECT_EQ(t.Tr("Safe"), "Sicher (auf Platte)");
    }
    // A higher version: written anew, unpacked and cached again.
    german("1.0.0.5", "Sicher (1.0.0.5)");
    MTranslationC t;
    t.Setup("BKMRG", Module().string(), res, Brand);
    EXPECT_EQ(t.Tr("Safe"), "Sicher (1.0.0.5)");
    EXPECT_EQ(Machine("lng_BKMRG_DE_Version"), "1.0.0.5");
    EXPECT_EQ(User("BKMRG_Language_Ver"), "1.0.0.5");
    // The log line shows that the higher version was written from the resource again.
    EXPECT_TRUE(Logged("RestoreFromResource: BKMRG_DE_CAB"));
}

TEST_F(TranslationTest, ADamagedPackIsLeftOutAndTheTextsStayEnglish) {
    auto shipped = Packs();
    mrg::BuiltInResources res;
    res.Add("BKMRG_EN", *shipped->FindRcData("BKMRG_EN"));
    res.Add("BKMRG_ES_CAB", *shipped->FindRcData("BKMRG_ES_CAB"));
    // Starts like a cabinet but is not one, so the translator must reject it.
    res.Add("BKMRG_DE_CAB", "MSCF\0\0\0\0 this is not a cabinet");
    // An empty resource is found, so an empty file is written (checked below) but never listed as
    // a language.
    res.Add("BKMRG_PTBR_CAB", std::string());  // listed, but its resource is empty
    res.Add("VERSIONS_TXT", "BKMRG_EN=1.0.0.3\r\nBKMRG_DE_CAB=1.0.0.4\r\nBKMRG_ES_CAB=1.0.0.4\r\nBKMRG_PTBR_CAB=1.0.0.1\r\nBKMRG_IT_CAB=1.0.0.1\r\n");
    SetUser("Language", "de");
    MTranslationC t;
    t.Setup("BKMRG", Module().string(), res, Brand);
    // German is damaged, Portuguese is empty and Italian has no resource, so only English and
    // Spanish remain.
    EXPECT_EQ(t.Languages(), (std::vector<std::string>{"en", "es"}));
    EXPECT_TRUE(fs::exists(Languages() / "BKMRG_PT-BR.cab"));
    EXPECT_TRUE(Logged("damaged language pack \"" + (Languages() / "BKMRG_DE.cab").string())) << AllLines();
    EXPECT_TRUE(Logged("RestoreFromResource: the resource BKMRG_IT_CAB is missing"));
    EXPECT_TRUE(Logged("language \"de\" is not available; English is used"));
    EXPECT_EQ(t.CurrentLanguage(), "en");
    EXPECT_EQ(t.Tr("Safe"), "Safe");
    EXPECT_TRUE(t.SelectLanguageByCode("ES"));
    EXPECT_EQ(t.Tr("Safe"), "Seguro");
    // The pack vanishes while selected: the next selection falls back to English.
    fs::remove(Languages() / "BKMRG_ES.cab");
    // Sets the user's stored pack version to "0", so it no longer matches the Spanish pack's
    // version.
    SetUser("BKMRG_Language_Ver", "0");
    // Index 1 is "es" in the list {"en","es"}; its file is gone, so the selection fails and
    // English is used.
    EXPECT_FALSE(t.SelectLanguage(1));
    EXPECT_TRUE(Logged("BKMRG_ES.cab\" is missing"));
    EXPECT_EQ(t.CurrentLanguage(), "en");
    EXPECT_EQ(t.Tr("Safe"), "Safe");
}

TEST_F(TranslationTest, CleanupRemovesPacksFoldersAndValues) {
    auto packs = Packs();
    SetUser("Language", "es");
    MTranslationC t;
    t.Setup("BKMRG", Module().string(), *packs, Brand);
    ASSERT_EQ(t.CurrentLanguage(), "es");
    ASSERT_TRUE(t.Cleanup()) << AllLines();
    EXPECT_FALSE(fs::exists(Languages()));
    EXPECT_FALSE(fs::exists(Module() / "BKMRGLanguageAct"));
    EXPECT_FALSE(fs::exists(Module() / "TempDir"));
    // Clean-up removes only the add-on's own folders; the module folder stays.
    EXPECT_TRUE(fs::exists(Module()));
    for (const char* name : {"lng_BKMRG_EN_ShortName", "lng_BKMRG_DE_LongName", "lng_BKMRG_ES_UTF8", "lng_BKMRG_ES_Version"}) {
        EXPECT_FALSE(Machine(name)) << name;
    }
    EXPECT_FALSE(User("BKMRG_Language_Ver"));
    // After clean-up texts fall back to English.
    EXPECT_EQ(t.Tr("Safe"), "Safe");
}

TEST_F(TranslationTest, AModulesOwnResourcesAreFoundByAddress) {
    // The address of a function in the test program opens the test program itself as a module.
    auto self = mrg::ModuleRcData::OfAddress(reinterpret_cast<const void*>(&Brand));
    ASSERT_TRUE(self);
    EXPECT_FALSE(self->FindRcData("VERSIONS_TXT"));  // the test program carries no packs
    auto packs = Packs();
    // Looked up in lower case, which the test expects to find the upper-case resource.
    auto versions = packs->FindRcData("versions_txt");
    ASSERT_TRUE(versions);
    EXPECT_EQ(*versions, "BKMRG_EN=1.0.0.3\r\nBKMRG_DE_CAB=1.0.0.4\r\nBKMRG_ES_CAB=1.0.0.4\r\nBKMRG_FF=1.0.0.46\r\n");
}

}  // namespace
