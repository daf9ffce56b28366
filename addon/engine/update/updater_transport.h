// The updater's transport over the rating service client: SendNewVersion posted to the
// service, files fetched with the engine's download (resumable chunks, watchdog, progress).
#pragma once

#include "addon/engine/update/updater.h"

namespace mrg {

class MServiceTransportC final : public IUpdateTransport {
public:
    bool SendNewVersion(const std::string& serviceBase, const std::string& version, std::string& answer) override;
    bool DownloadFile(const std::string& url, const std::filesystem::path& file,
                      const std::function<void(uint64_t, uint64_t)>& progress) override;
};

}  // namespace mrg
