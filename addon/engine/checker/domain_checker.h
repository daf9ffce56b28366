// MDomainCheckerC: turns a URL into a rating (colour, categories, the user's own settings)
// from in-memory stores only: the domain database, the page classifier, the user's own
// settings and the caches of the online answers. No network traffic happens here.
//
// The classifier, the user's settings and the answer caches are reached through the
// interfaces below, so the checker does not depend on how they are built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "addon/engine/domain/domain_data.h"

namespace mrg {

class IConfigSource;
class IResourceSource;
class MDomainDatabaseC;
class MUrlEvaluatorC;

// The page classifier ("wfilter.dat"): a score in [0, 1]; above 0.6 is pornography.
class IPageClassifier {
public:
    virtual ~IPageClassifier() = default;
    virtual double Score(std::string_view pageText) const = 0;
};

// The user's own settings for a domain key.
struct UserDomainSettings {
    uint32_t categories = 0;
    bool neverWarn = false;
    bool goThere = true;
    bool goByUser = false;
    bool colorByUser = false;
};
class IUserSettingsStore {
public:
    virtual ~IUserSettingsStore() = default;
    virtual std::optional<UserDomainSettings> Lookup(std::string_view domainKey) const = 0;
};

// The caches of the Google and PhishTank answers, looked up by full URL.
struct PhishTankAnswer {
    bool inDatabase = false;
    bool valid = false;
    std::string url;
    std::string id;
};
class IReputationCaches {
public:
    virtual ~IReputationCaches() = default;
    virtual bool HasGoogleCache() const = 0;
    // The flags of the cached answer for the URL; nothing when the cache has no entry.
    virtual std::optional<uint16_t> GoogleFlags(std::string_view url) const = 0;
    virtual std::optional<PhishTankAnswer> PhishTank(std::string_view url) const = 0;
};

// What Init needs: where the data is, and how to load the stores that others build.
struct CheckerSetup {
    std::filesystem::path dataFolder;  // the "MRGData" folder
    std::string userPart;              // names the user's files
    const IResourceSource* resources = nullptr;  // "PSEUDO_TLDS"; not owned
    // Loads "wfilter.dat"; nullptr result = load failed. Unset: page texts are not scored.
    std::function<std::unique_ptr<IPageClassifier>(const std::filesystem::path& file)> loadClassifier;
    // Loads the user's settings; nullptr result = load failed. Unset: no user settings.
    std::function<std::unique_ptr<IUserSettingsStore>(const std::filesystem::path& dataFolder,
                                                      const std::string& userPart)>
        loadUserSettings;
};

class MDomainCheckerC {
public:
    // config: USE_GOOGLE and USE_PHISHTANK; caches: the answer caches. Neither is owned;
    // both may be null (no online answers are then consulted).
    explicit MDomainCheckerC(IConfigSource* config = nullptr, IReputationCaches* caches = nullptr);
    ~MDomainCheckerC();

    // Loads the evaluator, the domain database (index-only), the classifier and the user's
    // settings, in that order, and makes them current. Checks fail while it runs.
    bool Init(const CheckerSetup& setup);
    bool Ready() const;

    // false (and no result) when not ready, for schemes other than HTTP and HTTPS, and on
    // internal errors (a result may then exist and belongs to the caller).
    bool CheckDomain(std::string_view url, std::string_view pageText, uint8_t& colour, uint8_t* neverWarn,
                     std::unique_ptr<MDomainDataC>& result) const;

    std::string ExtractDomain(std::string_view url) const;

    // The current database, and a swap for the indexer. A check holds its own reference
    // to the stores it uses, so an old database lives until the last check on it ends.
    std::shared_ptr<const MDomainDatabaseC> Database() const;
    std::shared_ptr<const MDomainDatabaseC> SwapDatabase(std::shared_ptr<const MDomainDatabaseC> database);

private:
    struct Stores {
        std::shared_ptr<const MUrlEvaluatorC> evaluator;  // null when PSEUDO_TLDS is missing
        bool evaluatorLoaded = false;
        std::shared_ptr<const MDomainDatabaseC> database;
        std::shared_ptr<const IPageClassifier> classifier;
        std::shared_ptr<const IUserSettingsStore> userSettings;
    };
    std::shared_ptr<const Stores> Current() const;
    bool Check(const Stores& stores, std::string_view url, std::string_view pageText, MDomainDataC& r) const;

    IConfigSource* config_;
    IReputationCaches* caches_;
    mutable std::mutex storesLock_;  // guards stores_ and ready_
    std::shared_ptr<const Stores> stores_;
    bool ready_ = false;
};

// True for URLs whose scheme is HTTP or HTTPS.
bool IsHttpUrl(std::string_view url);

}  // namespace mrg
