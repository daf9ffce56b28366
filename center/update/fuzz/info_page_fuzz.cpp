// The information page as any server could send it: the files it names and their names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "center/update/first_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    for (const std::string& address : nv::InfoPageFiles(page, "en")) {
        if (auto name = nv::InfoFileName(address)) {
            if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) __builtin_trap();
        }
    }
    return 0;
}
