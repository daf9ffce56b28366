// Fuzz target for the resource reader: ELF headers, section headers, the resource table and
// the version information are all outside input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/resource/elf_resources.h"
#include "platform/resource/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    win::MemorySource source(data, size);
    std::vector<win::ResourceEntry> entries;
    std::string error;
    if (!win::ReadElfResources(source, entries, error)) return 0;
    for (const auto& entry : entries) {
        // Every entry the reader accepts must lie inside the input.
        if (entry.offset > size || entry.size > size - entry.offset) __builtin_trap();
        if (entry.type == win::ResourceId(win::RT_VERSION)) {
            std::string text(reinterpret_cast<const char*>(data + entry.offset), entry.size);
            win::VersionInfo info;
            if (win::ParseVersionInfo(text, info, error)) {
                std::string again = win::FormatVersionInfo(info);
                win::VersionInfo reparsed;
                // What we write we must read back.
                if (!win::ParseVersionInfo(again, reparsed, error)) __builtin_trap();
            }
        }
    }
    return 0;
}
