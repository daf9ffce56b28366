// THTTPGet: one HTTP request of the control center (the version query, the installation
// report, downloads with progress, the information page) over platform/net, with the body
// written into a target stream as it arrives: one receive buffer, nothing else held.
//
// Run never raises: it gives false with ErrorCode and HttpStatus set. A body is taken only
// from an answer with a status from 200 to 300 and a Content-Length; with the resume flag a
// target that already holds data is continued at its end through a Range request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/http/http_settings.h"
#include "common/http/http_target.h"

namespace win {
class HttpTransfer;
struct HttpResult;
}

namespace nv {

enum THTTPError : int {
    kHttpNoError = 0,
    kHttpSessionFailed = 1,     // the Internet session could not be opened
    kHttpConnectFailed = 2,     // the connection could not be made
    kHttpOpenRequestFailed = 3, // the request could not be opened
    kHttpSendFailed = 4,        // the request could not be sent
    kHttpNoContentLength = 5,   // the answer has no content length
    // Beyond the request's own steps: why a body that had begun did not arrive whole.
    kHttpCancelled = 6,         // the cancel flag stopped it
    kHttpTimedOut = 7,          // the connection or the answer stalled past its time-out
    kHttpBodyBroken = 8,        // the server closed the connection before the whole body
    kHttpTargetFailed = 9,      // the target refused the data (disk full, ...)
};

enum class THTTPRequestMode : uint8_t {
    Normal = 0,
    HeadersOnly = 1,
    HeadersToTarget = 2,  // headers only, the raw header text written into the target
};

class THTTPGet {
public:
    using ProgressEvent = std::function<void(THTTPGet& request, uint64_t position, uint64_t total)>;
    using DoneEvent = std::function<void(THTTPGet& request)>;

    static constexpr size_t kChunkBytes = 65537;
    static constexpr const char* kDefaultUserAgent = "Quillon HTTPGet";
    static constexpr const char* kDefaultContentType = "Content-Type: application/x-www-form-urlencoded";

    THTTPGet() = default;
    ~THTTPGet();
    THTTPGet(const THTTPGet&) = delete;
    THTTPGet& operator=(const THTTPGet&) = delete;

    // Copies the caller's settings (none: clears them).
    void SetSettings(const THTTPSettings* settings) { settings_.Assign(settings); }
    const THTTPSettings& Settings() const { return settings_; }

    // Runs the request on the calling thread; true when the whole body arrived (headers-only
    // modes: when an answer came).
    bool Run();

    // Asks a running (or the next) Run to stop reading; callable from any thread.
    void Cancel();
    bool Cancelled() const { return cancel_.load(); }
    bool Finished() const { return finished_.load(); }

    // The answer.
    std::string contentType;
    int errorCode = kHttpNoError;
    int httpStatus = 0;

    // Events, called on the thread that runs the request.
    ProgressEvent onProgress;
    DoneEvent onDone;

    // The request.
    std::string extraHeaders;         // CR LF separated header lines
    std::string requestContentType;   // a whole header line; empty: kDefaultContentType
    std::string acceptTypes = "*/*";
    std::string userAgent = kDefaultUserAgent;  // empty: none
    std::string url;
    THTTPTarget* target = nullptr;    // not owned; none: the body is counted, not kept
    std::string postData;             // not empty: a POST
    std::string referrer;
    THTTPRequestMode requestMode = THTTPRequestMode::Normal;
    bool useCache = false;            // false: every request asks caches on the way not to answer
    // The platform's time-outs: for the connection, and for a silence while receiving.
    uint32_t connectTimeoutMs = 15000;
    uint32_t receiveTimeoutMs = 30000;

private:
    struct Exchange;
    bool Execute();
    bool TakeAnswer(Exchange& x, int status, bool hasLength, uint64_t length);
    bool Finish(Exchange& x, const win::HttpResult& result);
    bool FailWith(Exchange& x, const win::HttpResult& result);
    void Progress(uint64_t position, uint64_t total);

    THTTPSettings settings_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::mutex activeLock_;                  // guards active_
    win::HttpTransfer* active_ = nullptr;    // the running transfer, for Cancel
};

}  // namespace nv
