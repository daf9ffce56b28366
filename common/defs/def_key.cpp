/*
 * Builds a key by lower-casing the normalized text once, then hashing that text forwards and
 * backwards.
 */
#include "common/defs/def_key.h"

#include <string>

#include "common/defs/hash32.h"

namespace nv {

DefKey KeyOfNormalized(std::string_view normalizedText) {
    const std::string k = AnsiLowerCase(normalizedText);
    return DefKey{Hash32(k), Hash32Rev(k)};
}

}  // namespace nv
