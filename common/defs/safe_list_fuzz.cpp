// Feeds arbitrary bytes to the definition file reader: it must never read out of bounds,
// never size arrays beyond the input, and whatever it loads must answer its own keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/defs/safe_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    nv::TSafeList header;
    const bool headerLoaded = header.LoadFromBytes(bytes, false);

    nv::TSafeList list;
    const bool loaded = list.LoadFromBytes(bytes, true);
    if (loaded != headerLoaded) std::abort();
    if (!loaded) return 0;
    if (static_cast<size_t>(list.Count()) > size / 8) std::abort();
    if (!list.Sorted()) std::abort();
    for (int i = 0; i < list.Count() && i < 256; ++i) {
        const int found = list.IndexOf(list.Key(i));
        if (found < 0 || !(list.Key(found) == list.Key(i))) std::abort();
    }
    list.IndexOfNormalized("%SYSDIR%\\kernel32.dll");
    return 0;
}
