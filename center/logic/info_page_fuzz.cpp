// The path of a "res:" address as a page in the information pane may write it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "center/logic/info_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto target = nv::ParseResPath(text)) {
        if (target->resource.empty() || !target->module.is_absolute()) __builtin_trap();
    }
    nv::LastPathPart(text);
    nv::JudgeNavigation(true, true, text);
    return 0;
}
