/*
 * Gives the add-on its translator: `MTranslationC` copies the language packs carried as module
 * resources into a Languages folder under the module folder, sets up an `nv::TTranslator2` over
 * that folder and the registry, and selects the user's stored language or English. `Setup` builds
 * the translator's settings and then calls `LoadLanguages`, which reads `VERSIONS_TXT`, keeps the
 * product's packs, rewrites only the files whose version changed (under a named mutex), hands the
 * versions to the translator and initialises it. `LoadLanguages`, `SelectLanguage` and `Cleanup`
 * share one busy flag through `BusyMark`, so a call made while another holds it is skipped, not
 * queued. `ModuleRcData` reads `RCDATA` resources from a module file, serialising reads with a
 * lock.
 */
#include "addon/engine/translation/translation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "addon/engine/base/engine_log.h"
#include "platform/resource/resource_module.h"
#include "platform/text/char_case.h"

namespace mrg {

namespace fs = std::filesystem;

namespace {

constexpr const char* kToolbarKey = "Software\\TvToolbar";
// Wait of up to ten seconds for the cross-process mutex before `RestorePacks` gives up writing
// packs.
constexpr uint32_t kMutexWaitMs = 10000;

// Returns an empty string when the text holds only spaces, tabs and line breaks.
std::string Trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Folders the add-on makes are open to every user: the browsers of all users share them.
void OpenToEveryone(const fs::path& dir) {
    // `chmod` sets the mode regardless of the umask that applied when the folder was made; a
    // failure is only logged and the caller goes on.
    if (::chmod(dir.c_str(), 0777) != 0) {
        LogWarning("MTranslationC cannot open the folder \"" + dir.string() + "\" to everyone: " + std::strerror(errno));
    }
}

// Clamps the translator's numeric level into 0..2 before the cast, so 5 logs as level 2 and -1 as
// level 0.
void LogLine(int level, std::string_view text) { Log(static_cast<LogLevel>(level < 0 ? 0 : level > 2 ? 2 : level), text); }

// A translator that knows no packs: English texts through the filter.
nv::TTranslatorSettings NoPacks(MTranslationC::TextFilter brand) {
    nv::TTranslatorSettings s;
    s.PackPrefix = "BKMRG";
    s.Escapes = nv::TEscapes::Extended;
    s.MarkUntranslated = true;
    s.TextFilter = std::move(brand);
    s.Log = LogLine;
    return s;
}

// Clears the busy mark on every path.
class BusyMark {
public:
    explicit BusyMark(std::atomic<bool>& busy) : busy_(busy) { taken_ = !busy_.exchange(true); }
    ~BusyMark() {
        if (taken_) busy_.store(false);
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;
    bool Taken() const { return taken_; }

private:
    std::atomic<bool>& busy_;
    bool taken_ = false;
};

}  // namespace

// Gives a working pack-less translator before `Setup`, so `Tr`, `Translate` and `Languages` can be
// called at once.
MTranslationC::MTranslationC() : translator_(std::make_unique<nv::TTranslator2>(NoPacks(nullptr))) {}

MTranslationC::~MTranslationC() = default;

// Example: "BKMRG_PTBR_CAB" loses "_CAB" to give "BKMRG_PTBR"; the last '_' is at 5 and the size
// is 10, so 10-5=5 and '-' goes in before the last two letters: "BKMRG_PT-BR.cab".
std::string MTranslationC::PackFileOfResource(std::string_view resourceName) {
    std::string name(resourceName);
    const std::string upper = win::UpperCase(name);
    // The search runs on the upper-case copy, but the erase works on the original name, so the
    // case of the rest is kept: "BKMRG_es_cab" gives "BKMRG_es.cab".
    if (size_t at = upper.find("_CAB"); at != std::string::npos) name.erase(at, 4);
    // A five-letter tail after the last "_" ("PTBR") is a language with a region: PT-BR.
    size_t underscore = name.rfind('_');
    if (underscore != std::string::npos && name.size() - underscore == 5) name.insert(name.size() - 2, "-");
    return name + ".cab";
}

std::vector<std::pair<std::string, std::string>> MTranslationC::ParseVersionList(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> list;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line with no '\n' takes the rest of the text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string name = Trim(line.substr(0, eq));
        std::string version = Trim(line.substr(eq + 1));
        if (name.empty()) continue;
        bool seen = false;
        for (const auto& [n, v] : list) seen = seen || win::EqualsIgnoreCase(n, name);
        if (seen) continue;
        list.emplace_back(name, version.empty() ? "1.0.0.0" : version);
    }
    return list;
}

// Writes the resource to a temporary name that carries the process id, then renames it over the
// target, so the pack file is replaced in a single rename. On any failure the temporary file is
// unlinked and false is returned. An empty resource still yields an empty file.
bool RestoreFromResource(const IResourceSource& resources, const std::string& name, const std::string& hostFile) {
    auto bytes = resources.FindRcData(win::UpperCase(name));
    if (!bytes) {
        LogError("RestoreFromResource: the resource " + name + " is missing");
        return false;
    }
    const std::string temp = hostFile + ".tmp" + std::to_string(::getpid());
    // `O_TRUNC` clears what an earlier failed run with the same process id left behind.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        LogError("RestoreFromResource: cannot write \"" + temp + "\": " + std::strerror(errno));
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < bytes->size()) {
        ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
        // An interrupted write is retried; a write that stores nothing ends the loop as a failure,
        // so it cannot spin forever.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Every user's browser reads and replaces the packs.
    ok = ::fchmod(fd, 0666) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), hostFile.c_str()) != 0) {
        LogError("RestoreFromResource: cannot write \"" + hostFile + "\": " + std::strerror(errno));
        ::unlink(temp.c_str());
        return false;
    }
    LogInfo("RestoreFromResource: " + name + " -> \"" + hostFile + "\"");
    return true;
}

