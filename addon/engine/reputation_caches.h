// The domain checker's view of the Google and PhishTank caches: lookups by full URL with no
// expiry test (an expired entry counts until something removes it).
#pragma once

#include "addon/engine/cache_entries.h"
#include "addon/engine/domain_checker.h"

namespace mrg {

class MReputationCachesViewC final : public IReputationCaches {
public:
    // Not owned; either may be null.
    MReputationCachesViewC(MGoogleCacheC* google, MPhisTankCacheC* phishTank) : google_(google), phishTank_(phishTank) {}
    bool HasGoogleCache() const override { return google_ != nullptr; }
    std::optional<uint16_t> GoogleFlags(std::string_view url) const override;
    std::optional<PhishTankAnswer> PhishTank(std::string_view url) const override;

private:
    MGoogleCacheC* google_;
    MPhisTankCacheC* phishTank_;
};

}  // namespace mrg
