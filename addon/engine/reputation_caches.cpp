#include "addon/engine/reputation_caches.h"

#include <cctype>

namespace mrg {
namespace {
// IndexOf and Entry take the lock one after the other: an entry removed in between shifts
// the indexes, so the entry found must still carry the key asked for.
bool SameKey(std::string_view a, std::string_view b) {
    const std::string x = CacheKey(a), y = CacheKey(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(x[i])) != std::tolower(static_cast<unsigned char>(y[i]))) return false;
    }
    return true;
}
}  // namespace

std::optional<uint16_t> MReputationCachesViewC::GoogleFlags(std::string_view url) const {
    if (google_ == nullptr) return std::nullopt;
    const int index = google_->IndexOf(url);
    if (index < 0) return std::nullopt;
    auto entry = std::dynamic_pointer_cast<const MGoogleC>(google_->Entry(index));
    if (!entry || !SameKey(entry->key, url)) return std::nullopt;
    return entry->flags;
}

std::optional<PhishTankAnswer> MReputationCachesViewC::PhishTank(std::string_view url) const {
    if (phishTank_ == nullptr) return std::nullopt;
    const int index = phishTank_->IndexOf(url);
    if (index < 0) return std::nullopt;
    auto entry = std::dynamic_pointer_cast<const MPhishTankC>(phishTank_->Entry(index));
    if (!entry || !SameKey(entry->key, url)) return std::nullopt;
    return PhishTankAnswer{entry->inDatabase, entry->valid, entry->key, entry->phishId};
}

}  // namespace mrg
