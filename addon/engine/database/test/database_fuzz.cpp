// Feeds arbitrary bytes to the domain database's two readers: the first byte chooses
// "index.dat" (0), a data file's decoded XML text (1), or a raw encoded data file (2);
// then the database loads and looks a few names up.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/database/domain_database.h"

namespace fs = std::filesystem;

namespace {
char g_folder[] = "/tmp/mrg_database_fuzz.XXXXXX";  // made once, removed at exit

fs::path Folder() {
    static bool made = [] {
        if (!::mkdtemp(g_folder)) std::abort();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(g_folder, ec);
        });
        return true;
    }();
    (void)made;
    return fs::path(g_folder);
}

void Write(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const fs::path folder = Folder();
    std::error_code ec;
    for (const char* name : {"index.dat", "domains_000.dat", "domains_001.dat"}) fs::remove(folder / name, ec);
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A valid first data file, so that an index that is refused is rebuilt from it.
    const char kBase[] = "<domains d_build=\"20240101\"><domainInfo id=\"0\" name=\"a.com\"><categories type=\"1\"/></domainInfo></domains>";
    switch (data[0] % 3) {
        case 0:
            mrg::EncodeEngineFile(folder / "domains_000.dat", kBase);
            Write(folder / "index.dat", body);
            break;
        case 1:
            mrg::EncodeEngineFile(folder / "domains_000.dat", body);
            break;
        default:
            Write(folder / "domains_000.dat", body);
            break;
    }
    for (auto mode : {mrg::MDomainDatabaseC::Mode::IndexOnly, mrg::MDomainDatabaseC::Mode::Full}) {
        mrg::MDomainDatabaseC db(folder, mode);
        if (db.Load(false)) {
            (void)db.Categories(db.Find("a.com"));
            (void)db.Find("b.com");
            (void)db.GetActVersion();
        }
    }
    return 0;
}
