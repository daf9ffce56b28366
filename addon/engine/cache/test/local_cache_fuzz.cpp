// The answer cache reader on arbitrary input. The first byte picks the cache; with its top
// bit set the rest is written through the value-stream codec first (so the fuzzer reaches
// the entry parsers), else the rest is the cache file itself.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "addon/engine/cache/cache_entries.h"
#include "addon/engine/codec/crypt_stream.h"

namespace {

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        auto f = std::filesystem::temp_directory_path() / ("mrg_cache_fuzz." + std::to_string(getpid()));
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t mode = data[0];
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* prefix = (mode & 3) == 0 ? "g_" : (mode & 3) == 1 ? "p_" : "w_";
    std::filesystem::path file = Folder() / (std::string(prefix) + "fuzz.dat");
    if (mode & 0x80) {
        mrg::TCryptFileWriter w;
        if (!w.Open(file) || !w.Write(body.data(), body.size()) || !w.Close()) return 0;
    } else {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << body;
    }
    mrg::TManualClock clock(0.0);  // every stored expiry counts as live
    switch (mode & 3) {
        case 0: { mrg::MGoogleCacheC c(Folder(), "fuzz", clock); c.Get("http://x"); break; }
        case 1: { mrg::MPhisTankCacheC c(Folder(), "fuzz", clock); c.Get("http://x"); break; }
        default: { mrg::MWhoIsCacheC c(Folder(), "fuzz", clock); c.Get("x"); break; }
    }
    return 0;
}
