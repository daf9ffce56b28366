/*
 * Runs three threads around one browser pipe. The reader polls the pipe and a wake eventfd, cuts
 * the stream into NUL-terminated frames and routes each parsed message. A reply goes straight to
 * the handler stored in pending_ under its id. An event is queued on one of two lanes, and each
 * lane is drained in order by its own handler thread. When reading ends, MarkClosed fails every
 * pending handler and ends both lanes. The event thread then waits for the urgent thread before it
 * runs the closed handler, and Stop wakes the reader through the eventfd and joins all three
 * threads.
 */
#include "platform/browser/cdp_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>

namespace win::cdp {
namespace {

// True only for a socket, because send with MSG_NOSIGNAL fails with ENOTSOCK on a pipe or file,
// which must be written with write instead.
bool IsSocket(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Writes all of `data`; a socket is written with MSG_NOSIGNAL so that a vanished browser is
// an error here rather than a SIGPIPE for the whole program.
bool WriteAll(int fd, std::string_view data) {
    const bool socket = IsSocket(fd);
    while (!data.empty()) {
        const ssize_t n = socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL)
                                 : ::write(fd, data.data(), data.size());
        // An interrupted call is retried; a zero-byte result counts as failure so the loop cannot
        // spin without progress.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

Connection::Connection(UniqueFd toBrowser, UniqueFd fromBrowser, EventHandler onEvent, ClosedHandler onClosed,
                       std::set<std::string> urgentMethods)
    : toBrowser_(std::move(toBrowser)),
      fromBrowser_(std::move(fromBrowser)),
      wake_(eventfd(0, EFD_CLOEXEC)),
      onEvent_(std::move(onEvent)),
      onClosed_(std::move(onClosed)),
      urgentMethods_(std::move(urgentMethods)) {
    // The threads start only after this check, so a throw here never destroys a joinable
    // std::thread.
    if (!wake_) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    reader_ = std::thread([this] { ReadLoop(); });
    urgentThread_ = std::thread([this] { UrgentLoop(); });
    eventThread_ = std::thread([this] { EventLoop(); });
    // NextEvent waits for started_, so no handler runs before eventThread_ and urgentThread_ hold
    // the ids that OnHandlerThread compares against.
    std::lock_guard guard(queueLock_);
    started_ = true;
    events_.changed.notify_one();
    urgent_.changed.notify_one();
}

Connection::~Connection() { Stop(); }

void Connection::Stop() {
    // A nonzero eventfd write makes its poll entry readable, and ReadLoop leaves on that before
    // reading more data.
    uint64_t one = 1;
    if (::write(wake_.Get(), &one, sizeof one) < 0) {
        // The reader also ends on the closed pipe; nothing else to do.
    }
    if (reader_.joinable()) reader_.join();
    // The reader is joined before this check, so the connection is already closed and its handlers
    // failed when the logic_error is thrown.
    if (OnHandlerThread()) {
        // Stopping from inside an event handler would join the thread with itself.
        throw std::logic_error("cdp::Connection::Stop called on its own event thread");
    }
    if (urgentThread_.joinable()) urgentThread_.join();
    if (eventThread_.joinable()) eventThread_.join();
}

bool Connection::IsOpen() const {
    std::lock_guard guard(stateLock_);
    return open_;
}

bool Connection::Write(const std::string& text) {
    std::lock_guard guard(writeLock_);
    // The browser separates messages by a NUL byte; writeLock_ keeps the frames of two senders
    // from interleaving on the pipe.
    std::string frame = text;
    frame.push_back('\0');
    return WriteAll(toBrowser_.Get(), frame);
}

bool Connection::Send(std::string_view method, const Json& params, std::string_view sessionId, ReplyHandler onReply) {
    int64_t id;
    {
        std::lock_guard guard(stateLock_);
        if (!open_) {
            if (onReply) onReply(CallResult{false, Json(), "the browser has ended: " + closedWhy_});
            return false;
        }
        // The id is reserved and its handler stored before the write, so a reply that the reader
        // gets at once still finds it. A missing onReply is replaced by a no-op, so every id in
        // pending_ has a callable handler.
        id = nextId_++;
        pending_[id] = onReply ? std::move(onReply) : ReplyHandler([](const CallResult&) {});
    }
    if (Write(FormatCommand(id, method, params, sessionId))) return true;
    ReplyHandler handler;
    {
        std::lock_guard guard(stateLock_);
        auto it = pending_.find(id);
        if (it == pending_.end()) return false;  // the close already failed it
        handler = std::move(it->second);
        pending_.erase(it);
    }
    // The handler runs after stateLock_ is released, so it may itself call Send.
    handler(CallResult{false, Json(), "the pipe to the browser is broken"});
    return false;
}

CallResult Connection::Call(std::string_view method, const Json& params, std::string_view sessionId,
                            std::chrono::milliseconds patience) {
    // The promise is shared with the reply handler, so a reply arriving after a timeout still
    // finds a live promise.
    auto promise = std::make_shared<std::promise<CallResult>>();
    auto future = promise->get_future();
    Send(method, params, sessionId, [promise](const CallResult& result) { promise->set_value(result); });
    // When Send fails, the handler has already set the promise, so a closed connection returns its
    // error at once without waiting out the patience.
    if (future.wait_for(patience) == std::future_status::ready) return future.get();
    // The reply may still come; it then goes to the promise nobody waits for.
    return CallResult{false, Json(), std::string(method) + ": no answer from the browser in time"};
}

void Connection::ReadLoop() {
    FrameSplitter splitter;
    std::vector<std::string> frames;
    char buffer[65536];
    std::string why = "the browser closed the pipe";
    for (;;) {
        pollfd fds[2] = {{fromBrowser_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        // A timeout of -1 makes poll wait until the pipe or the eventfd has something.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            why = std::string("poll: ") + std::strerror(errno);
            break;
        }
        // The wake is checked before the pipe, so Stop wins even when browser data is also ready.
        if (fds[1].revents != 0) {
            why = "the connection was stopped";
            break;
        }
        const ssize_t n = ::read(fromBrowser_.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is end of file and keeps the default reason; only a real error replaces it.
        if (n <= 0) {
            if (n < 0) why = std::string("read: ") + std::strerror(errno);
            break;
        }
        // Each read may hold several frames or part of one: "A\0B" delivers "A" and keeps "B"
        // until its NUL arrives.
        if (!splitter.Append(std::string_view(buffer, static_cast<size_t>(n)), frames)) {
            why = "the browser sent a message beyond the size limit";
            break;
        }
        for (auto& frame : frames) Deliver(std::move(frame));
        frames.clear();
    }
    // Closing our end lets the browser see the end too.
    ::shutdown(toBrowser_.Get(), SHUT_RDWR);
    // Called only here, once, after the reader's loop has ended.
    MarkClosed(why);
}

void Connection::Deliver(std::string text) {
    auto message = ParseMessage(text);
    if (!message) return;  // not a protocol message: nothing waits for it
    if (message->kind == Message::Kind::Event) {
        std::lock_guard guard(queueLock_);
        // The lane is chosen by method, so urgent events keep their own order apart from the
        // others.
        Lane& lane = urgentMethods_.contains(message->method) ? urgent_ : events_;
        lane.events.push_back(std::move(*message));
        lane.changed.notify_one();
        return;
    }
    ReplyHandler handler;
    {
        std::lock_guard guard(stateLock_);
        auto it = pending_.find(message->id);
        if (it == pending_.end()) return;  // a reply nobody waits for any more
        handler = std::move(it->second);
        pending_.erase(it);
    }
    // An Error message carries the text that ErrorText built; its JSON payload is not passed on.
    if (message->kind == Message::Kind::Reply) {
        handler(CallResult{true, std::move(message->payload), {}});
    } else {
        handler(CallResult{false, Json(), message->errorText});
    }
}

void Connection::MarkClosed(const std::string& why) {
    std::map<int64_t, ReplyHandler> failed;
    {
        std::lock_guard guard(stateLock_);
        open_ = false;
        closedWhy_ = why;
        // The handlers are swapped out under the lock and run outside it, so a handler that calls
        // Send gets no deadlock; it sees open_ false and fails at once.
        failed.swap(pending_);
    }
    for (auto& [id, handler] : failed) handler(CallResult{false, Json(), "the browser has ended: " + why});
    std::lock_guard guard(queueLock_);
    // Set after the pending handlers have run, so the lanes end only once every waiting command
    // has failed.
    queueEnded_ = true;
    events_.changed.notify_one();
    urgent_.changed.notify_one();
}

std::optional<Message> Connection::NextEvent(Lane& lane) {
    std::unique_lock guard(queueLock_);
    // Events queued before the end are still handed out; nullopt comes only when the lane is empty
    // and the queue has ended.
    lane.changed.wait(guard, [&] { return started_ && (!lane.events.empty() || queueEnded_); });
    if (lane.events.empty()) return std::nullopt;
    Message message = std::move(lane.events.front());
    lane.events.pop_front();
    return message;
}

void Connection::UrgentLoop() {
    while (auto message = NextEvent(urgent_)) {
        if (onEvent_) onEvent_(*message);
    }
    std::lock_guard guard(queueLock_);
    // EventLoop waits on this flag before it runs the closed handler.
    urgentDone_ = true;
    urgentEnded_.notify_one();
}

void Connection::EventLoop() {
    while (auto message = NextEvent(events_)) {
        if (onEvent_) onEvent_(*message);
    }
    {
        // The closed handler runs after the last event of both threads.
        std::unique_lock guard(queueLock_);
        // Without this wait, the closed handler could run while the urgent thread is still inside
        // onEvent_.
        urgentEnded_.wait(guard, [this] { return urgentDone_; });
    }
    std::string why;
    {
        std::lock_guard guard(stateLock_);
        why = closedWhy_;
    }
    if (onClosed_) onClosed_(why);
}

}  // namespace win::cdp
