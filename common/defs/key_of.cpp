// The parts of the definitions that need the machine's well-known folders.
#include "common/defs/def_key.h"
#include "common/defs/safe_list.h"
#include "common/sys/system_paths.h"

namespace nv {

DefKey KeyOf(std::string_view path) { return KeyOfNormalized(NormalizePath(path)); }

int TSafeList::IndexOf(std::string_view path) const {
    if (!DataLoaded()) return -1;
    return IndexOf(KeyOf(path));
}

}  // namespace nv
