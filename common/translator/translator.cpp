/*
 * Lists the language packs in the languages folder, whose file names are the pack prefix plus "_"
 * plus ".cab", caches each pack's description in registry values, unpacks the chosen pack into the
 * working folder and serves lookups from its language.ini. Init builds the list, starting with the
 * built-in English entry. ChooseInitialLanguage and SetLangByShortName end in SetLangID, which
 * fills texts_ for Translate, Tr, TranslateWindow and SectionLines, and Cleanup removes packs,
 * folders and values. Init, SetLangID and Cleanup try opLock_ and return false when another of
 * them runs. stateLock_ guards langs_, current_, texts_, loaded_ and showHash_, so lookups run
 * alongside them. A named system mutex keeps other processes from reading or unpacking packs at
 * the same moment.
 */
#include "common/translator/translator.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/archive/archive.h"
#include "common/log/log.h"
#include "platform/drives/drives.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/text/char_case.h"

namespace nv {

namespace fs = std::filesystem;

namespace {

// How long DescribePack and SetLangID wait for the named mutex before they skip the pack or refuse
// the selection.
constexpr uint32_t kMutexWaitMs = 10000;
// Limits for the fields of info.ini. A longer value makes DescribePack reject the pack as damaged.
constexpr size_t kMaxShortName = 32;
constexpr size_t kMaxLongName = 255;
constexpr size_t kMaxVersion = 64;
// The section that holds the info.ini fields and the translations looked up without a section in
// the key.
constexpr const char* kMainSection = "main";
constexpr const char* kInfoFile = "info.ini";
constexpr const char* kLanguageFile = "language.ini";

std::string Lower(std::string_view s) { return win::LowerCase(s); }

// True for a letter followed by a colon, such as "C:\\Program Files\\" or "c:". Such paths go
// through the drive table in HostPath.
bool IsDrivePath(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Reads a whole file of at most `limit` bytes.
bool ReadFileText(const fs::path& file, size_t limit, std::string* out, std::string* why) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        *why = "missing";
        return false;
    }
    auto size = fs::file_size(file, ec);
    // The size is checked before anything is read, so a file over the limit is refused without
    // being loaded.
    if (ec || size > limit) {
        *why = ec ? ec.message() : "larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A read that stopped at the end of the file still counts as a success.
    if (!in && !in.eof()) {
        *why = "read error";
        return false;
    }
    *out = text.str();
    return true;
}

// Rejects only control bytes below 0x20. Bytes of 0x80 and above pass, so both UTF-8 and
// Windows-1252 names are accepted.
bool Printable(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

// ---- settings --------------------------------------------------------------------------

TTranslatorSettings TrayTranslatorSettings(const std::string& programFolder) {
    // The tray settings are the center settings plus the two folders, both built under the program
    // folder.
    TTranslatorSettings s = CenterTranslatorSettings();
    std::string folder = programFolder;
    // A separator is added only when one is missing, and '/' counts as one, so "/x/prog/" gives
    // "/x/prog/Languages\\". An empty program folder gives the relative "Languages\\".
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    s.LanguagesFolder = folder + "Languages\\";
    // With the prefix "NV1" this is "NV1LanguageAct\\".
    s.WorkingFolder = folder + s.PackPrefix + "LanguageAct\\";
    return s;
}

// No folder is set, so Init lists only English and SetLangID refuses every index.
TTranslatorSettings CenterTranslatorSettings() {
    TTranslatorSettings s;
    s.PackPrefix = "NV1";
    s.UserHive = win::Hive::LocalMachine;
    s.UserKey = "Software\\Norvane";
    s.MachineHive = win::Hive::LocalMachine;
    s.MachineKey = "Software\\Norvane";
    return s;
}

// ---- the named mutex -------------------------------------------------------------------

TTranslator2::MutexHold::~MutexHold() { mutex_.Release(); }

// Without a name in the settings, the name is built from the pack prefix. Programs that share a
// prefix therefore share the mutex.
std::string TTranslator2::MutexName() const {
    return settings_.MutexName.empty() ? "Global\\InitLang_SetLangID_" + settings_.PackPrefix : settings_.MutexName;
}

// The win::Mutex is created once, under mutexLock_, and kept for the translator's lifetime. The
// wait happens after mutexLock_ is released, so a wait of up to 10 s does not block other callers.
// The returned MutexHold releases the mutex when it is destroyed. nullptr means the mutex is not
// held. A mutex abandoned by a process that died counts as obtained.
std::unique_ptr<TTranslator2::MutexHold> TTranslator2::HoldMutex(uint32_t timeoutMs) {
    win::Mutex* m = nullptr;
    {
        std::lock_guard<std::mutex> hold(mutexLock_);
        if (!mutex_) {
            try {
                mutex_ = std::make_unique<win::Mutex>(MutexName());
            } catch (const std::exception& e) {
                // mutex_ stays null here, so the next call tries to create it again.
                Log(2, "TTranslator2 cannot open the mutex \"" + MutexName() + "\": " + e.what());
                return nullptr;
            }
        }
        m = mutex_.get();
    }
    win::WaitResult r = m->Wait(timeoutMs);
    if (r == win::WaitResult::Abandoned) {
        Log(1, "TTranslator2 the mutex \"" + MutexName() + "\" was abandoned by a process that died; taking it over");
    }
    if (r != win::WaitResult::Signaled && r != win::WaitResult::Abandoned) {
        Log(1, "TTranslator2 the mutex \"" + MutexName() + "\" was not obtained within " + std::to_string(timeoutMs) + " ms");
        return nullptr;
    }
    return std::make_unique<MutexHold>(*m);
}

// ---- construction, helpers -------------------------------------------------------------

TTranslator2::TTranslator2(TTranslatorSettings settings) : settings_(std::move(settings)) {}

TTranslator2::~TTranslator2() = default;

// A Log callback in the settings replaces the program-wide LogMessage; the level passes through
// unchanged.
void TTranslator2::Log(int level, std::string_view text) const {
    if (settings_.Log) {
        settings_.Log(level, text);
        return;
    }
    LogMessage(level, text);
}

// A drive path is mapped through the drive table, and a drive with no mapping gives an empty path,
// which EnsureFolder rejects and file checks do not find. Any other path just swaps backslashes
// for slashes, so "/r/prog/Languages\\" becomes "/r/prog/Languages/".
fs::path TTranslator2::HostPath(const std::string& path) {
    if (IsDrivePath(path)) {
        auto host = win::DrivePathToHost(path);
        return host ? *host : fs::path();
    }
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return fs::path(p);
}

// A missing key gives nullopt, just like a missing value. Registry exceptions are logged and also
// give nullopt, so callers treat them as "not set".
std::optional<std::string> TTranslator2::ReadValue(win::Hive hive, const std::string& key, const std::string& name) const {
    try {
        auto k = win::RegistryKey::Open(hive, key);
        if (!k) return std::nullopt;
        return k->ReadString(name);
    } catch (const std::exception& e) {
        Log(1, "TTranslator2 cannot read the value \"" + name + "\" of \"" + key + "\": " + e.what());
        return std::nullopt;
    }
}

// Creates the key when it is absent. A failure is only logged: a description then goes uncached
// and is read from the pack again on the next Init.
void TTranslator2::WriteValue(win::Hive hive, const std::string& key, const std::string& name, const std::string& value) const {
    try {
        win::RegistryKey::Create(hive, key).WriteString(name, value);
    } catch (const std::exception& e) {
        Log(1, "TTranslator2 cannot write the value \"" + name + "\" of \"" + key + "\": " + e.what());
    }
}

// Opens the key for writing only when it exists, so a missing key or value is not an error.
void TTranslator2::DeleteValue(win::Hive hive, const std::string& key, const std::string& name) const {
    try {
        auto k = win::RegistryKey::Open(hive, key, win::RegAccess::Write);
        if (k) k->DeleteValue(name);
    } catch (const std::exception& e) {
        Log(1, "TTranslator2 cannot delete the value \"" + name + "\" of \"" + key + "\": " + e.what());
    }
}

// Missing ancestors are collected from the deepest folder upward and then created from the top
// down, so FolderCreated is called once for each new folder, in parent-first order.
bool TTranslator2::EnsureFolder(const fs::path& dir) const {
    if (dir.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    // Create parent by parent so the callback sees every folder that is new.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        // Stops at the root, whose parent is itself.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // create_directory returns false without an error when the folder already exists, for
        // example when another process has just made it, and that is not a failure.
        if (!fs::create_directory(*it, ec) && ec) {
            Log(2, "TTranslator2 cannot create the folder \"" + it->string() + "\": " + ec.message());
            return false;
        }
        if (settings_.FolderCreated) settings_.FolderCreated(*it);
    }
    return fs::is_directory(dir, ec);
}

// Removes everything inside the folder but keeps the folder itself. A missing folder counts as
// empty. A failure on one entry is logged, and the other entries are still removed.
bool TTranslator2::EmptyFolder(const fs::path& dir) const {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return true;
    bool ok = true;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::error_code rec;
        fs::remove_all(entry.path(), rec);  // a link is removed, not followed
        if (rec) {
            Log(1, "TTranslator2 cannot remove \"" + entry.path().string() + "\": " + rec.message());
            ok = false;
        }
    }
    if (ec) {
        Log(1, "TTranslator2 cannot list the folder \"" + dir.string() + "\": " + ec.message());
        return false;
    }
    return ok;
}

// Waits for opLock_ instead of skipping the call as Init does. File names are lower-cased, so
// DescribePack's lower-cased lookup matches "NV1_DE.cab" and "nv1_de.cab" alike. The list is
// applied at the next Init.
void TTranslator2::SetVersionList(std::map<std::string, std::string> versionsByPackFile) {
    std::lock_guard<std::mutex> op(opLock_);
    versionList_.clear();
    for (auto& [file, version] : versionsByPackFile) versionList_[Lower(file)] = version;
}

// ---- packs -----------------------------------------------------------------------------

bool TTranslator2::ReadPackInfo(const fs::path& pack, TIniText* info) {
    std::string text;
    // With a scratch folder, the whole pack is unpacked into scratch/<stem> and info.ini is read
    // from there. The scratch folder is emptied before and after. Without one, only info.ini is
    // taken from the pack, into memory.
    if (!settings_.ScratchFolder.empty()) {
        const fs::path scratch = HostPath(settings_.ScratchFolder);
        const fs::path target = scratch / pack.stem();
        EmptyFolder(scratch);
        if (!EnsureFolder(target)) return false;
        TArchive archive(pack.string());
        bool unpacked = archive.DecompressToDir(target.string());
        std::string why;
        // The file is read before the scratch folder is emptied, and the unpack result is checked
        // only afterwards, so scratch is left empty on every path.
        bool read = unpacked && ReadFileText(target / kInfoFile, TIniText::kMaxSize, &text, &why);
        EmptyFolder(scratch);
        if (!unpacked) {
            Log(2, "TTranslator2.Init damaged language pack \"" + pack.string() + "\": " + archive.LastError());
            return false;
        }
        if (!read) {
            Log(2, "TTranslator2.Init language pack \"" + pack.string() + "\" has no readable info.ini: " + why);
            return false;
        }
    } else {
        TArchive archive(pack.string());
        TMemoryStream stream;
        if (!archive.DecompressFileToStream(kInfoFile, stream)) {
            Log(2, "TTranslator2.Init damaged language pack \"" + pack.string() + "\": " + archive.LastError());
            return false;
        }
        text = stream.ToString();
    }
    // Any refusal by Parse is reported as an info.ini that is too large.
    if (!info->Parse(text)) {
        Log(2, "TTranslator2.Init language pack \"" + pack.string() + "\": info.ini is too large");
        return false;
    }
    return true;
}

// Cached values live under "lng_" plus the file stem, for example "lng_NV1_DE_ShortName" for
// NV1_DE.cab. They are used when ShortName, LongName and Version are all non-empty and the version
// list names no other version. A missing UTF8 value, or any value but "0", means UTF-8.
std::optional<TLangInfo> TTranslator2::DescribePack(const fs::path& pack) {
    const std::string file = pack.filename().string();
    const std::string name = pack.stem().string();
    const std::string prefix = "lng_" + name;
    const win::Hive hive = settings_.MachineHive;
    const std::string& key = settings_.MachineKey;

    auto shortName = ReadValue(hive, key, prefix + "_ShortName");
    auto longName = ReadValue(hive, key, prefix + "_LongName");
    auto utf8 = ReadValue(hive, key, prefix + "_UTF8");
    auto version = ReadValue(hive, key, prefix + "_Version");
    std::optional<std::string> listed;
    if (auto it = versionList_.find(Lower(file)); it != versionList_.end()) listed = it->second;

    bool cached = shortName && !shortName->empty() && longName && !longName->empty() && version && !version->empty();
    if (cached && listed && *listed != *version) cached = false;
    if (cached) return TLangInfo{file, *longName, *shortName, *version, !utf8 || *utf8 != "0"};

    // The named mutex is needed only when the pack itself must be read, not when the cached
    // description is used.
    auto hold = HoldMutex(kMutexWaitMs);
    if (!hold) {
        Log(1, "TTranslator2.Init skips the language pack \"" + pack.string() + "\": the mutex was not obtained");
        return std::nullopt;
    }
    TIniText info;
    if (!ReadPackInfo(pack, &info)) return std::nullopt;
    TLangInfo lang;
    lang.PackFile = file;
    lang.ShortName = info.ReadString(kMainSection, "ShortName", "");
    lang.LongName = info.ReadString(kMainSection, "LongName", "");
    lang.UTF8 = info.ReadInteger(kMainSection, "UTF8", 1) != 0;
    lang.Version = listed ? *listed : info.ReadString(kMainSection, "Version", "1.0.0.0");
    if (lang.Version.empty()) lang.Version = "1.0.0.0";
    // Nothing is cached for a rejected pack, so it is read again, and rejected again, at every
    // Init.
    if (lang.ShortName.empty() || lang.LongName.empty() || lang.ShortName.size() > kMaxShortName ||
        lang.LongName.size() > kMaxLongName || lang.Version.size() > kMaxVersion || !Printable(lang.ShortName) ||
        !Printable(lang.LongName) || !Printable(lang.Version)) {
        Log(2, "TTranslator2.Init damaged language pack \"" + pack.string() +
                   "\": info.ini lacks a usable ShortName, LongName or Version");
        return std::nullopt;
    }
    // The long name is converted before it is cached, so a cached LongName is always UTF-8. The
    // UTF8 value still records how language.ini is encoded.
    if (!lang.UTF8) lang.LongName = Cp1252ToUtf8(lang.LongName);
    WriteValue(hive, key, prefix + "_ShortName", lang.ShortName);
    WriteValue(hive, key, prefix + "_LongName", lang.LongName);
    WriteValue(hive, key, prefix + "_UTF8", lang.UTF8 ? "1" : "0");
    WriteValue(hive, key, prefix + "_Version", lang.Version);
    return lang;
}

// Returns false without doing anything while SetLangID, Cleanup or another Init holds opLock_.
// Show-hash mode is switched on only by a TransMode value of exactly "ShowHash"; any other value,
// or none, switches it off.
bool TTranslator2::Init() {
    std::unique_lock<std::mutex> op(opLock_, std::try_to_lock);
    if (!op) {
        Log(1, "TTranslator2.Init skipped: the translator is busy");
        return false;
    }
    std::vector<TLangInfo> list{BuiltInEnglish()};
    bool ok = true;
    try {
        auto mode = ReadValue(settings_.UserHive, settings_.UserKey, "TransMode");
        {
            std::unique_lock<std::shared_mutex> state(stateLock_);
            showHash_ = mode && *mode == "ShowHash";
        }
        if (!settings_.LanguagesFolder.empty()) {
            const fs::path dir = HostPath(settings_.LanguagesFolder);
            const std::string wanted = Lower(settings_.PackPrefix + "_");
            std::vector<fs::path> packs;
            std::error_code ec;
            if (fs::is_directory(dir, ec)) {
                for (const auto& entry : fs::directory_iterator(dir, ec)) {
                    const std::string lower = Lower(entry.path().filename().string());
                    // At least one character must come between the prefix and ".cab". With "nv1_",
                    // a name of 8 bytes such as "nv1_.cab" is refused, while "nv1_x.cab" is
                    // accepted. Names are compared in lower case.
                    if (lower.size() > wanted.size() + 4 && lower.starts_with(wanted) && lower.ends_with(".cab") &&
                        entry.is_regular_file(ec)) {
                        packs.push_back(entry.path());
                    }
                }
            }
            // Directory order is unspecified, so packs are sorted by path. List indices then
            // follow the file names, with NV1_DE before NV1_ES.
            std::sort(packs.begin(), packs.end());
            for (const auto& pack : packs) {
                auto lang = DescribePack(pack);
                if (!lang) continue;
                // An "en" pack replaces the built-in entry at index 0 instead of being added; with
                // several such packs, the last one in sorted order wins.
                if (win::EqualsIgnoreCase(lang->ShortName, "en")) {
                    list[0] = *lang;
                } else {
                    list.push_back(*lang);
                }
            }
        }
    } catch (const std::exception& e) {
        Log(2, std::string("TTranslator2.Init Unknown error: ") + e.what());
        ok = false;
    }
    // The list is replaced even after an exception, keeping whatever packs were described before
    // it.
    std::unique_lock<std::shared_mutex> state(stateLock_);
    // The current index keeps naming the same language when it is still listed.
    std::string currentShort = current_ >= 0 && current_ < static_cast<int>(langs_.size()) ? langs_[current_].ShortName : "";
    langs_ = std::move(list);
    // The selection follows its short name, not its index. If German was index 1 and a new NV1_CS
    // pack now sorts before it, current_ becomes 2. A language that is no longer listed leaves
    // current_ at -1 with its texts dropped. When nothing was selected, current_ stays -1.
    if (current_ >= 0) {
        current_ = -1;
        for (size_t i = 0; i < langs_.size(); ++i) {
            if (win::EqualsIgnoreCase(langs_[i].ShortName, currentShort)) current_ = static_cast<int>(i);
        }
        if (current_ < 0) {
            texts_.Clear();
            loaded_ = false;
        }
    }
    return ok;
}

// ---- choosing a language ---------------------------------------------------------------

std::string TTranslator2::LocaleLanguage() {
    // Checks LC_ALL, then LC_MESSAGES, then LANG, and uses the first one that is set and not
    // empty. With none of them set, the result is "EN".
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            value = v;
            break;
        }
    }
    if (value == nullptr) return "EN";
    std::string_view locale(value);
    // Cuts the value at the first '_', '.' or '@', so "es_ES@euro" gives "es" and "de_CH.UTF-8"
    // gives "de".
    locale = locale.substr(0, locale.find_first_of("_.@"));
    // Only 2 or 3 ASCII letters count as a language. "C" and "POSIX" give "EN" in upper case; a
    // valid name is lower-cased.
    if ((locale.size() != 2 && locale.size() != 3) ||
        !std::all_of(locale.begin(), locale.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); })) {
        return "EN";
    }
    return Lower(locale);
}

