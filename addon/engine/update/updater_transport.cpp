/*
 * Implements the updater's transport by forwarding each call to the rating service client or to
 * the engine's file download.
 */
#include "addon/engine/update/updater_transport.h"

#include "addon/engine/online/rating_client.h"

namespace mrg {

bool MServiceTransportC::SendNewVersion(const std::string& serviceBase, const std::string& version,
                                        std::string& answer) {
    return MRatingServiceC(serviceBase).SendNewVersion(version, answer);
}

bool MServiceTransportC::DownloadFile(const std::string& url, const std::filesystem::path& file,
                                      const std::function<void(uint64_t, uint64_t)>& progress) {
    THTTPGetSerial::Progress report;
    // With no caller callback the report stays empty; otherwise the caller's two-value callback is
    // wrapped and the third argument is dropped.
    if (progress) report = [progress](uint64_t received, uint64_t expected, void*) { progress(received, expected); };
    return mrg::DownloadFile(url, file, false, report);
}

}  // namespace mrg
