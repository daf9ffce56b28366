// The domain checker wired to the engine's own stores: the page classifier (TWebFilter) for
// page texts, the user's own settings (TLocalDatabase) and the Google and PhishTank answer
// caches. Each adapter keeps its store's own locking; the checker sees only the interfaces.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "addon/engine/checker/domain_checker.h"

namespace mrg {

class IResourceSource;
class MGoogleCacheC;
class MPhisTankCacheC;
class TLocalDatabase;

// "wfilter.dat" through TWebFilter; nullptr when the file cannot be loaded.
std::unique_ptr<IPageClassifier> LoadWebFilterClassifier(const std::filesystem::path& file);

// "ud_<user>.dat" through TLocalDatabase; nullptr when the file is damaged (a missing file is
// an empty store).
std::unique_ptr<IUserSettingsStore> LoadUserSettingsStore(const std::filesystem::path& dataFolder,
                                                          const std::string& userPart);

// The answer caches as the checker reads them: by full URL, expired entries included, each
// lookup under the cache's own lock. Caches are not owned; either may be null.
class AnswerCachesAdapter final : public IReputationCaches {
public:
    AnswerCachesAdapter(MGoogleCacheC* google, MPhisTankCacheC* phishTank) : google_(google), phishTank_(phishTank) {}
    bool HasGoogleCache() const override { return google_ != nullptr; }
    std::optional<uint16_t> GoogleFlags(std::string_view url) const override;
    std::optional<PhishTankAnswer> PhishTank(std::string_view url) const override;

private:
    MGoogleCacheC* google_;
    MPhisTankCacheC* phishTank_;
};

// A CheckerSetup whose loaders are the two above.
CheckerSetup WiredCheckerSetup(const std::filesystem::path& dataFolder, const std::string& userPart,
                               const IResourceSource* resources);

}  // namespace mrg
