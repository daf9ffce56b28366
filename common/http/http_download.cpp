/*
 * Wraps THTTPGet for two cases: DownloadToFile streams the body into a THTTPFileTarget and removes
 * the file unless the body arrived whole, and DownloadToText collects it in a THTTPTextTarget and
 * returns the string only on success. Report copies the status and error code into whichever
 * outputs the caller passed.
 */
#include "common/http/http_download.h"

#include <system_error>
#include <utility>

#include "common/log/log.h"

namespace nv {
namespace {

void Report(const THTTPGet& request, int* httpStatus, int* errorCode) {
    if (httpStatus != nullptr) *httpStatus = request.httpStatus;
    if (errorCode != nullptr) *errorCode = request.errorCode;
}

}  // namespace

bool DownloadToFile(const std::string& address, const std::filesystem::path& file, const THTTPSettings* settings,
                    int* httpStatus, int* errorCode, THTTPGet::ProgressEvent onProgress) {
    THTTPGet request;
    request.SetSettings(settings);
    request.url = address;
    request.onProgress = std::move(onProgress);
    THTTPFileTarget target(file);
    if (!target.IsOpen()) {
        LogError("DownloadToFile " + target.Error());
        // Run has not been called at this point, so the outputs get 0 and kHttpNoError.
        Report(request, httpStatus, errorCode);
        return false;
    }
    if (request.Settings().resume) target.SeekToEnd();
    request.target = &target;
    const bool whole = request.Run();
    Report(request, httpStatus, errorCode);
    if (!whole) {
        target.Close();
        std::error_code ec;
        // The file is removed even when it held a part kept for a resume.
        std::filesystem::remove(file, ec);
        if (ec) LogError("DownloadToFile could not delete " + file.string() + ": " + ec.message());
    }
    return whole;
}

// The outputs come in the opposite order to DownloadToFile's: errorCode first, then httpStatus.
std::string DownloadToText(const std::string& address, const THTTPSettings* settings, int* errorCode,
                           int* httpStatus) {
    THTTPGet request;
    request.SetSettings(settings);
    request.url = address;
    THTTPTextTarget target;
    request.target = &target;
    const bool whole = request.Run();
    Report(request, httpStatus, errorCode);
    return whole ? target.TakeText() : std::string();
}

}  // namespace nv
