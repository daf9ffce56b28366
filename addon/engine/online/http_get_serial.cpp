/*
 * Runs one HTTP exchange on the calling thread and leaves its outcome in the object's result
 * fields. Spec turns the request fields into a transport request. Exchange runs that request with
 * a watchdog thread and feeds the body through a Chunker. The Chunker is started from the answer
 * callback, gathers bytes into chunks for the target's writer and reports progress after each
 * chunk. GetText and GetFile supply the writer and the answer check, then judge success from
 * status, received and expected.
 */
#include "addon/engine/online/http_get_serial.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "addon/engine/base/engine_log.h"
#include "platform/kernel/kernel_objects.h"

namespace mrg {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gathers the body into chunks, hands each chunk on and reports progress after it.
class THTTPGetSerial::Chunker {
public:
    // When the named mutex cannot be opened, only a warning is logged and mutex_ stays null, so
    // Report then calls the progress callback without serialising it.
    Chunker(THTTPGetSerial& owner, std::function<bool(std::string_view)> write)
        : owner_(owner), write_(std::move(write)) {
        if (!owner_.progressMutex.empty()) {
            try {
                mutex_ = std::make_unique<win::Mutex>(owner_.progressMutex);
            } catch (const std::exception& e) {
                LogWarning("THTTPGetSerial progress mutex " + owner_.progressMutex + " unavailable: " + e.what());
            }
        }
    }

    // Example with progress: expected 1,000,000 gives expected / 10 = 100,000, capped at 65,537,
    // so the bound is 65,537. With no announced length, 0 is raised to the 16,384 floor. Chunks
    // then start at 2,048.
    void Start(uint64_t expected) {
        expected_ = expected;
        if (owner_.progress) {
            bound_ = std::max<uint64_t>(std::min<uint64_t>(kMaxChunk, expected / 10), kMinBound);
            size_ = kFirstChunk;
        } else {
            bound_ = size_ = kMaxChunk;
        }
        buffer_.reserve(size_);
        started_ = Clock::now();
    }

    bool Add(std::string_view data) {
        while (!data.empty()) {
            const size_t take = std::min(data.size(), size_ - buffer_.size());
            buffer_.append(data.substr(0, take));
            data.remove_prefix(take);
            if (buffer_.size() >= size_ && !Flush()) return false;
        }
        return true;
    }

    bool Flush() {
        // An empty buffer counts as written without a write or a report, so the final flush after
        // a body that ends on a chunk boundary does not report twice.
        if (buffer_.empty()) return true;
        if (!write_(buffer_)) return false;
        handed_ += buffer_.size();
        buffer_.clear();
        Report();
        if (owner_.progress) {
            // The time runs from the previous flush (or Start), so it covers receiving the chunk
            // as well as writing it. Example: 2,048 bytes in 0.3 s make the next chunk 4,096;
            // 2,048 bytes in 2.5 s halve to 1,024, which is raised back to 2,048.
            const auto took = Clock::now() - started_;
            if (took < std::chrono::seconds(1)) size_ = std::min<uint64_t>(size_ * 2, bound_);
            else if (took > std::chrono::seconds(2)) size_ = std::max<uint64_t>(size_ / 2, kFirstChunk);
            size_ = std::clamp<uint64_t>(size_, kFirstChunk, std::max<uint64_t>(bound_, kFirstChunk));
        }
        started_ = Clock::now();
        return true;
    }

    size_t ChunkSize() const { return size_; }

private:
    void Report() {
        if (!owner_.progress) return;
        if (!mutex_) {
            owner_.progress(handed_, expected_, owner_.progressData);
            return;
        }
        const win::WaitResult w = mutex_->Wait(10);
        // A busy or failed wait skips only this report; the next chunk reports the larger total.
        // Abandoned counts as taken.
        if (w != win::WaitResult::Signaled && w != win::WaitResult::Abandoned) return;  // busy: skip
        owner_.progress(handed_, expected_, owner_.progressData);
        mutex_->Release();
    }

