// GUID texts come from the registry: parse, and what parses must format back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/com/com_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto g = win::ParseGuid(text)) {
        auto again = win::ParseGuid(win::GuidToString(*g));
        if (!again || !(*again == *g)) std::abort();
    }
    return 0;
}