// Paths are built with '\' separators and converted by `TTranslator2::HostPath` where files are
// touched. The return value is that of `LoadLanguages`, whichever language ends up selected.
bool MTranslationC::Setup(const std::string& product, const std::string& moduleFolder, const IResourceSource& resources,
                          TextFilter brand) {
    LogInfo("MTranslationC.Setup " + product + " in \"" + moduleFolder + "\"");
    product_ = product.empty() ? "BKMRG" : product;
    std::string folder = moduleFolder;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    nv::TTranslatorSettings s = NoPacks(std::move(brand));
    s.PackPrefix = product_;
    s.LanguagesFolder = folder + "Languages\\";
    s.WorkingFolder = folder + product_ + "LanguageAct\\";
    s.ScratchFolder = folder + "TempDir\\";
    s.UserHive = win::Hive::CurrentUser;
    s.UserKey = kToolbarKey;
    s.MachineHive = win::Hive::LocalMachine;
    s.MachineKey = kToolbarKey;
    s.MutexName = "Global\\InitLang_SetLangID_" + product_;
    s.FolderCreated = OpenToEveryone;
    translator_ = std::make_unique<nv::TTranslator2>(std::move(s));
    hasPacks_ = false;

    // This must finish before the language is selected: `LoadLanguages` holds the busy mark, and a
    // `SelectLanguage` made inside it would be refused.
    bool ok = LoadLanguages(resources);
    auto stored = translator_->ReadValue(win::Hive::CurrentUser, kToolbarKey, "Language");
    std::string wanted = stored && !stored->empty() ? *stored : "en";
    // When English itself cannot be selected, as with no packs, no warning is logged and no second
    // attempt is made.
    if (!SelectLanguageByCode(wanted) && !win::EqualsIgnoreCase(wanted, "en")) {
        LogWarning("MTranslationC.Setup language \"" + wanted + "\" is not available; English is used");
        SelectLanguageByCode("en");
    }
    LogInfo("MTranslationC.Setup language " + CurrentLanguage());
    return ok;
}

