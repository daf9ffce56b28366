/*
 * Runs one HTTP or HTTPS request through libcurl and reports the outcome as an HttpResult. Run
 * fills an Exchange with the caller's callbacks and limits and points libcurl's header, body and
 * progress callbacks at it. It then drives the easy handle through a multi handle that wakes every
 * 10 ms to check Cancelled() and the receive silence. Callbacks and the loop record why they
 * stopped in Exchange::stop, and Classify turns that reason, or else the CURLcode, into an
 * HttpError. HttpFetch gathers the body into a string, and SplitHttpUrl checks the scheme and
 * splits host from path.
 */
#include "platform/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace win {
namespace {

std::once_flag g_curlInit;  // curl_global_init runs once per process, before any handle

// The compare goes through unsigned char, because tolower on a negative char value is undefined.
// Strings of different length are never equal.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Only the trailing side strips CR and LF, which is where a header line's terminator sits.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Why a transfer stopped, when the stop came from our side.
enum class Stop { None, Cancel, TooLarge, Sink, Silence };

// Shared by the three callbacks and by Perform through libcurl's user pointer. It lives on Run's
// stack, and its pointers refer to Run's arguments, so all of them stay valid because Perform
// returns before Run does.
struct Exchange {
    HttpTransfer* owner;
    const HttpBodySink* sink;
    const HttpProgress* progress;
    const HttpAnswer* answer;
    int maxRedirects;
    uint64_t maxBody;
    HttpResult result;
    Stop stop = Stop::None;
    // The receive time-out: the last time a header or body byte came, and how long a
    // silence may last (0: forever).
    std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
    uint32_t silenceMs = 0;
};

// libcurl hands over one whole header line at a time, terminator included. Returning any count
// other than n makes libcurl abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    x->lastByte = std::chrono::steady_clock::now();
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or an interim 1xx): forget the previous one.
        x->result.headers.clear();
        x->result.rawHeaders.clear();
        x->result.contentLength.reset();
        x->result.contentType.clear();
    }
    if (line.empty() || line.front() == '\r' || line.front() == '\n') {
        // The end of one response's headers: libcurl takes any line that begins with CR or
        // LF as the end, so must we, or a body would flow before its answer was seen.
        const std::string& raw = x->result.rawHeaders;
        const size_t sp = raw.find(' ');
        // The status is read after the first space of the status line, which is the first text in
        // rawHeaders: "HTTP/1.1 404 Not Found" gives 404. With no space at all, the status is 0.
        const long status = sp == std::string::npos ? 0 : std::strtol(raw.c_str() + sp + 1, nullptr, 10);
        x->result.status = status;
        // The answer callback is skipped for a 3xx response that libcurl will follow and for 1xx
        // interim responses (status below 200), so it sees the final response's headers before any
        // body byte.
        const bool followed = x->maxRedirects > 0 && (status == 301 || status == 302 || status == 303 ||
                                                      status == 307 || status == 308) &&
                              x->result.Header("Location") != nullptr;
        if (status >= 200 && !followed && *x->answer && !(*x->answer)(x->result)) {
            x->stop = Stop::Cancel;
            return 0;
        }
        return n;
    }
    // The status line is kept in rawHeaders for the status parse above, but the check below keeps
    // it out of headers even though it may hold a colon.
    x->result.rawHeaders.append(line);
    const size_t colon = line.find(':');
    // A line with no colon stays only in rawHeaders.
    if (colon == std::string_view::npos || line.starts_with("HTTP/")) return n;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    x->result.headers.emplace_back(std::string(name), std::string(value));
    // libcurl knows a header only when its name touches the colon and the line's start; read
    // the length and type as it does, or the two would disagree on where the body ends.
    if (name.size() != colon) return n;
    if (EqualNoCase(name, "Content-Length")) {
        uint64_t length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // A value with trailing text, such as "12abc", or with a sign leaves contentLength unset
        // rather than half-parsed.
        if (ec == std::errc() && end == value.data() + value.size()) x->result.contentLength = length;
    } else if (EqualNoCase(name, "Content-Type")) {
        x->result.contentType = std::string(value);
    }
    return n;
}

