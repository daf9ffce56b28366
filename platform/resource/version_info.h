// Version information of an executable or library: the resource VS_VERSION_INFO of type
// RT_VERSION. Our build writes it (nv_add_version_resource in Resources.cmake) as UTF-8 text:
//
//   NVVERSIONINFO 1
//   FILEVERSION 1.0.0.50
//   PRODUCTVERSION 1.0.0.50
//   LANGUAGE 040904B0
//   ProductName=Norvane
//   FileDescription=Norvane Service
//   ...
//
// The first line names the format; lines of a keyword and a value give the fixed part; lines
// "Key=Value" give the strings of the one language the file carries. Unknown keyword lines
// are ignored so that later builds may add some.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace win {

using VersionNumber = std::array<uint16_t, 4>;  // major, minor, release, build

struct VersionInfo {
    VersionNumber fileVersion{};
    VersionNumber productVersion{};
    std::string language;  // language and code page as eight hex digits, "040904B0"
    std::vector<std::pair<std::string, std::string>> strings;

    // The string of that key (compared without ASCII letter case); empty when absent.
    std::string Value(std::string_view key) const;
};

// "1.0.0.50" → {1, 0, 0, 50}; missing trailing parts are 0 ("1.1" → 1.1.0.0).
bool ParseVersionNumber(std::string_view text, VersionNumber& out);
std::string VersionNumberText(const VersionNumber& number);

bool ParseVersionInfo(std::string_view text, VersionInfo& out, std::string& error);
std::string FormatVersionInfo(const VersionInfo& info);

// GetFileVersionInfo: the version information of any ELF file on disk. False when the file
// cannot be read, is no ELF file, carries no version resource or a damaged one.
bool ReadFileVersionInfo(const std::filesystem::path& file, VersionInfo& out, std::string& error);

}  // namespace win