// A pack is skipped when its file exists and the machine-wide cached version equals the list
// version. The registry name comes from the file stem, e.g. "BKMRG_PT-BR.cab" gives
// "lng_BKMRG_PT-BR_Version". The mutex is taken only at the first pack that needs writing, and
// held until the function returns.
void MTranslationC::RestorePacks(const IResourceSource& resources,
                                 const std::vector<std::pair<std::string, std::string>>& list) {
    const fs::path languages = nv::TTranslator2::HostPath(translator_->settings().LanguagesFolder);
    std::unique_ptr<nv::TTranslator2::MutexHold> hold;
    for (const auto& [name, version] : list) {
        const std::string file = PackFileOfResource(name);
        const fs::path target = languages / file;
        auto cached = translator_->ReadValue(win::Hive::LocalMachine, kToolbarKey,
                                             "lng_" + fs::path(file).stem().string() + "_Version");
        std::error_code ec;
        if (fs::is_regular_file(target, ec) && cached && *cached == version) continue;
        if (!hold) {
            hold = translator_->HoldMutex(kMutexWaitMs);
            if (!hold) {
                LogWarning("MTranslationC.LoadLanguages cannot restore the packs: the mutex was not obtained");
                // No pack is written then; `LoadLanguages` still initialises the translator over
                // whatever files are already present.
                return;
            }
        }
        RestoreFromResource(resources, name, target.string());
    }
}

// Returns the result of the translator's `Init`, or false when busy or when an exception is
// caught; the busy mark is cleared on every path by `BusyMark`'s destructor.
bool MTranslationC::LoadLanguages(const IResourceSource& resources) {
    BusyMark busy(busy_);
    if (!busy.Taken()) {
        LogInfo("MTranslationC.LoadLanguages skipped: the translator is busy");
        return false;
    }
    try {
        // The packs of the version list: languages of this product, not the browser component.
        std::vector<std::pair<std::string, std::string>> packs;
        if (auto text = resources.FindRcData("VERSIONS_TXT")) {
            const std::string prefix = win::UpperCase(product_ + "_");
            for (auto& [name, version] : ParseVersionList(*text)) {
                const std::string upper = win::UpperCase(name);
                // The prefix test is done in upper case, so "bkmrg_de_cab" counts for product
                // "BKMRG". Any name containing "_FF", such as "BKMRG_FF", is dropped.
                if (upper.starts_with(prefix) && upper.find("_FF") == std::string::npos) packs.emplace_back(name, version);
            }
        } else {
            LogWarning("MTranslationC.LoadLanguages the resource VERSIONS_TXT is missing");
        }
        const fs::path languages = nv::TTranslator2::HostPath(translator_->settings().LanguagesFolder);
        translator_->EnsureFolder(languages);
        RestorePacks(resources, packs);

        std::map<std::string, std::string> versions;
        for (const auto& [name, version] : packs) versions[PackFileOfResource(name)] = version;
        translator_->SetVersionList(std::move(versions));
        bool ok = translator_->Init();

        std::error_code ec;
        if (!fs::is_directory(languages, ec) || fs::is_empty(languages, ec)) {
            // Only a missing or empty folder gets here; `remove` deletes an empty folder and fails
            // quietly through `ec` otherwise.
            fs::remove(languages, ec);
            hasPacks_ = false;
            LogWarning("MTranslationC.LoadLanguages no language packs: the texts stay English");
        } else {
            hasPacks_ = true;
        }
        std::string names;
        for (const auto& l : translator_->Languages()) names += " " + l.ShortName + "(" + l.Version + ")";
        LogInfo("MTranslationC.LoadLanguages languages:" + names);
        return ok;
    } catch (const std::exception& e) {
        LogError(std::string("MTranslationC.LoadLanguages Unknown error: ") + e.what());
        return false;
    }
}

// The index counts into `translator_->Languages()`. With no packs, or while another call holds the
// busy mark, nothing changes and false is returned.
bool MTranslationC::SelectLanguage(int index) {
    if (!hasPacks_) return false;
    BusyMark busy(busy_);
    if (!busy.Taken()) {
        LogInfo("MTranslationC.SelectLanguage skipped: the translator is busy");
        return false;
    }
    return translator_->SetLangID(index);
}

