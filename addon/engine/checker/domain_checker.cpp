#include "addon/engine/checker/domain_checker.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "addon/engine/base/engine_config.h"
#include "addon/engine/base/engine_log.h"
#include "addon/engine/database/domain_database.h"
#include "addon/engine/domain/categories.h"
#include "addon/engine/domain/url_evaluator.h"

namespace mrg {
namespace {

bool ConfigOn(IConfigSource* config, std::string_view key) {
    bool on = true;  // both sources are on by default
    // A key that cannot be read leaves the source on; on is set again because the failed read may
    // have written to it.
    if (config && !config->GetCfgBool(key, -1, on)) on = true;
    return on;
}

}  // namespace

bool IsHttpUrl(std::string_view url) {
    size_t colon = url.find(':');
    // A URL with no colon, such as "safe.com", or with an empty scheme is rejected before the
    // scheme is parsed.
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        // Only letters, digits, '+', '-' and '.' may come before the first colon. ASCII capitals
        // are folded by adding 32, so "HTTPS" matches "https".
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-' || c == '.';
        if (!ok) return false;
        scheme += static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    }
    return scheme == "http" || scheme == "https";
}

MDomainCheckerC::MDomainCheckerC(IConfigSource* config, IReputationCaches* caches)
    : config_(config), caches_(caches) {}

MDomainCheckerC::~MDomainCheckerC() = default;

std::shared_ptr<const MDomainCheckerC::Stores> MDomainCheckerC::Current() const {
    std::lock_guard<std::mutex> hold(storesLock_);
    // Returns null while Init runs or after it failed, even though an older bundle may still sit
    // in stores_.
    return ready_ ? stores_ : nullptr;
}

bool MDomainCheckerC::Ready() const { return Current() != nullptr; }

bool MDomainCheckerC::Init(const CheckerSetup& setup) {
    {
        std::lock_guard<std::mutex> hold(storesLock_);
        // Clearing ready_ first makes checks fail for the whole reload. stores_ is replaced only
        // at the end, so a failing Init leaves it as it was.
        ready_ = false;
    }
    try {
        auto stores = std::make_shared<Stores>();
        auto evaluator = std::make_shared<MUrlEvaluatorC>();
        if (!setup.resources || !evaluator->LoadFromResource(*setup.resources)) {
            // Without the list the evaluator still applies the generic rules.
            LogWarning("MDomainCheckerC.Init urlEval.LoadFromResource failed");
        }
        stores->evaluator = evaluator;
        // evaluatorLoaded is set even when the pseudo-TLD list failed to load, so the evaluator
        // rather than the fallback extraction is used in that case too.
        stores->evaluatorLoaded = true;

        auto database = std::make_shared<MDomainDatabaseC>(setup.dataFolder / "domains",
                                                           MDomainDatabaseC::Mode::IndexOnly);
        if (!database->Load(false)) {
            LogError("MDomainCheckerC.Init domainDatabase.Load failed");
            return false;
        }
        stores->database = database;

        if (setup.loadClassifier) {
            // The loader's unique_ptr converts into the shared_ptr. A null result ends Init with
            // ready_ still false.
            std::shared_ptr<const IPageClassifier> classifier = setup.loadClassifier(setup.dataFolder / "wfilter.dat");
            if (!classifier) {
                LogError("MDomainCheckerC.Init webFilter.Load failed");
                return false;
            }
            stores->classifier = classifier;
        } else {
            LogWarning("MDomainCheckerC.Init no page classifier: page texts are not scored");
        }

        if (setup.loadUserSettings) {
            std::shared_ptr<const IUserSettingsStore> user = setup.loadUserSettings(setup.dataFolder, setup.userPart);
            if (!user) {
                LogError("MDomainCheckerC.Init localDatabase.Load failed");
                return false;
            }
            stores->userSettings = user;
        } else {
            LogWarning("MDomainCheckerC.Init no user settings store");
        }

        // All stores are published together under the lock, so a check sees either the whole old
        // bundle or the whole new one.
        std::lock_guard<std::mutex> hold(storesLock_);
        stores_ = std::move(stores);
        ready_ = true;
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("MDomainCheckerC.Init error ") + e.what());
        return false;
    }
}

std::string MDomainCheckerC::ExtractDomain(std::string_view url) const {
    std::shared_ptr<const Stores> stores;
    {
        std::lock_guard<std::mutex> hold(storesLock_);
        // ready_ is not consulted, so extraction keeps using the last bundle during a reload.
        // Before any bundle exists it falls back to a rule that drops www and upper-cases the host
        // but keeps the port ("SAFE.COM:8080").
        stores = stores_;
    }
    if (stores && stores->evaluatorLoaded) return stores->evaluator->ExtractDomain(url);
    return ExtractDomainWithoutEvaluator(url);
}

std::shared_ptr<const MDomainDatabaseC> MDomainCheckerC::Database() const {
    std::lock_guard<std::mutex> hold(storesLock_);
    return stores_ ? stores_->database : nullptr;
}

std::shared_ptr<const MDomainDatabaseC> MDomainCheckerC::SwapDatabase(std::shared_ptr<const MDomainDatabaseC> database) {
    std::lock_guard<std::mutex> hold(storesLock_);
    // Before the first successful Init there is nothing to swap into, and the passed database is
    // handed straight back.
    if (!stores_) return database;
    // The current bundle is copied and the copy gets the new database; the previous database comes
    // back through the swap. Checks that hold the old bundle keep the old database alive.
    auto next = std::make_shared<Stores>(*stores_);
    std::swap(next->database, database);
    stores_ = std::move(next);
    return database;
}

