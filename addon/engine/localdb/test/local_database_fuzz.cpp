// The user settings reader on arbitrary input: with the first byte odd the rest is XML text
// that is encoded first (so the fuzzer reaches the XML and attribute handling), else the
// rest is the settings file itself. A loaded list is changed, saved and loaded again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/localdb/local_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path folder = [] {
        auto f = std::filesystem::temp_directory_path() / ("mrg_localdb_fuzz." + std::to_string(getpid()));
        std::filesystem::create_directories(f);
        return f;
    }();
    if (size == 0) return 0;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    mrg::TLocalDatabase db(folder, "fuzz");
    try {
        if (data[0] & 1) {
            mrg::EncodeEngineFile(db.FileName(), body);
        } else {
            std::ofstream out(db.FileName(), std::ios::binary | std::ios::trunc);
            out << body;
        }
    } catch (const std::exception&) {
        return 0;
    }
    if (db.Load()) {
        db.SetDomainInfo("FUZZ.EXAMPLE", 16, true, true, false, 3, true, true);
        if (db.Save()) {
            mrg::TLocalDatabase again(folder, "fuzz");
            again.Load();
        }
    }
    return 0;
}
