// The CONFIG text comes from a plug-in's resource: any bytes must parse, and what parses must
// survive formatting and parsing again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/toolbar/config_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto lines = win::ParseConfigText(text);
    for (const auto& l : lines) {
        if (l.key.empty() || l.key.size() > win::kMaxConfigKey || l.value.size() > win::kMaxConfigValue) std::abort();
    }
    auto again = win::ParseConfigText(win::FormatConfigText(lines));
    if (again.size() != lines.size()) std::abort();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (again[i].key != lines[i].key || again[i].value != lines[i].value) std::abort();
    }
    return 0;
}
