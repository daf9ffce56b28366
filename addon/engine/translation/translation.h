// The add-on's translator (MTranslationC): the translator of the tray and the center
// (nv::TTranslator2) with the add-on's settings. Every text the add-on shows is written in
// English in the program and translated at run time; the key of a text is Hash32 of its
// lower-cased wording. The add-on carries its language packs as RCDATA resources
// (BKMRG_EN, BKMRG_DE_CAB, ...), listed with their versions in "VERSIONS_TXT", and writes
// them into "Languages\" beside the module when they are missing or their version changed.
//
// Folders beside the module: "Languages\" (the packs), <product>"LanguageAct\" (the current
// pack, unpacked), "TempDir\" (scratch for reading pack descriptions). Settings:
// HKCU "Software\TvToolbar" "Language", <product>"_Language_Ver", "TransMode";
// HKLM "Software\TvToolbar" "lng_<pack>_ShortName", "_LongName", "_UTF8", "_Version".
// The system-wide mutex "Global\InitLang_SetLangID_"<product> serialises the writing and
// unpacking of packs between browser processes.
//
// Setup and Cleanup run in the module's load and unregistration sequences; Translate and
// the queries may be called from any thread at any time (the translator locks its state).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "addon/engine/base/engine_resources.h"
#include "common/translator/translator.h"

namespace mrg {

class MTranslationC {
public:
    using TextFilter = std::function<std::string(std::string)>;

    MTranslationC();
    ~MTranslationC();
    MTranslationC(const MTranslationC&) = delete;
    MTranslationC& operator=(const MTranslationC&) = delete;

    // Sets the product name ("BKMRG") and the folders below moduleFolder (the folder of the
    // add-on module, a drive or host path), restores and lists the packs, then selects the
    // language stored in "Language" (default "en"). `brand` (ApplyBranding) filters every
    // result. The resources must outlive the call only.
    bool Setup(const std::string& product, const std::string& moduleFolder, const IResourceSource& resources,
               TextFilter brand);

    // True when a translation was found; the result is the translation (or the English text)
    // after the brand filter. With "TransMode" = "ShowHash": key "-" translation, or key
    // " ! " English text.
    bool Translate(std::string_view text, std::string_view key, std::string* result) const;
    // Translate for the windows: the system code page is UTF-8 here.
    bool TranslateToAnsi(std::string_view text, std::string_view key, std::string* result) const;
    std::string Tr(std::string_view text, std::string_view key = {}) const;

    std::vector<std::string> Languages() const;  // short names, English first
    std::string CurrentLanguage() const;         // "en" when none
    bool SelectLanguage(int index);
    bool SelectLanguageByCode(std::string_view shortName);
    // The lines "key=value" of a section of the current pack (the option pages' texts),
    // separated by LF; line breaks inside a value become blanks.
    std::u16string SectionText(std::string_view section) const;
    std::string SectionTextUtf8(std::string_view section) const;

    // Restores missing or outdated packs from the resources and builds the language list.
    bool LoadLanguages(const IResourceSource& resources);
    bool HasPacks() const { return hasPacks_.load(); }

    // At unregistration: deletes the pack files, the languages folder when empty, the
    // working and scratch folders, and the registry values of the packs and the version.
    bool Cleanup();

    const nv::TTranslator2& Translator() const { return *translator_; }

    // "BKMRG_DE_CAB" -> "BKMRG_DE.cab", "BKMRG_PTBR_CAB" -> "BKMRG_PT-BR.cab".
    static std::string PackFileOfResource(std::string_view resourceName);
    // "name=version" lines (CR LF or LF); empty names are skipped, an empty version is
    // "1.0.0.0". Names keep their spelling; the first line of a name wins.
    static std::vector<std::pair<std::string, std::string>> ParseVersionList(std::string_view text);

private:
    void RestorePacks(const IResourceSource& resources, const std::vector<std::pair<std::string, std::string>>& list);

    std::string product_ = "BKMRG";
    std::unique_ptr<nv::TTranslator2> translator_;
    std::atomic<bool> busy_{false};    // LoadLanguages or a selection is running
    std::atomic<bool> hasPacks_{false};
};

// Writes a resource into a file (RestoreFromResource): a temporary file beside it is written
// and renamed over it, so the path never holds a partial pack. False, with a log line, when
// the resource is missing or the file cannot be written.
bool RestoreFromResource(const IResourceSource& resources, const std::string& name, const std::string& hostFile);

// The RCDATA resources of a module file (the add-on's own, or any ELF file with resources).
class ModuleRcData final : public IResourceSource {
public:
    // Opens the module that holds `address` (a function of the module).
    static std::unique_ptr<ModuleRcData> OfAddress(const void* address);
    static std::unique_ptr<ModuleRcData> OfFile(const std::string& hostFile);
    std::optional<std::string> FindRcData(std::string_view name) const override;
    ~ModuleRcData() override;

private:
    ModuleRcData();
    struct Module;
    std::unique_ptr<Module> module_;
};

}  // namespace mrg