// Checks run in a fixed order: cancel, size limit, sink, then progress. received grows only once
// the sink has taken the bytes. Example with maxBody 1000: after 900 bytes, a 200-byte chunk gives
// 1100 > 1000, so the transfer stops with TooLarge before the sink sees the chunk.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t n = size * count;
    x->lastByte = std::chrono::steady_clock::now();
    if (x->owner->Cancelled()) {
        x->stop = Stop::Cancel;
        return 0;
    }
    if (x->maxBody != 0 && x->result.received + n > x->maxBody) {
        x->stop = Stop::TooLarge;
        return 0;
    }
    if (*x->sink && !(*x->sink)(std::string_view(data, n))) {
        x->stop = Stop::Sink;
        return 0;
    }
    x->result.received += n;
    // The total passed to progress is 0 when no valid Content-Length was seen.
    if (*x->progress && !(*x->progress)(x->result.received, x->result.contentLength.value_or(0))) {
        x->stop = Stop::Cancel;
        return 0;
    }
    return n;
}

// Called by the library about once a second and during every wait: the place where a
// Cancel() from another thread takes effect.
int OnTick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. stop is set first, so
    // Classify reports Cancelled.
    auto* x = static_cast<Exchange*>(user);
    if (x->owner->Cancelled()) {
        x->stop = Stop::Cancel;
        return 1;
    }
    return 0;
}

// The recorded stop reason wins over the CURLcode, because a callback that refuses bytes leaves
// libcurl with a generic write error. Alone, that error would fall to the default case and read as
// Send.
HttpError Classify(CURLcode code, Stop stop) {
    switch (stop) {
        case Stop::Cancel: return HttpError::Cancelled;
        case Stop::TooLarge: return HttpError::TooLarge;
        case Stop::Sink: return HttpError::SinkFailed;
        case Stop::Silence: return HttpError::TimedOut;
        case Stop::None: break;
    }
    switch (code) {
        case CURLE_OK: return HttpError::None;
        case CURLE_FAILED_INIT:
        case CURLE_OUT_OF_MEMORY: return HttpError::Session;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return HttpError::Connect;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return HttpError::OpenRequest;
        case CURLE_OPERATION_TIMEDOUT: return HttpError::TimedOut;
        case CURLE_ABORTED_BY_CALLBACK: return HttpError::Cancelled;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING: return HttpError::Receive;
        // Any code not listed here, including a write error with no recorded stop, counts as Send.
        default: return HttpError::Send;
    }
}

// Runs the transfer through a multi handle, waking every kCancelPollMs, so that Cancel()
// from another thread ends it at once rather than at the library's next progress tick.
constexpr int kCancelPollMs = 10;

// libcurl's low-speed check averages over several seconds, so a body that stalls after a
// burst would be waited for longer than the time-out: the silence is measured here instead.
bool SilentTooLong(const Exchange& x) {
    // A silenceMs of 0 turns the check off.
    return x.silenceMs > 0 &&
           std::chrono::steady_clock::now() - x.lastByte > std::chrono::milliseconds(x.silenceMs);
}

