// Arbitrary list text: the reader either rejects a line or yields ascending unique keys, one
// for each distinct path and each folder of the paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/nvdefgen/def_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto result = nvdefgen::ReadDefList(text, [](std::string_view p) { return std::string(p); });
        for (size_t i = 1; i < result.keys.size(); ++i) {
            if (!(result.keys[i - 1] < result.keys[i])) std::abort();
        }
        // Every key is a path's (less the repeated ones) or a folder of the paths.
        if (result.keys.size() + static_cast<size_t>(result.duplicates) !=
            static_cast<size_t>(result.paths) + static_cast<size_t>(result.folders)) {
            std::abort();
        }
    } catch (const nvdefgen::ListError&) {
    }
    return 0;
}
