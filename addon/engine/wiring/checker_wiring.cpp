/*
 * Adapts the engine's own stores to the checker's interfaces. A classifier wraps a loaded
 * TWebFilter. A settings store owns a loaded TLocalDatabase and copies each found entry into
 * UserDomainSettings. The cache adapter looks up an entry by URL under that cache's lock and casts
 * it to the Google or PhishTank entry type. Both loaders return null when Load fails, and
 * WiredCheckerSetup hands them to the checker for use during its Init.
 */
#include "addon/engine/wiring/checker_wiring.h"

#include "addon/engine/base/engine_log.h"
#include "addon/engine/cache/cache_entries.h"
#include "addon/engine/classifier/web_filter.h"
#include "addon/engine/localdb/local_database.h"

namespace mrg {
namespace {

class WebFilterClassifier final : public IPageClassifier {
public:
    bool Load(const std::filesystem::path& file) { return filter_.Load(file); }
    // TWebFilter is read-only after Load, so any number of checks may score at once.
    double Score(std::string_view text) const override { return filter_.Check(text); }

private:
    TWebFilter filter_;
};

class LocalDatabaseSettings final : public IUserSettingsStore {
public:
    explicit LocalDatabaseSettings(std::unique_ptr<TLocalDatabase> db) : db_(std::move(db)) {}
    std::optional<UserDomainSettings> Lookup(std::string_view domainKey) const override {
        auto info = db_->Lookup(domainKey);  // takes the store's own lock
        if (!info) return std::nullopt;
        UserDomainSettings s;
        // The store's categories are narrowed to the 32-bit mask the checker's settings use.
        s.categories = static_cast<uint32_t>(info->categories);
        s.neverWarn = info->neverWarn;
        s.goThere = info->goThere;
        s.goByUser = info->goByUser;
        s.colorByUser = info->colorByUser;
        return s;
    }

private:
    std::unique_ptr<TLocalDatabase> db_;
};

// The cache's entry for the URL, found and read under one hold of the cache's lock so that
// the index cannot move between the two steps.
std::shared_ptr<const MLocalCacheObjectC> CachedEntry(MLocalCacheC& cache, std::string_view url) {
    // The wait is bounded by kLockSteps; if it runs out, the failure is logged and reported as no
    // entry, so the check goes on without a cache answer.
    TCriticWrite hold(cache.Lock(), MLocalCacheC::kLockSteps);
    if (!hold.Locked()) {
        LogError("AnswerCaches lock wait failed " + cache.Lock().Label());
        return nullptr;
    }
    int index = cache.IndexOf(url);
    // A negative index means the URL is not cached.
    return index < 0 ? nullptr : cache.Entry(index);
}

}  // namespace

std::unique_ptr<IPageClassifier> LoadWebFilterClassifier(const std::filesystem::path& file) {
    auto c = std::make_unique<WebFilterClassifier>();
    // A file that fails to load gives null, never a half-loaded classifier.
    if (!c->Load(file)) return nullptr;
    return c;
}

std::unique_ptr<IUserSettingsStore> LoadUserSettingsStore(const std::filesystem::path& dataFolder,
                                                          const std::string& userPart) {
    auto db = std::make_unique<TLocalDatabase>(dataFolder, userPart);
    if (!db->Load()) return nullptr;
    return std::make_unique<LocalDatabaseSettings>(std::move(db));
}

std::optional<uint16_t> AnswerCachesAdapter::GoogleFlags(std::string_view url) const {
    if (!google_) return std::nullopt;
    // If the cached entry is of another type, the cast gives null and the URL counts as having no
    // answer.
    auto entry = std::dynamic_pointer_cast<const MGoogleC>(CachedEntry(*google_, url));
    if (!entry) return std::nullopt;
    return entry->flags;
}

std::optional<PhishTankAnswer> AnswerCachesAdapter::PhishTank(std::string_view url) const {
    if (!phishTank_) return std::nullopt;
    auto entry = std::dynamic_pointer_cast<const MPhishTankC>(CachedEntry(*phishTank_, url));
    if (!entry) return std::nullopt;
    PhishTankAnswer a;
    a.inDatabase = entry->inDatabase;
    a.valid = entry->valid;
    // The answer's url is the key the entry was stored under.
    a.url = entry->key;
    a.id = entry->phishId;
    return a;
}

CheckerSetup WiredCheckerSetup(const std::filesystem::path& dataFolder, const std::string& userPart,
                               const IResourceSource* resources) {
    CheckerSetup s;
    s.dataFolder = dataFolder;
    s.userPart = userPart;
    s.resources = resources;
    s.loadClassifier = LoadWebFilterClassifier;
    s.loadUserSettings = LoadUserSettingsStore;
    return s;
}

}  // namespace mrg
