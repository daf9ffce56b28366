/*
 * Runs one client connection of the pipe transport on its own worker thread. TPipeIPCClient keeps
 * the current TPipeIPCClientThread behind threadMutex_ and hands out shared copies of it, so Stop,
 * WaitFor and SendMessage never wait while holding that lock. Callers queue frames under
 * queueMutex_, and the worker drains them one chunk per exchange: it writes, reads the answer in
 * 100 ms slices and passes each whole frame to OnMessage. When it ends it writes what is still
 * queued plus the farewell, closes the pipe, calls OnDisconnect and only then clears running_.
 */
#include "common/ipc/pipe_ipc_client.h"

#include <chrono>
#include <exception>

#include "common/ipc/ipc_frames.h"
#include "common/log/log.h"

namespace nv {

using ipc_detail::kExchangePause;

namespace {

// Once asked to end, the worker waits this long for an answer that is due before it gives
// up on the server; until then it waits up to the exchange time-out below.
constexpr int kReadSliceMs = 100;
// Once Terminate is called, a pending read gets 50 more slices of 100 ms each, so at most 5 s of
// extra waiting.
constexpr int kTerminateGraceSlices = 50;
// The farewell is best effort: a server that does not read does not hold the worker.
constexpr int kFarewellWriteMs = 1000;
// A server that neither takes a write nor answers for this long has stalled: the connection
// ends, as it would if the server had gone.
constexpr int kExchangeTimeoutMs = 60000;
// 60000 / 100 = 600 read slices make up one exchange's time-out.
constexpr int kExchangeTimeoutSlices = kExchangeTimeoutMs / kReadSliceMs;

// Gives the platform error number as decimal text for log lines.
std::string ErrorText(win::PipeError error) { return std::to_string(win::ErrorNumber(error)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// TPipeIPCClientThread

TPipeIPCClientThread::TPipeIPCClientThread(TPipeIPCClient* owner, std::string fullPipeName,
                                           std::optional<uid_t> serverUid)
    : owner_(owner), fullPipeName_(std::move(fullPipeName)), serverUid_(serverUid) {}

// Terminate comes first so that the worker leaves its loop; otherwise Join would wait on an
// exchange that may last up to 60 s.
TPipeIPCClientThread::~TPipeIPCClientThread() {
    Terminate();
    Join();
}

void TPipeIPCClientThread::Start() {
    running_ = true;  // active from creation on, as a thread is
    // If the thread cannot be created, running_ is reset so the owner does not report a worker
    // that never ran, and the exception goes on to the caller.
    try {
        thread_ = std::thread([this] { Execute(); });
    } catch (...) {
        running_ = false;
        throw;
    }
}

// joinMutex_ keeps the destructor and WaitFor from joining at the same time, and the worker never
// joins itself.
void TPipeIPCClientThread::Join() {
    std::lock_guard<std::mutex> g(joinMutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// The text is checked before the lock is taken. Once sending_ is false, because the farewell is
// queued or the connection failed, every further frame is refused.
bool TPipeIPCClientThread::QueueMessage(std::string_view text) {
    if (const char* problem = IPCTextProblem(text)) {
        LogError(std::string("TPipeIPCClient.SendMessage refused: text ") + problem);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(queueMutex_);
        if (!sending_) return false;
        queue_ += MakeIPCFrame(text);
    }
    LogUser(3, 0, "COMM", "Sent message \"" + IPCLogText(text) + "\"");
    return true;
}

// The lock is held only while the chunk is cut from the queue, and the log line is written after
// it is released.
std::string TPipeIPCClientThread::TakeChunk() {
    std::size_t dropped = 0;
    std::string chunk;
    {
        std::lock_guard<std::mutex> g(queueMutex_);
        chunk = NextIPCChunk(queue_, &dropped);
    }
    if (dropped > 0) {
        LogError("TPipeIPCClientThread.Execute dropped " + std::to_string(dropped) + " bytes of an oversized frame");
    }
    return chunk;
}

// Makes one lock-step round: a chunk, possibly empty, is written before the answer is read. It
// returns false when the connection has to end.
bool TPipeIPCClientThread::Exchange(std::string& buffer) {
    std::string chunk = TakeChunk();
    win::PipeError error = pipe_.Write(chunk, kExchangeTimeoutMs);
    if (error != win::PipeError::Success) {
        ReportError(2, "TPipeIPCClientThread.Execute WriteFile lastError=" + ErrorText(error) +
                           " written=0 write=" + std::to_string(chunk.size()));
        return false;
    }

    std::size_t n = 0;
    int graceSlices = 0;
    // A read time-out starts another slice. Any other result, or the 600th slice, ends the loop,
    // so the error check below also sees a final SemTimeout.
    for (int slices = 1;; ++slices) {
        error = pipe_.Read(buffer.data(), buffer.size(), &n, kReadSliceMs);
        if (error != win::PipeError::SemTimeout || slices >= kExchangeTimeoutSlices) break;
        // The grace count starts only once terminate is set. For example, if Terminate is called 2
        // s into the wait, the loop gives up at about 7 s.
        if (terminate_.IsSet() && ++graceSlices >= kTerminateGraceSlices) break;
    }
    if (error != win::PipeError::Success) {
        ReportError(2, "TPipeIPCClientThread.Execute ReadFile lastError=" + ErrorText(error));
        return false;
    }

    // Each whole frame in the n bytes just read is handed to OnMessage. An exception is caught per
    // message, so the frames behind it are still delivered.
    std::size_t thrownAway = TakeIPCFrames(std::string_view(buffer.data(), n), [this](std::string_view text) {
        std::string message(text);
        LogUser(3, 0, "COMM", "Received message \"" + IPCLogText(message) + "\"");
        try {
            owner_->OnMessage(message);
        } catch (...) {
            LogError(std::string("TPipeIPCClientThread.Execute.EXCEPTION ") + ExceptionText(std::current_exception()));
        }
    });
    if (thrownAway > 0) {
        LogWarning("TPipeIPCClientThread.Execute threw away " + std::to_string(thrownAway) +
                   " bytes that were not whole frames");
    }
    return true;
}

// Setting sending_ to false and appending the farewell under one lock means no QueueMessage can
// land after the farewell. Each write is bounded to 1 s, and the first write that fails ends the
// flush.
void TPipeIPCClientThread::SayFarewell() {
    // What is still queued goes out ahead of the farewell, which is the last frame of all.
    {
        std::lock_guard<std::mutex> g(queueMutex_);
        sending_ = false;
        queue_ += MakeIPCFrame(kIPCFarewell);
    }
    LogUser(3, 0, "COMM", "Sent message \"" + IPCLogText(kIPCFarewell) + "\"");
    for (;;) {
        std::string chunk = TakeChunk();
        if (chunk.empty()) break;
        if (pipe_.Write(chunk, kFarewellWriteMs) != win::PipeError::Success) break;
    }
}

void TPipeIPCClientThread::Execute() {
    win::PipeError error = win::ConnectPipe(fullPipeName_, 0, &pipe_);
    // The uid check applies only to a connection that succeeded while a uid is required. A
    // mismatch is turned into AccessDenied so it takes the failure path below, with no
    // OnDisconnect.
    if (error == win::PipeError::Success && serverUid_ && pipe_.Peer().uid != *serverUid_) {
        ReportError(2, "TPipeIPCClientThread.Execute server uid=" + std::to_string(pipe_.Peer().uid) +
                           " is not uid=" + std::to_string(*serverUid_));
        pipe_.Close();
        error = win::PipeError::AccessDenied;
    } else if (error != win::PipeError::Success) {
        ReportError(2, "TPipeIPCClientThread.Execute CreateFile lastError=" + ErrorText(error));
    }
    // Frames queued before the failure are discarded, and clearing sending_ refuses new ones, so
    // nothing collects for a connection that never existed.
    if (error != win::PipeError::Success) {
        {
            std::lock_guard<std::mutex> g(queueMutex_);
            sending_ = false;
            queue_.clear();
        }
        running_ = false;
        return;
    }

    // A single buffer of kIPCWriteMax bytes is reused for every read.
    std::string buffer(kIPCWriteMax, '\0');
    while (!terminate_.IsSet()) {
        bool ok = false;
        try {
            ok = Exchange(buffer);
        } catch (...) {
            LogError(std::string("TPipeIPCClientThread.Execute.EXCEPTION ") + ExceptionText(std::current_exception()));
            // An exception inside an exchange is logged but does not end the connection.
            ok = true;
        }
        // The pause doubles as the stop check: WaitFor returns true when terminate is set during
        // it.
        if (!ok || terminate_.WaitFor(kExchangePause)) break;
    }

    // The farewell is tried even after a failed exchange, and its writes then fail quickly or
    // within the 1 s bound.
    try {
        SayFarewell();
    } catch (...) {
        LogError(std::string("TPipeIPCClientThread.Execute.EXCEPTION ") + ExceptionText(std::current_exception()));
    }
    pipe_.Close();
    try {
        owner_->OnDisconnect();
    } catch (...) {
        LogError(std::string("TPipeIPCClientThread.Execute.EXCEPTION ") + ExceptionText(std::current_exception()));
    }
    // running_ is cleared last, so IsActive stays true until OnDisconnect has returned.
    running_ = false;
}

// ---------------------------------------------------------------------------------------
// TPipeIPCClient

TPipeIPCClient::TPipeIPCClient() = default;

// Stop only asks the worker to end; WaitFor then blocks until it has.
TPipeIPCClient::~TPipeIPCClient() {
    Stop();
    WaitFor();
}

// A running worker has already copied its full name, so a change now is ignored rather than
// leaving it inconsistent.
void TPipeIPCClient::SetPipeName(std::string_view name) {
    std::lock_guard<std::mutex> g(threadMutex_);
    if (thread_ && thread_->Running()) return;
    pipeName_ = std::string(name);
}

std::string TPipeIPCClient::PipeName() const {
    std::lock_guard<std::mutex> g(threadMutex_);
    return pipeName_;
}

// The worker copies the uid when it is built, so the new value applies from the next Start.
void TPipeIPCClient::RequireServerUid(uid_t uid) {
    std::lock_guard<std::mutex> g(threadMutex_);
    serverUid_ = uid;
}

// A worker that is still running is kept. An ended one is joined, which returns promptly because
// running_ is cleared at the very end of Execute, and is then replaced. Only std::exception from
// thread creation is caught here.
bool TPipeIPCClient::Start() {
    std::lock_guard<std::mutex> g(threadMutex_);
    if (thread_ && thread_->Running()) return true;
    if (thread_) thread_->Join();  // the old worker has ended; this only collects it
    thread_ = std::make_shared<TPipeIPCClientThread>(this, "\\\\.\\pipe\\" + pipeName_, serverUid_);
    try {
        thread_->Start();
    } catch (const std::exception& e) {
        LogError(std::string("TPipeIPCClient.Start ") + e.what());
        return false;
    }
    return true;
}

void TPipeIPCClient::Stop() {
    // The copy lets Terminate and Join run without threadMutex_, so worker callbacks that call
    // SendMessage or IsActive cannot deadlock against them.
    if (auto t = CurrentThread()) t->Terminate();
}

void TPipeIPCClient::WaitFor() {
    if (auto t = CurrentThread()) t->Join();
}

bool TPipeIPCClient::IsActive() const {
    auto t = CurrentThread();
    return t && t->Running();
}

// Even while the worker is running, QueueMessage still refuses once the farewell is queued.
bool TPipeIPCClient::SendMessage(std::string_view text) {
    auto t = CurrentThread();
    if (!t || !t->Running()) return false;
    return t->QueueMessage(text);
}

std::shared_ptr<TPipeIPCClientThread> TPipeIPCClient::CurrentThread() const {
    std::lock_guard<std::mutex> g(threadMutex_);
    return thread_;
}

// The default events do nothing; a subclass overrides them.
void TPipeIPCClient::OnMessage(const std::string&) {}
void TPipeIPCClient::OnDisconnect() {}

}  // namespace nv