    THTTPGetSerial& owner_;
    std::function<bool(std::string_view)> write_;
    std::unique_ptr<win::Mutex> mutex_;
    std::string buffer_;
    uint64_t size_ = kMaxChunk, bound_ = kMaxChunk;
    uint64_t expected_ = 0, handed_ = 0;
    Clock::time_point started_;
};

win::HttpRequestSpec THTTPGetSerial::Spec() const {
    win::HttpRequestSpec s;
    s.url = url;
    s.method = body.empty() ? win::HttpRequestSpec::Method::Get : win::HttpRequestSpec::Method::Post;
    s.body = body;
    s.accept = acceptTypes;
    s.userAgent = userAgent;
    s.referrer = referrer;
    s.user = user;
    s.password = password;
    s.proxy = proxy;
    s.reload = true;
    s.receiveTimeoutMs = receiveTimeoutMs;
    // The watchdog covers the connection too; the transport's own bound only backs it up.
    s.connectTimeoutMs = watchdogMs + 1000;
    // A plain GET with no extra headers sends no Content-Type, despite the field's default.
    if (!body.empty() || !extraHeaders.empty()) {
        if (!contentType.empty()) s.headers.push_back(contentType);
        for (const auto& h : extraHeaders) s.headers.push_back(h);
    }
    return s;
}

bool THTTPGetSerial::Exchange(const win::HttpRequestSpec& spec, const std::function<bool(std::string_view)>& write,
                              const std::function<bool(long)>& onAnswer) {
    win::HttpTransfer transfer(spec);
    Chunker chunker(*this, write);

    // The watchdog: cancels when no answer came in time; stops once the answer is in.
    std::mutex lock;  // guards answered, finished
    std::condition_variable wake;
    bool answered = false, finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate is checked under the lock, so a stop signalled before the thread starts
        // waiting is not lost; only a real time-out cancels.
        if (!wake.wait_for(hold, std::chrono::milliseconds(watchdogMs), [&] { return answered || finished; })) {
            watchdogFired = true;
            transfer.Cancel();
        }
    });
    // Called with true from the answer callback and with false after the run, so the thread ends
    // even when no answer ever came.
    auto stopWatchdog = [&](bool isAnswer) {
        {
            std::lock_guard<std::mutex> hold(lock);
            (isAnswer ? answered : finished) = true;
        }
        wake.notify_all();
    };

    bool bodyWanted = true;
    win::HttpResult r = transfer.Run(
        [&](std::string_view d) { return !bodyWanted || chunker.Add(d); },
        {},
        [&](const win::HttpResult& a) {
            stopWatchdog(true);
            status = a.status;
            expected = a.contentLength.value_or(0);
            contentTypeReceived = a.contentType;
            // The chunker must start here, before any body byte reaches Add, because its sizes
            // depend on the announced length (0 when none).
            chunker.Start(expected);
            bodyWanted = onAnswer(a.status);
            return true;
        });
    const bool flushed = r.ok() && chunker.Flush();
    stopWatchdog(false);
    // The thread holds references to these locals, so it must be joined before they end; the join
    // also orders its write of watchdogFired before the reads below.
    watchdog.join();

    status = r.status;
    received = r.received;
    // A watchdog time-out takes precedence over the transport's own error for the cancelled
    // transfer.
    error = watchdogFired ? win::HttpError::TimedOut : r.error;
    errorText = watchdogFired ? "no answer within " + std::to_string(watchdogMs) + " ms" : r.errorText;
    if (error != win::HttpError::None) {
        LogError("THTTPGetSerial " + url + " failed: " + win::HttpErrorName(error) + " (" + errorText + ")");
        return false;
    }
    if (!flushed) {
        error = win::HttpError::SinkFailed;
        LogError("THTTPGetSerial " + url + " failed: the body could not be stored");
        return false;
    }
    return true;
}

bool THTTPGetSerial::GetText(std::string& text) {
    text.clear();
    success = false;
    win::HttpRequestSpec spec = Spec();
    spec.maxBodyBytes = maxTextBytes;
    spec.totalTimeoutMs = textTimeoutMs;
    const bool ok = Exchange(spec, [&text](std::string_view d) {
        text.append(d);
        return true;
    }, [](long) { return true; });
    if (!ok) {
        text.clear();  // a broken, refused or timed-out answer hands over nothing
        return false;
    }
    // An empty 2xx answer, such as 204, is no success.
    success = status >= 200 && status <= 299 && received > 0;
    return success;
}

bool THTTPGetSerial::GetFile(const fs::path& file) {
    success = false;
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    uint64_t have = 0;
    if (resume && fs::exists(file, ec)) have = fs::file_size(file, ec);
    if (ec) have = 0;

    std::ofstream out;
    out.open(file, have > 0 ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
    if (!out) {
        LogError("THTTPGetSerial cannot write " + file.string());
        return false;
    }
    win::HttpRequestSpec spec = Spec();
    spec.resumeFrom = have;
    const bool ok = Exchange(spec, [&out](std::string_view d) {
        out.write(d.data(), static_cast<std::streamsize>(d.size()));
        return static_cast<bool>(out);
    }, [&](long st) {
        // Returning false makes Exchange drop the body instead of storing it.
        if (st < 200 || st > 299) return false;  // not stored; the file goes below
        // Example: 1,000 bytes are on disk, resumeFrom is 1,000, and the server answers 200 with
        // the whole file. The file is truncated and the body is written from the start.
        if (have > 0 && st != 206) {
            // The server sent the whole file instead of the rest: start the file anew.
            out.close();
            out.open(file, std::ios::binary | std::ios::trunc);
            LogInfo("THTTPGetSerial " + url + " resume refused (status " + std::to_string(st) + "), restarting");
        }
        return static_cast<bool>(out);
    });
    out.close();
    const bool is2xx = status >= 200 && status <= 299;
    // Status 0 means no answer arrived, so the file and any part kept for resuming stay. An answer
    // with another status removes the file, including a part kept from earlier.
    if (!is2xx && status != 0) {
        fs::remove(file, ec);
        LogWarning("THTTPGetSerial " + url + " answered status " + std::to_string(status) + "; file removed");
        return false;
    }
    if (!ok) return false;
    // expected is the length announced for this answer, so a 206 continuation is compared on the
    // remainder only. Example: 1,000 bytes are kept and a 500-byte remainder is announced; the
    // download succeeds once 500 bytes arrive.
    success = is2xx && fs::exists(file, ec) && (expected == 0 || received == expected);
    if (!success) LogWarning("THTTPGetSerial " + url + " incomplete: " + std::to_string(received) + " of " +
                             std::to_string(expected) + " bytes");
    return success;
}

}  // namespace mrg
