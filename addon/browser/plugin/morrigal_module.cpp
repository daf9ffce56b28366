/*
 * Holds one process-wide module state, built on first Instance() call. Construction layers the
 * module's resources over the built-in ones, loads all button bitmaps and turns on the first two
 * engine switches, which are packed into one atomic byte. The engine is made lazily: EnsureEngine
 * creates config and checker under lock_, and LoadData then runs the data check and initializes
 * the checker. Check, Config and DatabaseVersion read the checker under the same lock.
 */
#include "addon/browser/plugin/morrigal_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include "addon/engine/base/engine_config.h"
#include "addon/engine/base/engine_log.h"
#include "addon/engine/checker/data_check.h"
#include "addon/engine/checker/domain_checker.h"
#include "addon/engine/database/domain_database.h"
#include "addon/engine/domain/domain_data.h"
#include "addon/engine/settings/shared_config.h"
#include "addon/engine/translation/translation.h"
#include "addon/engine/wiring/checker_wiring.h"

namespace fs = std::filesystem;

namespace mrg {
namespace {

// Upper-case, high nibble first, two characters per byte: {0x0A, 0xF3} gives "0AF3".
std::string HexOf(const std::vector<uint8_t>& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

// The module's own resources first, then what the engine compiles in (the pseudo-TLD list
// and the add-on's CONFIG text), so a program that links the plug-in has them too.
class LayeredResources final : public IResourceSource {
public:
    explicit LayeredResources(std::unique_ptr<IResourceSource> own) : own_(std::move(own)) {
        builtIn_.Add("CONFIG", std::string(BuiltInConfigText()));
    }
    std::optional<std::string> FindRcData(std::string_view name) const override {
        if (own_) {
            // The module's own data wins; the built-in source is used only when own_ is null or
            // lacks the name.
            if (auto found = own_->FindRcData(name)) return found;
        }
        return builtIn_.FindRcData(name);
    }

private:
    std::unique_ptr<IResourceSource> own_;
    BuiltInResources builtIn_;
};

// The user part of the engine's per-user file names.
std::string UserPart() { return "S-1-5-21-0-0-0-" + std::to_string(::getuid()); }

}  // namespace

MorrigalModule& MorrigalModule::Instance() {
    static MorrigalModule module;
    return module;
}

MorrigalModule::MorrigalModule() {
    // The address of a function in this module identifies this module's image, both for its
    // resources here and for dladdr in ModuleFile.
    resources_ = std::make_unique<LayeredResources>(ModuleRcData::OfAddress(reinterpret_cast<const void*>(&HexOf)));
    const char* colours[] = {"BUTTON_GRAY32", "BUTTON_GREEN32", "BUTTON_YELLOW32", "BUTTON_RED32"};
    // Index i is rating colour i, matching ColourBitmap's colour & 3: 0 gray, 1 green, 2 yellow, 3
    // red.
    for (int i = 0; i < 4; ++i) colourBitmaps_[i] = LoadBitmap(colours[i]);
    noDatabase_ = LoadBitmap("BUTTON_NODB");
    brenvick_ = LoadBitmap("BKBUTTON");
    settings_ = LoadBitmap("BUTTON_SETTINGS");
    EngineSwitches on{};
    // By default only switches 0 and 1 are on, stored as bits 0b11.
    on[0] = on[1] = true;
    SetSwitches(on);
}

MorrigalModule::~MorrigalModule() = default;

ButtonBitmap MorrigalModule::LoadBitmap(const char* name) const {
    ButtonBitmap bitmap;
    auto bytes = resources_->FindRcData(name);
    if (!bytes) {
        LogError(std::string("MorrigalModule bitmap missing: ") + name);
        // A missing bitmap is logged and left empty, so construction still completes.
        return bitmap;
    }
    bitmap.bmp.assign(bytes->begin(), bytes->end());
    bitmap.hex = HexOf(bitmap.bmp);
    return bitmap;
}

fs::path MorrigalModule::ModuleFile() const {
    Dl_info info{};
    // If dladdr fails the path is empty; if canonicalizing fails the raw loaded name is returned.
    if (::dladdr(reinterpret_cast<const void*>(&HexOf), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    fs::path file = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path(info.dli_fname) : file;
}

fs::path MorrigalModule::HostFolder() const {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // If the executable link cannot be read, the current working folder stands in.
    return ec ? fs::current_path() : self.parent_path();
}

fs::path MorrigalModule::DataFolder() const { return HostFolder() / "MRGData"; }

EngineSwitches MorrigalModule::Switches() const {
    EngineSwitches s{};
    const uint8_t bits = switches_.load();
    // Switch i is bit i of the byte, so bits 0b101 turn on switches 0 and 2.
    for (int i = 0; i < kSearchEngineCount; ++i) s[i] = (bits >> i) & 1;
    return s;
}

void MorrigalModule::SetSwitches(const EngineSwitches& switches) {
    uint8_t bits = 0;
    for (int i = 0; i < kSearchEngineCount; ++i) bits |= static_cast<uint8_t>(switches[i] ? 1 << i : 0);
    switches_.store(bits);
}

bool MorrigalModule::DatabasePresent() const {
    std::error_code ec;
    // A pending download counts as absent even when index.dat exists.
    return !databasePending.load() && fs::exists(DataFolder() / "domains" / "index.dat", ec);
}

fs::path MorrigalModule::DownloadFile(const std::string& downloadAddress) const {
    return HostFolder() / "update" / downloadAddress.substr(downloadAddress.rfind('/') + 1);
}

bool MorrigalModule::EnsureEngine() {
    // The lock spans creation, so concurrent first callers make one engine. On failure both
    // pointers are reset, so the next call tries again.
    std::lock_guard hold(lock_);
    if (checker_) return true;
    try {
        config_ = std::make_unique<MSharedConfigC>();
        config_->Refresh();
        checker_ = std::make_unique<MDomainCheckerC>(config_.get(), nullptr);
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("MorrigalModule.EnsureEngine error ") + e.what());
        checker_.reset();
        config_.reset();
        return false;
    }
}

bool MorrigalModule::LoadData() {
    if (!EnsureEngine()) return false;
    DataCheckSetup check;
    check.dataFolder = DataFolder();
    check.resources = resources_.get();
    // The data check runs without lock_; only the checker's Init below is serialized with Check
    // and DatabaseVersion.
    if (!MRGDataCheck(check)) {
        LogError("TDataLoaderThread.Execute MRGDataCheck error");
        return false;
    }
    std::lock_guard hold(lock_);
    if (!checker_->Init(WiredCheckerSetup(DataFolder(), UserPart(), resources_.get()))) {
        LogError("TDataLoaderThread.Execute domainChecker.Init error");
        return false;
    }
    return true;
}

std::optional<MDomainDataC> MorrigalModule::Check(const std::string& url, const std::string& pageText) const {
    std::lock_guard hold(lock_);
    if (!checker_) return std::nullopt;
    // The colour output is discarded; callers get only the domain data, copied out while the lock
    // is held.
    uint8_t colour = 0;
    std::unique_ptr<MDomainDataC> result;
    if (!checker_->CheckDomain(url, pageText, colour, nullptr, result) || !result) return std::nullopt;
    return *result;
}

MSharedConfigC* MorrigalModule::Config() const {
    std::lock_guard hold(lock_);
    return config_.get();
}

std::string MorrigalModule::DatabaseVersion() const {
    std::lock_guard hold(lock_);
    if (!checker_) return {};
    auto database = checker_->Database();
    // A checker without a database yields an empty version.
    return database ? database->GetActVersion() : std::string();
}

}  // namespace mrg
