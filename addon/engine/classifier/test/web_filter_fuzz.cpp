// Feeds arbitrary bytes to the classifier file reader and, when they load, scores a text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "addon/engine/classifier/web_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mrg::TWebFilter filter;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (filter.LoadFromBytes(bytes, "fuzz")) {
        // The file's own bytes make a text with arbitrary words and separators.
        double s = filter.Check(bytes);
        if (!(s >= 0.0 && s <= 1.0)) __builtin_trap();
    }
    return 0;
}
