/*
 * Writes the two INI texts to a ".files" staging folder beside the pack and builds a cabinet from
 * them under a ".tmp" name. The cabinet is then renamed onto the final name and the staging folder
 * is removed.
 */
#include "common/translator/language_pack.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include "common/archive/bk_cab_writer.h"

namespace nv {
namespace {

void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checking after the write catches a file that failed to open as well as a write that failed.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

void WriteLanguagePack(const std::filesystem::path& cab, std::string_view infoIni, std::string_view languageIni) {
    namespace fs = std::filesystem;
    // An empty parent path means the current folder, which needs no creating.
    if (cab.has_parent_path()) fs::create_directories(cab.parent_path());
    const fs::path staging = cab.parent_path() / (cab.filename().string() + ".files");
    fs::create_directories(staging);
    WriteFile(staging / "info.ini", infoIni);
    WriteFile(staging / "language.ini", languageIni);
    fs::path temp = cab;
    temp += ".tmp";
    {
        TBKCabWriter writer;
        writer.Create(temp.string());
        writer.AddFile((staging / "info.ini").string(), "info.ini");
        writer.AddFile((staging / "language.ini").string(), "language.ini");
        writer.FlushCabinet();
    }
    // std::filesystem::rename replaces an existing file of that name, so an older pack is swapped
    // out whole.
    fs::rename(temp, cab);
    fs::remove_all(staging);
}

}  // namespace nv
