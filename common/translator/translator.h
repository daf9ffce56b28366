// TTranslator2: every user-visible text passes through it. A text written in English in the
// program, with or without a key, is looked up in the translation file ("language.ini") of
// the current language and replaced when a translation exists. Languages come as packs:
// cabinets named <prefix>_*.cab in a languages folder, each holding "language.ini" and
// "info.ini"; the current pack is unpacked into a working folder. English is built in.
//
// The same class serves the tray agent and the control center (TrayTranslatorSettings) and
// the browser add-on, whose wrapper (addon/engine/translation/translation.h) sets its own folders,
// registry keys, escapes and filter.
//
// Locks: opLock_ serialises Init, SetLangID and Cleanup inside the process (a second caller
// finds the translator busy and does nothing); stateLock_ guards the language list, the
// current index, the loaded texts and the key-display flag (Translate takes it shared).
// Between processes the named mutex (settings().MutexName) serialises the writing and
// unpacking of packs.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/translator/ini_text.h"
#include "common/translator/lang_info.h"
#include "common/translator/translation_text.h"
#include "platform/registry/registry.h"

namespace win {
class Mutex;
}

namespace nv {

struct TTranslatorSettings {
    std::string PackPrefix = "NV1";
    // Drive paths ("C:\Program Files\Norvane\Languages\") or host paths. Without a
    // languages folder there are no packs; without a working folder no language is set.
    std::string LanguagesFolder;
    std::string WorkingFolder;
    // When set, a pack's "info.ini" is read by unpacking the pack into a subfolder of it named
    // after the pack (emptied before and after); otherwise it is read from the pack in memory.
    std::string ScratchFolder;
    // "Language", <prefix>"_Language_Ver" and "TransMode".
    win::Hive UserHive = win::Hive::LocalMachine;
    std::string UserKey = "Software\\Norvane";
    // The cached pack descriptions "lng_<pack>_ShortName", "_LongName", "_UTF8", "_Version".
    win::Hive MachineHive = win::Hive::LocalMachine;
    std::string MachineKey = "Software\\Norvane";
    // The named mutex that serialises unpacking; empty: "Global\InitLang_SetLangID_" + prefix.
    std::string MutexName;
    TEscapes Escapes = TEscapes::Basic;
    // With the key display on, an untranslated text reads key " ! " English text.
    bool MarkUntranslated = false;
    // Applied to every result, translated or not.
    std::function<std::string(std::string)> TextFilter;
    // Called for each folder the translator creates (host path).
    std::function<void(const std::filesystem::path&)> FolderCreated;
    // Where log lines go: level 0 info, 1 warning, 2 error. Default: the shared log.
    std::function<void(int, std::string_view)> Log;
};

// The settings of the tray agent and the control center, which share the packs: program folder
// as a drive path with a trailing backslash; packs "NV1_*.cab" in "Languages\", the current
// one in "NV1LanguageAct\"; every value under HKLM "Software\Norvane".
TTranslatorSettings TrayTranslatorSettings(const std::string& programFolder);
// The same registry values without folders: no packs, English only.
TTranslatorSettings CenterTranslatorSettings();

// A window to translate as a whole: the caller fills it from its widgets, calls
// TTranslator2::TranslateWindow and writes the texts back.
struct TWindowComponent {
    enum class Kind { Control, PictureButton, ComboBox, MenuItem };
    std::string Name;
    Kind Type = Kind::Control;
    int Tag = 0;  // 666: texts filled at run time, left alone
    std::string Caption;  // caption or text; a picture button's text
    std::string Hint;     // controls only; empty: none
    std::vector<std::string> Items;  // combo boxes
    int ItemIndex = -1;
};
struct TWindowTexts {
    std::string Name;
    std::string Caption;
    std::vector<TWindowComponent> Components;
};
inline constexpr int kRuntimeTextTag = 666;

class TTranslator2 {
public:
    explicit TTranslator2(TTranslatorSettings settings);
    ~TTranslator2();
    TTranslator2(const TTranslator2&) = delete;
    TTranslator2& operator=(const TTranslator2&) = delete;

    const TTranslatorSettings& settings() const { return settings_; }

    // Pack versions by pack file name (the add-on's version list); a listed version wins over
    // a pack's own and a change of it makes the pack's description be read again.
    void SetVersionList(std::map<std::string, std::string> versionsByPackFile);

