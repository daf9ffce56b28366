// The WinINet stand-in: one HTTP or HTTPS exchange over libcurl (GET, POST, HEAD), with a
// proxy and its credentials, server credentials, resume from a byte offset (Range), a
// body sink and progress reports that may cancel, Cancel() from another thread, connect and
// receive time-outs and a bound on the body size.
//
// TLS certificates and host names are always verified (the system's CA store, or caFile).
// Only http and https are spoken, also after redirects.
//
// No logging here (the platform sits below the log module): every failure is reported in
// HttpResult::error with a text that callers put in their logs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace win {

enum class HttpError {
    None = 0,
    Session = 1,          // the transfer could not be set up (InternetOpen)
    Connect = 2,          // name resolution, connection or TLS handshake failed (InternetConnect)
    OpenRequest = 3,      // the URL or request is unusable (HttpOpenRequest)
    Send = 4,             // sending failed or the peer answered nothing usable (HttpSendRequest)
    NoContentLength = 5,  // reserved for callers that require a length
    Cancelled,            // Cancel() or the progress callback stopped it
    TimedOut,             // a connect or receive time-out passed
    Receive,              // the body broke off
    TooLarge,             // the body exceeded maxBodyBytes
    SinkFailed,           // the body sink refused data (a disk full, ...)
};
const char* HttpErrorName(HttpError e);

// A proxy to use instead of the system's settings. server is a host name or address,
// optionally with ":port"; port, when not empty, is appended as ":port".
struct HttpProxy {
    std::string server;
    std::string port;
    std::string user;
    std::string password;
};

struct HttpRequestSpec {
    enum class Method { Get, Post, Head };
    Method method = Method::Get;
    std::string url;                  // http:// or https://
    std::string body;                 // POST data
    std::vector<std::string> headers; // extra header lines "Name: value"
    std::string accept = "*/*";       // empty: no Accept line
    std::string userAgent;            // empty: none
    std::string referrer;
    std::string user, password;       // server credentials (basic), when user is not empty
    // Unset: the system's proxy settings (http_proxy, https_proxy, no_proxy).
    std::optional<HttpProxy> proxy;
    uint64_t resumeFrom = 0;          // > 0: ask for the bytes from there on (Range)
    bool reload = true;               // ask caches on the way not to answer (no-cache)
    uint32_t connectTimeoutMs = 15000;
    // No byte for this long while receiving ends the exchange; 0: no limit.
    uint32_t receiveTimeoutMs = 30000;
    uint32_t totalTimeoutMs = 0;      // the whole exchange; 0: no limit
    uint64_t maxBodyBytes = 0;        // 0: no limit
    // The size of the one receive buffer, so of the pieces handed to the sink; 0: the
    // library's default (16 KiB).
    size_t bufferBytes = 0;
    int maxRedirects = 5;             // 0: redirects are answers like any other
    std::string caFile;               // extra CA bundle to trust (tests); empty: system store
};

struct HttpResult {
    HttpError error = HttpError::None;
    std::string errorText;            // the library's words for the failure
    long status = 0;                  // of the last response (after redirects)
    std::string contentType;
    // Headers of the last response, in order, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string rawHeaders;           // status line and header lines of the last response
    std::optional<uint64_t> contentLength;  // announced length of this response's body
    uint64_t received = 0;            // body bytes handed to the sink
    bool ok() const { return error == HttpError::None; }
    // First header of that name (case ignored), or nullptr.
    const std::string* Header(std::string_view name) const;
};

// Receives the body as it arrives; false stops the exchange (SinkFailed).
using HttpBodySink = std::function<bool(std::string_view data)>;
// After each piece of body: bytes so far and the announced length (0 when none); false
// cancels.
using HttpProgress = std::function<bool(uint64_t received, uint64_t expected)>;
// When the headers of the answer whose body follows are in (status, headers and length
// set in the result; redirects that are followed do not count); false cancels.
using HttpAnswer = std::function<bool(const HttpResult& answer)>;

class HttpTransfer {
public:
    explicit HttpTransfer(HttpRequestSpec spec);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Runs the exchange on the calling thread. Only one Run per object.
    HttpResult Run(const HttpBodySink& sink, const HttpProgress& progress = {}, const HttpAnswer& answer = {});
    // Stops a running (or the next) Run soon; callable from any thread.
    void Cancel() { cancelled_.store(true); }
    bool Cancelled() const { return cancelled_.load(); }

    const HttpRequestSpec& Spec() const { return spec_; }

private:
    HttpRequestSpec spec_;
    std::atomic<bool> cancelled_{false};
};

// One exchange with the body collected into a string.
HttpResult HttpFetch(const HttpRequestSpec& spec, std::string& body);

// The parts of an http(s) URL as WinINet splits them: the scheme's port (80 or 443), the
// host (without a trailing "/") and the object (from the first "/" on, "/" when none).
struct UrlParts {
    bool secure = false;
    std::string host;
    int port = 80;
    std::string object;
};
std::optional<UrlParts> SplitHttpUrl(std::string_view url);

}  // namespace win
