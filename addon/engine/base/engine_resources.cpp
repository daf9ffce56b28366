/*
 * Looks a name up first among the caller's added resources, so an added "PSEUDO_TLDS" overrides
 * the compiled-in list. Remove hides the compiled-in list for good.
 */
#include "addon/engine/base/engine_resources.h"

namespace mrg {

BuiltInResources::BuiltInResources() = default;

std::optional<std::string> BuiltInResources::FindRcData(std::string_view name) const {
    auto it = extra_.find(name);
    if (it != extra_.end()) return it->second;
    if (name == "PSEUDO_TLDS" && !pseudoTldsRemoved_) return std::string(BuiltInPseudoTlds());
    return std::nullopt;
}

void BuiltInResources::Remove(std::string_view name) {
    auto it = extra_.find(name);
    if (it != extra_.end()) extra_.erase(it);
    if (name == "PSEUDO_TLDS") pseudoTldsRemoved_ = true;
}

}  // namespace mrg
