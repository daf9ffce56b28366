// Writing a language pack: a cabinet holding "info.ini" and "language.ini", written beside
// its final name and renamed into place, so a reader never meets half a pack.
#pragma once

#include <filesystem>
#include <string_view>

namespace nv {

// Throws std::exception when the pack cannot be written.
void WriteLanguagePack(const std::filesystem::path& cab, std::string_view infoIni, std::string_view languageIni);

}  // namespace nv
