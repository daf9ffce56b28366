// One update package: downloaded into "Update\" with its detached signature (the package's
// address + ".sig"), verified with the key built into the program, and read from the very
// bytes that were verified. Nothing is taken from a package whose signature fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/http_settings.h"

namespace nv {

// The last path part of the address, any query removed.
std::string PackageFileName(std::string_view url);
// A size below 1024 as the number and " B", else kilobytes with two decimals and " KB".
std::string SizeText(uint64_t bytes);
// "<file> <so far> / <total>".
std::string ProgressText(std::string_view fileName, uint64_t position, uint64_t total);

// Why a package was not taken; the texts appear in the Update page's status line.
inline constexpr const char* kPackageNotDownloaded = "the package could not be downloaded";
inline constexpr const char* kPackageNotVerified = "the package could not be verified";
inline constexpr const char* kPackageNotCabinet = "the package is not a cabinet";
inline constexpr const char* kPackageMemberMissing = "the package does not hold the expected file";

struct FetchedPackage {
    std::filesystem::path file;  // the package in "Update\" (its signature beside it)
    std::string member;          // the bytes of the member asked for, from the verified cabinet
};

class TPackageDownload {
public:
    using ProgressSink = std::function<void(const std::string& text)>;

    // updateFolder: the host path of "Update\"; settings: the proxy (none: the system's).
    TPackageDownload(std::filesystem::path updateFolder, const THTTPSettings* settings, ProgressSink onProgress);

    // Downloads url and url + ".sig", verifies the package and takes member out of it. On
    // failure the reason goes to why and the downloaded files are deleted.
    std::optional<FetchedPackage> Fetch(const std::string& url, const std::string& member, std::string& why);

    // Deletes the package and its signature (after its content was installed).
    static void Remove(const std::filesystem::path& package);

private:
    bool Download(const std::string& url, const std::filesystem::path& target, bool showProgress);

    std::filesystem::path updateFolder_;
    THTTPSettings settings_;
    bool hasSettings_;
    ProgressSink onProgress_;
};

}  // namespace nv