// Returns CURLE_FAILED_INIT when the multi handle cannot be made or the easy handle cannot be
// added. Otherwise a code set by the loop (send error, abort, silence) is kept, and the easy
// handle's own result is used only when the loop ended with CURLE_OK.
CURLcode Perform(CURL* c, Exchange& x) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_FAILED_INIT;
    CURLcode code = CURLE_FAILED_INIT;
    if (curl_multi_add_handle(multi, c) == CURLM_OK) {
        int running = 1;
        code = CURLE_OK;
        while (running > 0) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                code = CURLE_SEND_ERROR;
                break;
            }
            // running is checked before Cancelled, so a transfer that has just finished keeps its
            // result even if a cancel arrives at that moment.
            if (running == 0) break;
            if (x.owner->Cancelled()) {
                // A stop already set by a callback is kept, so Classify reports that reason
                // instead of Cancel.
                if (x.stop == Stop::None) x.stop = Stop::Cancel;
                code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (SilentTooLong(x)) {
                x.stop = Stop::Silence;
                code = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            // The poll waits at most 10 ms for socket activity, which bounds how late a cancel or
            // a silence is noticed.
            curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr);
        }
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == c && code == CURLE_OK) code = m->data.result;
        }
        // The easy handle is removed before the multi handle is cleaned up, so Run can still query
        // it with curl_easy_getinfo.
        curl_multi_remove_handle(multi, c);
    }
    curl_multi_cleanup(multi);
    return code;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

const char* HttpErrorName(HttpError e) {
    switch (e) {
        case HttpError::None: return "none";
        case HttpError::Session: return "session could not be opened";
        case HttpError::Connect: return "connection failed";
        case HttpError::OpenRequest: return "request could not be opened";
        case HttpError::Send: return "request failed";
        case HttpError::NoContentLength: return "no content length";
        case HttpError::Cancelled: return "cancelled";
        case HttpError::TimedOut: return "timed out";
        case HttpError::Receive: return "body broke off";
        case HttpError::TooLarge: return "answer too large";
        case HttpError::SinkFailed: return "body could not be stored";
    }
    return "unknown";
}

// Returns the first header whose name matches without regard to case. The pointer points into
// headers, so it dangles once headers changes or the result is destroyed.
const std::string* HttpResult::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (EqualNoCase(n, name)) return &v;
    }
    return nullptr;
}

HttpTransfer::HttpTransfer(HttpRequestSpec spec) : spec_(std::move(spec)) {}
HttpTransfer::~HttpTransfer() = default;