    // Builds the language list: English, then each pack of the languages folder (a pack whose
    // short name is "en" replaces the English entry). Reads "TransMode". False when busy or
    // on an error (logged); the list then holds what was read.
    bool Init();
    // The stored "Language", else the language of the user's locale; English when neither
    // names a listed language.
    bool ChooseInitialLanguage();
    bool SetLangID(int index);
    bool SetLangByShortName(std::string_view shortName);

    // The translation of an English text: true when found. Without a key the key is the
    // text's TranslationKey in section "main"; a key "Form.Name" reads section "Form",
    // name "Name". The result is the translation, or the English text, after the filter.
    bool Translate(std::string_view text, std::string_view key, std::string* result) const;
    std::string Tr(std::string_view text, std::string_view key = {}) const;
    // The system code page is UTF-8 here: the ANSI form checks the bytes and otherwise
    // equals Translate.
    bool TranslateToAnsi(std::string_view text, std::string_view key, std::string* result) const;
    bool TranslateW(std::string_view text, std::string_view key, std::u16string* result) const;
    void TranslateWindow(TWindowTexts& window) const;

    // The decoded, filtered lines of a section of the loaded translation file.
    std::vector<std::pair<std::string, std::string>> SectionLines(std::string_view section) const;

    std::vector<TLangInfo> Languages() const;
    std::vector<std::string> LongNames() const;
    int CurrentIndex() const;
    // "en" when no language is chosen.
    std::string CurrentShortName() const;
    bool ShowHash() const;
    void SetShowHash(bool on);
    bool Loaded() const;

    // Deletes the pack files of the listed languages, the languages folder when it is then
    // empty, the working and scratch folders, the packs' cached descriptions and the
    // unpacked version value.
    bool Cleanup();

    // The ISO 639 language of the user's locale (LC_ALL, LC_MESSAGES, LANG), "EN" when the
    // locale gives no two- or three-letter code.
    static std::string LocaleLanguage();
    // Drive path -> host path; any other text is a host path.
    static std::filesystem::path HostPath(const std::string& path);

    // Registry and folder helpers the add-on's wrapper shares. Failures are logged.
    std::optional<std::string> ReadValue(win::Hive hive, const std::string& key, const std::string& name) const;
    void WriteValue(win::Hive hive, const std::string& key, const std::string& name, const std::string& value) const;
    void DeleteValue(win::Hive hive, const std::string& key, const std::string& name) const;
    bool EnsureFolder(const std::filesystem::path& dir) const;
    bool EmptyFolder(const std::filesystem::path& dir) const;
    void Log(int level, std::string_view text) const;
    // Waits up to timeoutMs for the named mutex; the holder releases it when freed.
    class MutexHold {
    public:
        explicit MutexHold(win::Mutex& m) : mutex_(m) {}
        ~MutexHold();
        MutexHold(const MutexHold&) = delete;
        MutexHold& operator=(const MutexHold&) = delete;

    private:
        win::Mutex& mutex_;
    };
    std::unique_ptr<MutexHold> HoldMutex(uint32_t timeoutMs);
    std::string MutexName() const;

private:
    std::optional<TLangInfo> DescribePack(const std::filesystem::path& pack);
    bool ReadPackInfo(const std::filesystem::path& pack, TIniText* info);
    bool LoadTranslationFile(const std::filesystem::path& file, bool utf8, TIniText* texts);
    void FallBackToEnglish(const char* operation);
    std::string Lookup(std::string_view section, std::string_view name) const;
    std::string Finish(std::string text) const;
    std::string VersionValueName() const { return settings_.PackPrefix + "_Language_Ver"; }

    TTranslatorSettings settings_;
    std::map<std::string, std::string> versionList_;  // lower-cased pack file -> version; under opLock_

    std::mutex opLock_;
    std::mutex mutexLock_;               // guards mutex_
    std::unique_ptr<win::Mutex> mutex_;  // the named mutex, opened on first use

    mutable std::shared_mutex stateLock_;
    std::vector<TLangInfo> langs_{BuiltInEnglish()};
    int current_ = -1;
    TIniText texts_;
    bool loaded_ = false;
    bool showHash_ = false;
};

}  // namespace nv