bool MTranslationC::SelectLanguageByCode(std::string_view shortName) {
    auto langs = translator_->Languages();
    for (size_t i = 0; i < langs.size(); ++i) {
        // Codes compare without regard to case ("ES" finds "es"); a code that is not listed
        // returns false and leaves the current language as it was.
        if (win::EqualsIgnoreCase(langs[i].ShortName, shortName)) return SelectLanguage(static_cast<int>(i));
    }
    return false;
}

bool MTranslationC::Translate(std::string_view text, std::string_view key, std::string* result) const {
    return translator_->Translate(text, key, result);
}

bool MTranslationC::TranslateToAnsi(std::string_view text, std::string_view key, std::string* result) const {
    return translator_->TranslateToAnsi(text, key, result);
}

std::string MTranslationC::Tr(std::string_view text, std::string_view key) const { return translator_->Tr(text, key); }

std::vector<std::string> MTranslationC::Languages() const {
    std::vector<std::string> codes;
    for (const auto& l : translator_->Languages()) codes.push_back(l.ShortName);
    return codes;
}

std::string MTranslationC::CurrentLanguage() const { return translator_->CurrentShortName(); }

// Line breaks inside a value become spaces, so each entry stays one "name=value\n" line:
// "An\r\nAus" gives "An  Aus".
std::string MTranslationC::SectionTextUtf8(std::string_view section) const {
    std::string text;
    for (auto& [name, value] : translator_->SectionLines(section)) {
        for (char& c : value) {
            if (c == '\r' || c == '\n') c = ' ';
        }
        text += name + "=" + value + "\n";
    }
    return text;
}

std::u16string MTranslationC::SectionText(std::string_view section) const {
    return nv::Utf8ToUtf16(SectionTextUtf8(section));
}

bool MTranslationC::Cleanup() {
    BusyMark busy(busy_);
    if (!busy.Taken()) {
        LogWarning("MTranslationC.Cleanup skipped: the translator is busy");
        return false;
    }
    LogInfo("MTranslationC.Cleanup");
    bool ok = translator_->Cleanup();
    // After a clean-up `SelectLanguage` refuses every index until `LoadLanguages` runs again.
    hasPacks_ = false;
    return ok;
}

// ---- the module's resources ------------------------------------------------------------

struct ModuleRcData::Module {
    // `FindRcData` is const yet reads through this shared handle, so the lock keeps concurrent
    // reads from moving one file position.
    std::mutex lock;  // guards file (reads move its position)
    win::ResourceModule file;
};

ModuleRcData::ModuleRcData() : module_(std::make_unique<Module>()) {}
ModuleRcData::~ModuleRcData() = default;

// Returns null, after logging the reason, when the module holding the address cannot be opened.
std::unique_ptr<ModuleRcData> ModuleRcData::OfAddress(const void* address) {
    std::unique_ptr<ModuleRcData> data(new ModuleRcData());
    if (!data->module_->file.OpenModuleOf(address)) {
        LogError("ModuleRcData cannot open the module: " + data->module_->file.ErrorText());
        return nullptr;
    }
    return data;
}

std::unique_ptr<ModuleRcData> ModuleRcData::OfFile(const std::string& hostFile) {
    std::unique_ptr<ModuleRcData> data(new ModuleRcData());
    if (!data->module_->file.Open(hostFile)) {
        LogError("ModuleRcData cannot open \"" + hostFile + "\": " + data->module_->file.ErrorText());
        return nullptr;
    }
    return data;
}

// Looks only among `RT_RCDATA` resources. It returns nullopt both for a missing resource and for
// one that cannot be read; only the second is logged.
std::optional<std::string> ModuleRcData::FindRcData(std::string_view name) const {
    std::lock_guard<std::mutex> hold(module_->lock);
    const win::ResourceEntry* entry = module_->file.Find(win::ResourceId(name), win::ResourceId(win::RT_RCDATA));
    if (entry == nullptr) return std::nullopt;
    std::string bytes;
    if (!module_->file.Read(*entry, bytes)) {
        LogError("ModuleRcData cannot read the resource " + std::string(name) + ": " + module_->file.ErrorText());
        return std::nullopt;
    }
    return bytes;
}

}  // namespace mrg