HttpResult HttpTransfer::Run(const HttpBodySink& sink, const HttpProgress& progress, const HttpAnswer& answer) {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // The result starts empty; silenceMs is set on the next line.
    Exchange x{this, &sink, &progress, &answer, spec_.maxRedirects, spec_.maxBodyBytes, {}, Stop::None};
    x.silenceMs = spec_.receiveTimeoutMs;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        x.result.error = HttpError::Session;
        x.result.errorText = "curl_easy_init failed";
        return x.result;
    }
    // Only the scheme and a non-empty host are checked here. The protocol options below also limit
    // libcurl itself, and any redirects, to http and https.
    if (!SplitHttpUrl(spec_.url)) {
        x.result.error = HttpError::OpenRequest;
        x.result.errorText = "not an http or https URL";
        return x.result;
    }
    CURL* c = curl.get();
    // libcurl writes its detail text into this stack buffer during Perform; Run reads it back
    // afterwards.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // many threads; no SIGALRM tricks
    curl_easy_setopt(c, CURLOPT_URL, spec_.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (spec_.maxRedirects > 0) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(spec_.maxRedirects));
    }
    // Certificates and host names are always checked.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // With no caFile given, libcurl's default CA store is used.
    if (!spec_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, spec_.caFile.c_str());

    switch (spec_.method) {
        case HttpRequestSpec::Method::Head: curl_easy_setopt(c, CURLOPT_NOBODY, 1L); break;
        case HttpRequestSpec::Method::Post:
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            // The size is given explicitly, so the body is sent with exactly body.size() bytes,
            // embedded zero bytes included. spec_.body must stay unchanged until Perform returns.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec_.body.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, spec_.body.data());
            break;
        case HttpRequestSpec::Method::Get: curl_easy_setopt(c, CURLOPT_HTTPGET, 1L); break;
    }

    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
        // A failed append keeps the list built so far and drops only that one line.
        if (curl_slist* l = curl_slist_append(list, line.c_str())) list = l;
    };
    if (!spec_.accept.empty()) add("Accept: " + spec_.accept);
    if (spec_.reload) {
        add("Cache-Control: no-cache");
        add("Pragma: no-cache");
    }
    add("Expect:");  // send POST bodies at once, as WinINet does
    for (const auto& h : spec_.headers) {
        // A header line may not carry a line break: it would start a header of its own.
        if (h.find_first_of("\r\n") == std::string::npos && !h.empty()) add(h);
    }
    // The list is freed when Run returns, after Perform has finished using it.
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (!spec_.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, spec_.userAgent.c_str());
    if (!spec_.referrer.empty()) curl_easy_setopt(c, CURLOPT_REFERER, spec_.referrer.c_str());
    if (!spec_.user.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, spec_.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, spec_.password.c_str());
    }

    std::string proxy;
    if (spec_.proxy && !spec_.proxy->server.empty()) {
        proxy = spec_.proxy->server;
        if (!spec_.proxy->port.empty()) proxy += ":" + spec_.proxy->port;
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(c, CURLOPT_NOPROXY, "");  // a given proxy carries every request
        if (!spec_.proxy->user.empty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, spec_.proxy->user.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, spec_.proxy->password.c_str());
        }
    }

    // A range rather than the library's resume: a server that ignores it answers 200 with
    // the whole body, which the caller sees in the status and can store from the start.
    std::string range;
    if (spec_.resumeFrom > 0) {
        // For example, a resumeFrom of 5000 asks for "5000-": byte 5000 through the end.
        range = std::to_string(spec_.resumeFrom) + "-";
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    }

    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(spec_.connectTimeoutMs));
    // A total time-out is set only when it is positive; otherwise just the connect time-out and
    // the silence check apply.
    if (spec_.totalTimeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(spec_.totalTimeoutMs));

    if (spec_.bufferBytes > 0) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(spec_.bufferBytes));

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTick);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

    // Reset just before the start, so that the time spent setting options does not count as
    // silence.
    x.lastByte = std::chrono::steady_clock::now();
    // A cancel that came before the start skips the network entirely.
    const CURLcode code = Cancelled() ? CURLE_ABORTED_BY_CALLBACK : Perform(c, x);
    // A cancel seen after a failed transfer that recorded no reason is reported as Cancelled.
    if (Cancelled() && x.stop == Stop::None && code != CURLE_OK) x.stop = Stop::Cancel;
    long status = 0;
    // The status libcurl reports replaces the one OnHeader parsed. It stays 0 if no response
    // arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    x.result.status = status;
    x.result.error = Classify(code, x.stop);
    if (x.result.error != HttpError::None) {
        // libcurl's detail text is used when there is any, else the generic text for the code.
        // Silence and size stops get their own fixed messages instead.
        x.result.errorText = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
        if (x.stop == Stop::Silence)
            x.result.errorText = "nothing received for " + std::to_string(spec_.receiveTimeoutMs) + " ms";
        if (x.stop == Stop::TooLarge) x.result.errorText = "answer exceeds " + std::to_string(spec_.maxBodyBytes) + " bytes";
    }
    return x.result;
}

HttpResult HttpFetch(const HttpRequestSpec& spec, std::string& body) {
    body.clear();
    HttpTransfer t(spec);
    // The sink always returns true, so HttpFetch never ends with SinkFailed.
    return t.Run([&body](std::string_view d) {
        body.append(d);
        return true;
    });
}

std::optional<UrlParts> SplitHttpUrl(std::string_view url) {
    UrlParts p;
    auto starts = [&url](std::string_view prefix) {
        return url.size() >= prefix.size() && EqualNoCase(url.substr(0, prefix.size()), prefix);
    };
    if (starts("http://")) {
        url.remove_prefix(7);
    } else if (starts("https://")) {
        url.remove_prefix(8);
        p.secure = true;
        p.port = 443;
    } else {
        return std::nullopt;
    }
    const size_t slash = url.find('/');
    p.host = std::string(url.substr(0, slash));
    p.object = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (p.host.empty()) return std::nullopt;
    return p;
}

}  // namespace win
