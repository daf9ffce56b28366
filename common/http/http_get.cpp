/*
 * Runs one request through win::HttpTransfer on the calling thread. Execute builds the transfer
 * from the public fields and the settings and passes three callbacks. The answer callback
 * (TakeAnswer) checks the status and length and prepares the target, the sink writes each chunk,
 * and the progress callback reports and polls the cancel flag. Exchange records why a callback
 * refused, and Finish turns that reason, or the transfer's own error, into errorCode. active_,
 * guarded by activeLock_, lets Cancel on another thread reach the running transfer.
 */
#include "common/http/http_get.h"

#include <cctype>
#include <exception>
#include <string_view>
#include <utility>

#include "common/log/log.h"
#include "platform/net/http.h"

namespace nv {
namespace {

// A proxy server text names its port when it ends in ":digits".
bool NamesAPort(std::string_view server) {
    // "proxy.local:8080" names a port; "proxy.local", "proxy:" and "[::1]" do not, because the
    // text after the last colon is empty or "1]".
    const size_t colon = server.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == server.size()) return false;
    for (char c : server.substr(colon + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The proxy of the settings as the platform takes it. A proxy given without a port is the
// server alone, reached on the HTTP port (80), as the system's own proxy settings read it;
// libcurl's default proxy port would be 1080.
win::HttpProxy ProxyOf(const THTTPSettings& s) {
    win::HttpProxy proxy{s.proxyServer, s.proxyPort, s.proxyUser, s.proxyPassword};
    // The default applies only when neither field names a port: server "proxy" with an empty port
    // gets "80", while "proxy:3128" keeps its own.
    if (proxy.port.empty() && !NamesAPort(proxy.server)) proxy.port = "80";
    return proxy;
}

// Splits on CR or LF and drops empty pieces. "A: 1\r\nB: 2" yields "A: 1", then an empty piece
// between CR and LF that is skipped, then "B: 2".
void AddHeaderLines(std::string_view text, std::vector<std::string>& lines) {
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

// What one Run learnt on the way.
struct THTTPGet::Exchange {
    // The reason a callback stopped the transfer; None leaves the decision to the transfer's
    // result.
    enum class Stop { None, Status, NoLength, Target, Unannounced, TooLong };
    Stop stop = Stop::None;
    bool answered = false;   // an answer (status and headers) came
    bool bodyTaken = false;  // its body is being read into the target
    bool resuming = false;
    uint64_t counted = 0;    // body bytes, when there is no target
    // Where the body must end: the target's position at the answer plus Content-Length. Resuming
    // at 1000 with a length of 4000 gives 5000.
    uint64_t total = 0;
};

THTTPGet::~THTTPGet() = default;

// The flag is set before taking the lock, so a Run that has not yet published its transfer still
// sees it. Run never clears the flag, so every later Run stops as well.
void THTTPGet::Cancel() {
    cancel_.store(true);
    std::lock_guard<std::mutex> hold(activeLock_);
    if (active_ != nullptr) active_->Cancel();
}

void THTTPGet::Progress(uint64_t position, uint64_t total) {
    if (onProgress) onProgress(*this, position, total);
}

// Resets the outputs so a reused object carries nothing over. An exception becomes false, and
// errorCode keeps whatever value it had when the exception was thrown.
bool THTTPGet::Run() {
    finished_.store(false);
    errorCode = kHttpNoError;
    httpStatus = 0;
    contentType.clear();
    bool whole = false;
    try {
        whole = Execute();
    } catch (...) {
        LogError("THTTPGet.Run " + url + ": " + ExceptionText(std::current_exception()));
        whole = false;
    }
    finished_.store(true);
    return whole;
}

bool THTTPGet::TakeAnswer(Exchange& x, int status, bool hasLength, uint64_t length) {
    x.answered = true;
    httpStatus = status;
    // Headers-only modes accept any status and read no body.
    if (requestMode != THTTPRequestMode::Normal) return true;
    if (status < 200 || status > 300) {
        x.stop = Exchange::Stop::Status;
        return false;
    }
    if (!hasLength) {
        x.stop = Exchange::Stop::NoLength;
        return false;
    }
    // With a zero length there is nothing to add, so the target is emptied rather than continued.
    if (length == 0) x.resuming = false;
    // A server that ignores the range sends the whole body: store it from the start rather
    // than behind the part we have.
    if (x.resuming && status != 206) x.resuming = false;
    // A file of 1000 bytes answered with 200 and 5000 bytes is cleared and starts at 0. A 206 with
    // 4000 bytes keeps the 1000 bytes and gives a total of 5000.
    if (!x.resuming && target != nullptr && !target->Clear()) {
        x.stop = Exchange::Stop::Target;
        return false;
    }
    const uint64_t position = target != nullptr ? target->Position() : 0;
    x.total = position + length;
    x.bodyTaken = true;
    // The first report gives where the body starts, for example 1000 of 5000 when resuming.
    Progress(position, x.total);
    return true;
}

bool THTTPGet::Execute() {
    const bool headersOnly = requestMode != THTTPRequestMode::Normal;
    win::HttpRequestSpec spec;
    spec.url = url;
    spec.method = headersOnly          ? win::HttpRequestSpec::Method::Head
                  : !postData.empty() ? win::HttpRequestSpec::Method::Post
                                      : win::HttpRequestSpec::Method::Get;
    spec.body = postData;
    spec.accept = acceptTypes;
    spec.userAgent = userAgent;
    spec.referrer = referrer;
    spec.user = settings_.serverUser;
    spec.password = settings_.serverPassword;
    if (!settings_.proxyServer.empty()) spec.proxy = ProxyOf(settings_);
    spec.reload = !useCache;
    spec.connectTimeoutMs = connectTimeoutMs;
    spec.receiveTimeoutMs = receiveTimeoutMs;
    spec.bufferBytes = kChunkBytes;
    // Content-Type is added only when posting or when other headers are set. A value without a
    // colon gets the header name, so "text/xml" becomes "Content-Type: text/xml".
    if (!postData.empty() || !extraHeaders.empty() || !requestContentType.empty()) {
        std::string type = requestContentType.empty() ? kDefaultContentType : requestContentType;
        if (type.find(':') == std::string::npos) type = "Content-Type: " + type;
        AddHeaderLines(type, spec.headers);
        AddHeaderLines(extraHeaders, spec.headers);
    }

    Exchange x;
    // The range starts at the bytes already held: a 1000-byte target asks for byte 1000 onwards.
    // An empty target, or one that cannot seek, is fetched whole.
    if (settings_.resume && !headersOnly && target != nullptr && target->Size() > 0 && target->SeekToEnd()) {
        x.resuming = true;
        spec.resumeFrom = target->Position();
    }

    auto position = [&] { return target != nullptr ? target->Position() : x.counted; };
    auto answer = [&](const win::HttpResult& a) {
        contentType = a.contentType;
        return TakeAnswer(x, static_cast<int>(a.status), a.contentLength.has_value(), a.contentLength.value_or(0));
    };
    // With a total of 5000 and a position of 4990, a 20-byte chunk reaches 5010 and stops the
    // transfer as TooLong.
    auto sink = [&](std::string_view data) {
        if (!x.bodyTaken) {  // never a body whose status and length were not checked
            x.stop = Exchange::Stop::Unannounced;
            return false;
        }
        if (position() + data.size() > x.total) {  // never more than the answer announced
            x.stop = Exchange::Stop::TooLong;
            return false;
        }
        if (target == nullptr) {
            x.counted += data.size();
            return true;
        }
        return target->Write(data);
    };
    // The transfer's own counts are ignored. Returning false once cancel is set ends the transfer.
    auto progress = [&](uint64_t, uint64_t) {
        Progress(position(), x.total);
        return !cancel_.load();
    };

    win::HttpTransfer transfer(std::move(spec));
    {
        std::lock_guard<std::mutex> hold(activeLock_);
        active_ = &transfer;
        // Covers a Cancel that ran before active_ was set and found it null.
        if (cancel_.load()) transfer.Cancel();
    }
    const win::HttpResult r = transfer.Run(sink, progress, answer);
    {
        std::lock_guard<std::mutex> hold(activeLock_);
        // Cleared before the transfer goes out of scope, so Cancel never reaches a destroyed
        // object.
        active_ = nullptr;
    }
    httpStatus = static_cast<int>(r.status);
    contentType = r.contentType;
    return Finish(x, r);
}

// Maps a failed exchange to the error code and logs it under the name of the step that
// failed.
bool THTTPGet::FailWith(Exchange& x, const win::HttpResult& r) {
    // Without an answer the failure is logged as sending; after one, as reading. Cases below
    // replace the step for earlier failures.
    const std::string why = r.errorText.empty() ? win::HttpErrorName(r.error) : r.errorText;
    const char* step = x.answered ? "InternetReadFile" : "HttpSendRequest";
    switch (r.error) {
        case win::HttpError::None: break;
        case win::HttpError::Session:
            errorCode = kHttpSessionFailed;
            step = "InternetOpen";
            break;
        case win::HttpError::Connect:
            errorCode = kHttpConnectFailed;
            step = "InternetConnect";
            break;
        case win::HttpError::OpenRequest:
            errorCode = kHttpOpenRequestFailed;
            step = "HttpOpenRequest";
            break;
        case win::HttpError::Send:
        // Once the answer has come, a send or length failure means the body broke off.
        case win::HttpError::NoContentLength: errorCode = x.answered ? kHttpBodyBroken : kHttpSendFailed; break;
        case win::HttpError::Cancelled:
            errorCode = kHttpCancelled;
            LogInfo("THTTPGet.Run cancelled " + url);
            // Cancelling is logged as information only.
            return false;
        case win::HttpError::TimedOut: errorCode = kHttpTimedOut; break;
        case win::HttpError::Receive:
        case win::HttpError::TooLarge: errorCode = kHttpBodyBroken; break;
        case win::HttpError::SinkFailed:
            errorCode = kHttpTargetFailed;
            step = "THTTPGet.Run target write";
            break;
    }
    LogError(std::string(step) + " LastError=" + why + " (" + url + ")");
    return false;
}

bool THTTPGet::Finish(Exchange& x, const win::HttpResult& r) {
    // A callback's refusal surfaces as a transfer error, so the recorded stop reason is checked
    // first because it is more specific.
    switch (x.stop) {
        // errorCode stays kHttpNoError here; httpStatus alone says why.
        case Exchange::Stop::Status: return false;  // the body of such an answer is not read
        case Exchange::Stop::NoLength:
            errorCode = kHttpNoContentLength;
            LogError("THTTPGet.Run no content length (" + url + ")");
            return false;
        case Exchange::Stop::Target:
            errorCode = kHttpTargetFailed;
            LogError("THTTPGet.Run the target could not be emptied (" + url + ")");
            return false;
        case Exchange::Stop::Unannounced:
            errorCode = kHttpSendFailed;
            LogError("HttpSendRequest LastError=a body came without an answer (" + url + ")");
            return false;
        case Exchange::Stop::TooLong:
            errorCode = kHttpBodyBroken;
            LogError("InternetReadFile LastError=more body than the " + std::to_string(x.total) + " bytes announced (" +
                     url + ")");
            return false;
        case Exchange::Stop::None: break;
    }
    if (!r.ok()) return FailWith(x, r);
    // Headers-only modes succeed when an answer came. HeadersToTarget stores the raw headers
    // followed by a blank line.
    if (requestMode != THTTPRequestMode::Normal) {
        if (requestMode == THTTPRequestMode::HeadersToTarget && target != nullptr &&
            !target->Write(r.rawHeaders + "\r\n")) {
            errorCode = kHttpTargetFailed;
            LogError("THTTPGet.Run target write LastError=headers not stored (" + url + ")");
            return false;
        }
        return x.answered;
    }
    const uint64_t position = target != nullptr ? target->Position() : x.counted;
    // The body must end exactly at total: 4000 of 5000 bytes is reported as broken. A zero length
    // passes, because total equals the starting position.
    if (!x.bodyTaken || position != x.total) {
        errorCode = kHttpBodyBroken;
        LogError("InternetReadFile LastError=" + std::to_string(position) + " of " + std::to_string(x.total) +
                 " bytes (" + url + ")");
        return false;
    }
    Progress(position, x.total);
    // onDone runs only after the final report, and only on success.
    if (onDone) onDone(*this);
    return true;
}

}  // namespace nv