// A non-empty stored Language value wins over the locale. A language without a pack falls back to
// index 0.
bool TTranslator2::ChooseInitialLanguage() {
    auto stored = ReadValue(settings_.UserHive, settings_.UserKey, "Language");
    std::string wanted = stored && !stored->empty() ? *stored : LocaleLanguage();
    if (SetLangByShortName(wanted)) return true;
    // If English itself could not be selected, selecting index 0 would fail the same way, so there
    // is no retry.
    if (win::EqualsIgnoreCase(wanted, "en")) return false;
    Log(0, "TTranslator2 language \"" + wanted + "\" is not available; English is used");
    return SetLangID(0);
}

// Takes the first entry whose short name matches with case ignored. The shared lock is released
// before SetLangID, which checks the index again.
bool TTranslator2::SetLangByShortName(std::string_view shortName) {
    int index = -1;
    {
        std::shared_lock<std::shared_mutex> state(stateLock_);
        for (size_t i = 0; i < langs_.size(); ++i) {
            if (win::EqualsIgnoreCase(langs_[i].ShortName, shortName)) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    return index >= 0 && SetLangID(index);
}

// current_ becomes 0 while loaded_ is false and texts_ is empty, so every lookup returns its input
// text. The stored Language value is left as it is, so the same choice is tried again at the next
// start.
void TTranslator2::FallBackToEnglish(const char* operation) {
    Log(1, std::string(operation) + " falls back to the built-in English texts");
    std::unique_lock<std::shared_mutex> state(stateLock_);
    current_ = 0;
    texts_.Clear();
    loaded_ = false;
}

bool TTranslator2::LoadTranslationFile(const fs::path& file, bool utf8, TIniText* texts) {
    try {
        std::string text;
        std::string why;
        if (!ReadFileText(file, TIniText::kMaxSize, &text, &why)) {
            Log(2, "TTranslator2.LoadFromFile cannot read \"" + file.string() + "\": " + why);
            return false;
        }
        // A file that does not parse, or that holds no values, fails the selection instead of
        // leaving an empty translation.
        if (!texts->Parse(text) || texts->ValueCount() == 0) {
            Log(2, "TTranslator2.LoadFromFile \"" + file.string() + "\" holds no translations");
            return false;
        }
        // Only values are converted from Windows-1252; keys are hex digits and need no conversion.
        if (!utf8) texts->TransformValues([](const std::string& v) { return Cp1252ToUtf8(v); });
        return true;
    } catch (const std::exception& e) {
        Log(2, std::string("TTranslator2.LoadFromFile Unknown error: ") + e.what());
        texts->Clear();
        return false;
    }
}

// The entry is copied under the shared lock, and the slow work runs without stateLock_, so lookups
// keep using the old texts until the final swap.
bool TTranslator2::SetLangID(int index) {
    if (settings_.WorkingFolder.empty()) return false;
    std::unique_lock<std::mutex> op(opLock_, std::try_to_lock);
    if (!op) {
        Log(1, "TTranslator2.SetLangID skipped: the translator is busy");
        return false;
    }
    TLangInfo lang;
    {
        std::shared_lock<std::shared_mutex> state(stateLock_);
        if (index < 0 || index >= static_cast<int>(langs_.size())) return false;
        lang = langs_[index];
    }
    try {
        // Selecting the built-in English sets loaded_ with no texts and writes only the Language
        // value, not the version value.
        if (lang.PackFile.empty()) {
            // The built-in English: no file to load.
            {
                std::unique_lock<std::shared_mutex> state(stateLock_);
                current_ = index;
                texts_.Clear();
                loaded_ = true;
            }
            WriteValue(settings_.UserHive, settings_.UserKey, "Language", lang.ShortName);
            return true;
        }
        // The named mutex is held through the check of the working folder and the unpacking, so
        // another process cannot unpack at the same time.
        auto hold = HoldMutex(kMutexWaitMs);
        if (!hold) {
            Log(2, "TTranslator2.SetLangID cannot select \"" + lang.ShortName + "\": the mutex was not obtained");
            return false;
        }
        const fs::path working = HostPath(settings_.WorkingFolder);
        const fs::path languageFile = working / kLanguageFile;
        // What the working folder holds now (another process may have unpacked since).
        TIniText unpacked;
        std::string infoText;
        std::string why;
        if (ReadFileText(working / kInfoFile, TIniText::kMaxSize, &infoText, &why)) unpacked.Parse(infoText);
        auto storedVersion = ReadValue(settings_.UserHive, settings_.UserKey, VersionValueName());
        std::error_code ec;
        const bool keep = storedVersion && *storedVersion == lang.Version &&
                          win::EqualsIgnoreCase(unpacked.ReadString(kMainSection, "ShortName", ""), lang.ShortName) &&
                          fs::is_regular_file(languageFile, ec);
        if (!keep) {
            const fs::path pack = HostPath(settings_.LanguagesFolder) / lang.PackFile;
            if (!fs::is_regular_file(pack, ec)) {
                Log(2, "TTranslator2.SetLangID the language pack \"" + pack.string() + "\" is missing");
                FallBackToEnglish("TTranslator2.SetLangID");
                return false;
            }
            // The working folder is emptied before unpacking, so no file of the previous pack
            // remains next to the new one.
            if (!EnsureFolder(working) || !EmptyFolder(working)) {
                FallBackToEnglish("TTranslator2.SetLangID");
                return false;
            }
            TArchive archive(pack.string());
            if (!archive.DecompressToDir(working.string(), "", true)) {
                Log(2, "TTranslator2.SetLangID cannot unpack the language pack \"" + pack.string() + "\": " +
                           archive.LastError());
                // A partial unpack is removed before the fallback.
                EmptyFolder(working);
                FallBackToEnglish("TTranslator2.SetLangID");
                return false;
            }
        }
        TIniText texts;
        // This also runs for kept files, so a damaged kept language.ini falls back to English as
        // well.
        if (!LoadTranslationFile(languageFile, lang.UTF8, &texts)) {
            FallBackToEnglish("TTranslator2.SetLangID");
            return false;
        }
        {
            std::unique_lock<std::shared_mutex> state(stateLock_);
            current_ = index;
            texts_ = std::move(texts);
            loaded_ = true;
        }
        // Both values are written only after the texts are loaded. The version written here is the
        // one the keep check compares on the next selection.
        WriteValue(settings_.UserHive, settings_.UserKey, "Language", lang.ShortName);
        WriteValue(settings_.UserHive, settings_.UserKey, VersionValueName(), lang.Version);
        Log(0, "TTranslator2.SetLangID language \"" + lang.ShortName + "\" version " + lang.Version +
                   (keep ? " (kept unpacked)" : " (unpacked)"));
        return true;
    } catch (const std::exception& e) {
        Log(2, std::string("TTranslator2.SetLangID Unknown error: ") + e.what());
        return false;
    }
}

// ---- lookups ---------------------------------------------------------------------------

std::string TTranslator2::Finish(std::string text) const {
    // The filter runs last, on every result. If it throws a std::exception, the text is returned
    // unfiltered and the error is logged.
    if (!settings_.TextFilter) return text;
    try {
        return settings_.TextFilter(text);
    } catch (const std::exception& e) {
        Log(2, std::string("_Translate Unknown error: ") + e.what());
        return text;
    }
}

bool TTranslator2::Translate(std::string_view text, std::string_view key, std::string* result) const {
    try {
        std::string section = kMainSection;
        std::string name;
        // Without a key, the hash key of the English text is looked up in the main section.
        // "NotifyForm.Timer.Paused" is split at the first dot into section "NotifyForm" and name
        // "Timer.Paused". A key without a dot is a name in the main section.
        if (key.empty()) {
            name = TranslationKey(text);
        } else if (size_t dot = key.find('.'); dot != std::string_view::npos) {
            section = key.substr(0, dot);
            name = key.substr(dot + 1);
        } else {
            name = key;
        }
        std::string value;
        bool showHash = false;
        {
            std::shared_lock<std::shared_mutex> state(stateLock_);
            showHash = showHash_;
            if (auto v = texts_.Read(section, name)) value = DecodeTranslation(*v, settings_.Escapes);
        }
        // A value that is empty after decoding counts as untranslated, so the English text is
        // returned.
        if (!value.empty()) {
            *result = Finish(showHash ? name + "-" + value : std::move(value));
            return true;
        }
        *result = Finish(showHash && settings_.MarkUntranslated ? name + " ! " + std::string(text) : std::string(text));
        return false;
    } catch (const std::exception& e) {
        Log(2, std::string("_Translate Unknown error: ") + e.what());
        *result = std::string(text);
        return false;
    }
}

std::string TTranslator2::Tr(std::string_view text, std::string_view key) const {
    std::string result;
    Translate(text, key, &result);
    return result;
}

bool TTranslator2::TranslateToAnsi(std::string_view text, std::string_view key, std::string* result) const {
    bool found = Translate(text, key, result);
    // Bytes that are not UTF-8 came from a damaged file: shown as Windows-1252 instead.
    if (!IsValidUtf8(*result)) *result = Cp1252ToUtf8(*result);
    return found;
}

// The filter and the show-hash prefix are applied to the UTF-8 result before it is converted.
bool TTranslator2::TranslateW(std::string_view text, std::string_view key, std::u16string* result) const {
    std::string utf8;
    bool found = Translate(text, key, &utf8);
    *result = Utf8ToUtf16(utf8);
    return found;
}

// The caption key is "<Window>.<Window>_Caption". Components use "<Window>.<Component>" plus
// "_Caption", "_Text", "_Hint" or "_Items", depending on their kind. Components tagged
// kRuntimeTextTag keep their text.
void TTranslator2::TranslateWindow(TWindowTexts& window) const {
    const std::string& n = window.Name;
    window.Caption = Tr(window.Caption, n + "." + n + "_Caption");
    for (auto& c : window.Components) {
        if (c.Tag == kRuntimeTextTag) continue;
        const std::string prefix = n + "." + c.Name;
        switch (c.Type) {
            case TWindowComponent::Kind::Control:
                c.Caption = Tr(c.Caption, prefix + "_Caption");
                // The hint is wrapped even when it has no translation.
                if (!c.Hint.empty()) c.Hint = WrapHint(Tr(c.Hint, prefix + "_Hint"));
                break;
            case TWindowComponent::Kind::PictureButton: c.Caption = Tr(c.Caption, prefix + "_Text"); break;
            case TWindowComponent::Kind::MenuItem: c.Caption = Tr(c.Caption, prefix + "_Caption"); break;
            case TWindowComponent::Kind::ComboBox: {
                std::string joined;
                // The items are joined with CRLF, so {"Ask", "Deny"} becomes "Ask\r\nDeny". When
                // there is no translation, the items and ItemIndex stay as they are.
                for (size_t i = 0; i < c.Items.size(); ++i) joined += (i ? "\r\n" : "") + c.Items[i];
                std::string translated;
                if (!Translate(joined, prefix + "_Items", &translated)) break;
                std::vector<std::string> items;
                size_t start = 0;
                // Splits at LF and drops a CR before it, so "Fragen\r\nVerweigern" gives two
                // items. A final line break leaves an empty last item, which is dropped unless it
                // is the only item.
                while (start <= translated.size()) {
                    size_t end = translated.find('\n', start);
                    std::string item = translated.substr(start, end == std::string::npos ? std::string::npos : end - start);
                    if (!item.empty() && item.back() == '\r') item.pop_back();
                    items.push_back(std::move(item));
                    if (end == std::string::npos) break;
                    start = end + 1;
                }
                if (items.size() > 1 && items.back().empty()) items.pop_back();
                c.Items = std::move(items);
                // An ItemIndex past the new number of items is reset to -1 (no selection).
                if (c.ItemIndex >= static_cast<int>(c.Items.size())) c.ItemIndex = -1;
                break;
            }
        }
    }
}

std::vector<std::pair<std::string, std::string>> TTranslator2::SectionLines(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> lines;
    {
        std::shared_lock<std::shared_mutex> state(stateLock_);
        // Values are decoded under the shared lock; the filter runs only after the lock is
        // released.
        if (const auto* raw = texts_.SectionLines(section)) {
            for (const auto& [name, value] : *raw) lines.emplace_back(name, DecodeTranslation(value, settings_.Escapes));
        }
    }
    for (auto& line : lines) line.second = Finish(std::move(line.second));
    return lines;
}

// ---- state -----------------------------------------------------------------------------

std::vector<TLangInfo> TTranslator2::Languages() const {
    // Returns a copy, so callers never hold stateLock_.
    std::shared_lock<std::shared_mutex> state(stateLock_);
    return langs_;
}

std::vector<std::string> TTranslator2::LongNames() const {
    std::shared_lock<std::shared_mutex> state(stateLock_);
    std::vector<std::string> names;
    for (const auto& l : langs_) names.push_back(l.LongName);
    return names;
}

int TTranslator2::CurrentIndex() const {
    std::shared_lock<std::shared_mutex> state(stateLock_);
    return current_;
}

std::string TTranslator2::CurrentShortName() const {
    std::shared_lock<std::shared_mutex> state(stateLock_);
    // Reports "en" while nothing is selected.
    if (current_ < 0 || current_ >= static_cast<int>(langs_.size())) return "en";
    return langs_[current_].ShortName;
}

bool TTranslator2::ShowHash() const {
    std::shared_lock<std::shared_mutex> state(stateLock_);
    return showHash_;
}

// Changes only this object. The next Init reads TransMode again and overwrites the setting.
void TTranslator2::SetShowHash(bool on) {
    std::unique_lock<std::shared_mutex> state(stateLock_);
    showHash_ = on;
}

bool TTranslator2::Loaded() const {
    std::shared_lock<std::shared_mutex> state(stateLock_);
    return loaded_;
}

// ---- clean-up --------------------------------------------------------------------------

bool TTranslator2::Cleanup() {
    std::unique_lock<std::mutex> op(opLock_, std::try_to_lock);
    if (!op) {
        Log(1, "TTranslator2.Cleanup skipped: the translator is busy");
        return false;
    }
    bool ok = true;
    try {
        // The pack files come from both the language list and the lower-cased names in the version
        // list. Cached descriptions are deleted under those stems.
        std::vector<std::string> packFiles;
        {
            std::shared_lock<std::shared_mutex> state(stateLock_);
            for (const auto& l : langs_) {
                if (!l.PackFile.empty()) packFiles.push_back(l.PackFile);
            }
        }
        for (const auto& [file, version] : versionList_) packFiles.push_back(file);
        std::error_code ec;
        const fs::path languages = settings_.LanguagesFolder.empty() ? fs::path() : HostPath(settings_.LanguagesFolder);
        for (const auto& file : packFiles) {
            const std::string name = fs::path(file).stem().string();
            for (const char* suffix : {"_ShortName", "_LongName", "_UTF8", "_Version"}) {
                DeleteValue(settings_.MachineHive, settings_.MachineKey, "lng_" + name + suffix);
            }
            if (languages.empty()) continue;
            // The listed names are lower-cased: find the file with letter case ignored.
            for (const auto& entry : fs::directory_iterator(languages, ec)) {
                if (win::EqualsIgnoreCase(entry.path().filename().string(), file)) {
                    std::error_code rec;
                    fs::remove(entry.path(), rec);
                    if (rec) {
                        Log(2, "TTranslator2.Cleanup cannot delete \"" + entry.path().string() + "\": " + rec.message());
                        ok = false;
                    }
                }
            }
        }
        // The languages folder is removed only when nothing else is left in it.
        if (!languages.empty() && fs::is_directory(languages, ec) && fs::is_empty(languages, ec)) fs::remove(languages, ec);
        for (const std::string* folder : {&settings_.WorkingFolder, &settings_.ScratchFolder}) {
            if (folder->empty()) continue;
            std::error_code rec;
            fs::remove_all(HostPath(*folder), rec);
            if (rec) {
                Log(2, "TTranslator2.Cleanup cannot delete \"" + *folder + "\": " + rec.message());
                ok = false;
            }
        }
        // The Language value is kept; only the stored pack version is deleted. The list goes back
        // to the built-in English entry with nothing selected.
        DeleteValue(settings_.UserHive, settings_.UserKey, VersionValueName());
        std::unique_lock<std::shared_mutex> state(stateLock_);
        langs_ = {BuiltInEnglish()};
        current_ = -1;
        texts_.Clear();
        loaded_ = false;
    } catch (const std::exception& e) {
        Log(2, std::string("TTranslator2.Cleanup Unknown error: ") + e.what());
        ok = false;
    }
    return ok;
}

}  // namespace nv
