/*
 * Downloads an update package and its signature file into the update folder, reporting progress
 * for the package only. Fetch reads the package once through the signature check and requires the
 * cabinet header. It then extracts one member from those bytes in memory. Every failure deletes
 * both downloaded files and sets why to a reason constant, and success leaves both files in place.
 */
#include "center/update/package.h"

#include <cstdio>
#include <system_error>

#include "common/archive/archive.h"
#include "common/archive/memory_stream.h"
#include "common/http/http_download.h"
#include "common/log/log.h"
#include "common/sign/built_in_key.h"
#include "common/sign/ed25519.h"

namespace nv {
namespace fs = std::filesystem;

std::string PackageFileName(std::string_view url) {
    url = url.substr(0, url.find('?'));
    const size_t slash = url.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string SizeText(uint64_t bytes) {
    // 1536 bytes gives "1.50 KB"; larger sizes also stay in KB, so 10 MiB gives "10240.00 KB".
    if (bytes < 1024) return std::to_string(bytes) + " B";
    char text[48];
    std::snprintf(text, sizeof text, "%1.2f KB", static_cast<double>(bytes) / 1024.0);
    return text;
}

std::string ProgressText(std::string_view fileName, uint64_t position, uint64_t total) {
    return std::string(fileName) + " " + SizeText(position) + " / " + SizeText(total);
}

TPackageDownload::TPackageDownload(fs::path updateFolder, const THTTPSettings* settings, ProgressSink onProgress)
    : updateFolder_(std::move(updateFolder)), hasSettings_(settings != nullptr), onProgress_(std::move(onProgress)) {
    settings_.Assign(settings);
}

void TPackageDownload::Remove(const fs::path& package) {
    std::error_code ec;
    for (const fs::path& file : {package, fs::path(package.string() + sign::kSignatureSuffix)}) {
        // A file that is already missing makes remove return false without setting ec, so it is
        // not logged.
        if (!fs::remove(file, ec) && ec) LogWarning("TPackageDownload cannot delete " + file.string() + ": " + ec.message());
    }
}

bool TPackageDownload::Download(const std::string& url, const fs::path& target, bool showProgress) {
    std::error_code ec;
    fs::remove(target, ec);  // an older file of that name goes first
    const std::string name = target.filename().string();
    THTTPGet::ProgressEvent progress;
    // Only the package download passes showProgress, so the signature download reports nothing.
    if (showProgress && onProgress_) {
        progress = [this, name](THTTPGet&, uint64_t position, uint64_t total) {
            onProgress_(nv::ProgressText(name, position, total));
        };
    }
    int status = 0;
    int error = 0;
    const bool ok = DownloadToFile(url, target, hasSettings_ ? &settings_ : nullptr, &status, &error, progress);
    // The whole body with a status from 200 to 300, and the file there.
    if (ok && status >= 200 && status <= 300 && fs::is_regular_file(target, ec)) return true;
    LogWarning("TPackageDownload " + url + " failed: status " + std::to_string(status) + " error " +
               std::to_string(error));
    // A partial or refused body is removed, so a failed download leaves no file of that name.
    fs::remove(target, ec);
    return false;
}

std::optional<FetchedPackage> TPackageDownload::Fetch(const std::string& url, const std::string& member,
                                                      std::string& why) {
    FetchedPackage fetched{updateFolder_ / PackageFileName(url), {}};
    const fs::path signature = fetched.file.string() + sign::kSignatureSuffix;
    // Downloads the package first and then its signature; if either fails, both files are removed.
    if (PackageFileName(url).empty() || !Download(url, fetched.file, true) ||
        !Download(url + sign::kSignatureSuffix, signature, false)) {
        why = kPackageNotDownloaded;
        Remove(fetched.file);
        return std::nullopt;
    }
    // Read once and verified; from here on only these bytes are used, never the file.
    std::string reason;
    std::optional<std::string> bytes = sign::ReadSignedFile(fetched.file.string(), &reason);
    if (!bytes) {
        LogError("TPackageDownload REFUSED " + fetched.file.string() + ": " + reason);
        why = kPackageNotVerified;
    } else if (bytes->compare(0, 4, "MSCF") != 0) {
        why = kPackageNotCabinet;
    } else {
        TMemoryStream source(*bytes);
        TArchive archive("update.cab");  // the kind comes from the name; the bytes from memory
        archive.SetSourceStream(&source);
        TMemoryStream content;
        // On success the package and signature stay in the update folder, and only the member's
        // content is returned.
        if (archive.DecompressFileToStream(member, content)) {
            fetched.member = content.ToString();
            return fetched;
        }
        LogWarning("TPackageDownload " + fetched.file.string() + " holds no " + member + ": " + archive.LastError());
        why = kPackageMemberMissing;
    }
    Remove(fetched.file);
    return std::nullopt;
}

}  // namespace nv
