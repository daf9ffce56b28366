// THTTPGetSerial: one HTTP exchange of the engine (rating service calls, PhishTank, the
// updater's downloads) on the calling thread, over platform/net.
//
// - A watchdog cancels the exchange when no answer (status and headers) came within
//   watchdogMs (15 s) of the start; once the answer came, the body may take longer, but a
//   body that stops flowing for receiveTimeoutMs ends the exchange too.
// - The body is handed on in chunks: 64 KiB + 1 without a progress callback; with one, the
//   first chunk is 2048 bytes and the size doubles after a chunk that took under a second,
//   halves after one over two seconds, between 2048 and min(64 KiB + 1, expected / 10)
//   (but at least 16 KiB).
// - The progress callback runs after every chunk; with a mutex name it runs only when that
//   named mutex can be taken within 10 ms (one progress display across processes).
// - Text answers are bounded (maxTextBytes); larger ones fail with a log line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/http.h"

namespace mrg {

class THTTPGetSerial {
public:
    static constexpr uint32_t kWatchdogMs = 15000;
    static constexpr size_t kMaxChunk = 64 * 1024 + 1;
    static constexpr size_t kFirstChunk = 2048;
    static constexpr size_t kMinBound = 16 * 1024;
    static constexpr uint64_t kDefaultMaxText = 8u << 20;

    using Progress = std::function<void(uint64_t received, uint64_t expected, void* data)>;

    // Request.
    std::string url;
    std::string acceptTypes = "*/*";
    std::string userAgent = "Pellmoor HTTPGet";
    std::string user, password;
    std::string referrer;
    std::string body;                // not empty: POST
    std::string contentType = "Content-Type: application/x-www-form-urlencoded";
    std::vector<std::string> extraHeaders;
    bool resume = false;             // file targets: continue at the end of the file
    Progress progress;
    void* progressData = nullptr;
    std::string progressMutex;       // named mutex around the progress callback
    std::optional<win::HttpProxy> proxy;  // unset: the system's proxy settings
    uint32_t watchdogMs = kWatchdogMs;
    uint32_t receiveTimeoutMs = 30000;
    uint64_t maxTextBytes = kDefaultMaxText;
    // A text answer trickling in byte by byte cannot hold a query thread longer than this.
    uint32_t textTimeoutMs = 60000;

    // Results.
    bool success = false;
    long status = 0;
    std::string contentTypeReceived;
    uint64_t received = 0;           // body bytes of this exchange
    uint64_t expected = 0;           // announced length (0: none)
    win::HttpError error = win::HttpError::None;
    std::string errorText;
    bool watchdogFired = false;

    // Text target: success when the status is 2xx and at least one byte came; text holds
    // the body of any status; a failed exchange (time-out, break, too large) leaves it empty.
    bool GetText(std::string& text);
    // File target: success when the status is 2xx, the file exists and (when a length was
    // announced) all of it came. A file answered with another status is deleted.
    bool GetFile(const std::filesystem::path& file);

private:
    class Chunker;
    win::HttpRequestSpec Spec() const;
    bool Exchange(const win::HttpRequestSpec& spec, const std::function<bool(std::string_view)>& write,
                  const std::function<bool(long status)>& onAnswer);
};

}  // namespace mrg