bool MDomainCheckerC::CheckDomain(std::string_view url, std::string_view pageText, uint8_t& colour,
                                  uint8_t* neverWarn, std::unique_ptr<MDomainDataC>& result) const {
    // Lines with built texts (and the clock readings for the time line) only when logging.
    const bool logging = LogEnabled();
    std::chrono::steady_clock::time_point start;
    if (logging) {
        start = std::chrono::steady_clock::now();
        LogInfo("MDomainCheckerC.CheckDomain iUrl=" + std::string(url) + " Begin");
    }
    // One snapshot serves the whole check, so a concurrent Init or SwapDatabase does not change
    // the stores used below.
    std::shared_ptr<const Stores> stores = Current();
    if (!stores) {
        LogWarning("MDomainCheckerC.CheckDomain Database not inited !");
        return false;
    }
    if (!IsHttpUrl(url)) {
        LogWarning("MDomainCheckerC.CheckDomain Unsupported protocol (HTTP & HTTPS Only)");
        return false;
    }
    try {
        // result is created before rating, so when an exception escapes Check the caller keeps a
        // partly filled result. colour and neverWarn are written only on success.
        result = std::make_unique<MDomainDataC>();
        if (!Check(*stores, url, pageText, *result)) return false;
        colour = result->colour;
        if (neverWarn) *neverWarn = result->neverWarn ? 1 : 0;
        LogInfo("MDomainCheckerC.CheckDomain End");
        if (logging) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            LogInfo("CheckDomain ticks: " + std::to_string(ms.count()) + " " + std::string(url));
        }
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("MDomainCheckerC.CheckDomain error ") + e.what());
        return false;
    }
}

bool MDomainCheckerC::Check(const Stores& stores, std::string_view url, std::string_view pageText,
                            MDomainDataC& r) const {
    r.domain = stores.evaluatorLoaded ? stores.evaluator->ExtractDomain(url) : ExtractDomainWithoutEvaluator(url);
    r.url = std::string(url);

    const MDomainDatabaseC& db = *stores.database;
    int32_t record = db.Find(r.domain);
    if (record < 0) record = db.Find("WWW.", r.domain);
    uint32_t categories = ctUnknown;
    if (record < 0) {
        LogInfo("MDomainCheckerC.CheckDomain Domain not found in domainDatabase");
        // Only unknown domains with non-empty page text are scored. The threshold is strict: a
        // score of 0.6 stays ctUnknown, while 0.61 becomes ctPorn.
        if (!pageText.empty() && stores.classifier) {
            double score = stores.classifier->Score(pageText);
            if (LogEnabled()) {
                char text[64];
                std::snprintf(text, sizeof text, "%.2f", score);
                LogInfo(std::string("MDomainCheckerC.CheckDomain webFilter score=") + text);
            }
            if (score > 0.6) {
                categories = ctPorn;
                LogInfo("MDomainCheckerC.CheckDomain cats=ctPorn");
            }
        }
    } else {
        categories = db.Categories(record);
        if (LogEnabled()) LogInfo("MDomainCheckerC.CheckDomain Found in database cats=" + CategoryNames(categories));
    }

    if (stores.userSettings) {
        if (auto user = stores.userSettings->Lookup(r.domain)) {
            // The user's categories replace the database or classifier result entirely. goThere is
            // copied only when goByUser is set; otherwise MDomainDataC's own value stays.
            categories = user->categories;
            r.neverWarn = user->neverWarn;
            r.inUserSettings = true;
            if (user->goByUser) r.goThere = user->goThere;
            r.goByUser = user->goByUser;
            r.colorByUser = user->colorByUser;
            if (LogEnabled())
                LogInfo("MDomainCheckerC.CheckDomain Found in localDatabase set cats=" + CategoryNames(categories));
        }
    }

    r.categories = categories;
    // The colour comes from the final mask, before any online answer can raise it to Red.
    r.colour = ColourOfMask(categories);

    // Online answers are consulted only for domains that are not already Red and not in the user's
    // settings. Both config keys are read on every check, so a change applies to the next check.
    if (caches_ && r.colour != kRed && !r.inUserSettings) {
        const bool useGoogle = ConfigOn(config_, "USE_GOOGLE");
        const bool usePhishTank = ConfigOn(config_, "USE_PHISHTANK");
        bool googleEntry = false;
        if (useGoogle && caches_->HasGoogleCache()) {
            if (auto flags = caches_->GoogleFlags(url)) {
                // Any Google entry, even one with zero flags, ends the step and keeps PhishTank
                // from being asked.
                googleEntry = true;
                if (*flags != 0) {
                    r.colour = kRed;
                    r.googleFlags = *flags;
                    r.ApplyGoogleFlags();
                    r.source = MDomainDataC::kSourceGoogle;
                }
            }
        }
        if (!googleEntry && usePhishTank) {
            // A PhishTank answer counts only when it is both in the database and valid.
            if (auto answer = caches_->PhishTank(url); answer && answer->inDatabase && answer->valid) {
                r.colour = kRed;
                r.phishTankHit = true;
                r.phishUrl = answer->url;
                r.phishId = answer->id;
                r.ApplyPhishTank();
                r.source = MDomainDataC::kSourcePhishTank;
            }
        }
    }
    return true;
}

}  // namespace mrg
