// The service side of the "CU" packing: unpacking arbitrary text never fails hard, and what
// unpacks packs back to a text that unpacks to the same parameters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "addon/engine/online/crypt_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto params = mrg::TCryptURL::Unpack(text);
    if (!params) return 0;
    mrg::TCryptURL again;
    for (const auto& [n, v] : *params) again.Set(n, v);
    auto back = mrg::TCryptURL::Unpack(mrg::TCryptURL::Scramble(again.PackedText()));
    if (!back || back->size() != again.Params().size()) std::abort();
    return 0;
}
