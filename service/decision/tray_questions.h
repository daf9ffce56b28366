// The requests that wait for a tray's answer: one queue per tray connection, each served by
// a thread of its own, one request at a time, so that a tray that is slow or never answers
// holds up only its own user's asked operations. The filter port's workers only hand a
// request in and go on with the next one; the request's reply comes from the queue's thread.
//
// A queue holds at most kQueueCap requests. A request beyond that is refused at once
// (logged): each queued request is a thread of that user blocked in the drive, so a full
// queue means the user's own programs flood one file after another; refusing keeps memory
// bounded, protects the files, and touches no other user, while waiting would need either a
// port worker (holding up every user) or unbounded memory, and letting it pass would open
// the files to anyone who floods.
//
// The queues' thread ends when its queue is empty; Stop answers what is still queued with
// allow (the port is closing, which lets the operations pass too) and waits for the threads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace nv {

class HCComServerClientC;

// What a question is about, as the driver reported it, and where its answer goes.
struct QueuedRequest {
    std::string path;
    pid_t pid = 0;
    uint32_t userHash = 0;
    uint32_t action = 0;
    std::optional<uid_t> requestUid;
    // Called once with the deny flag.
    std::function<void(bool deny)> reply;
};

class MTrayQuestionQueues {
public:
    static constexpr std::size_t kQueueCap = 256;

    // Serves one request of a tray: asks it and answers the deny flag. Runs on the queue's
    // thread; `stopping` is set once Stop began.
    using ServeFn = std::function<bool(const std::shared_ptr<HCComServerClientC>& tray, const QueuedRequest& request,
                                       const std::atomic<bool>& stopping)>;

    explicit MTrayQuestionQueues(ServeFn serve);
    ~MTrayQuestionQueues();  // Stop
    MTrayQuestionQueues(const MTrayQuestionQueues&) = delete;
    MTrayQuestionQueues& operator=(const MTrayQuestionQueues&) = delete;

    enum class Taken { Yes, QueueFull, Stopping };
    // Queues the request for the tray. Unless Yes, the request was not taken and the caller
    // answers it (a full queue: deny; stopping: allow).
    Taken Enqueue(const std::shared_ptr<HCComServerClientC>& tray, QueuedRequest request);

    // Answers every queued request with allow, wakes open questions and waits for the
    // queues' threads. Later requests are not taken.
    void Stop();

    // Requests queued or being asked for that tray (for tests and logs).
    std::size_t Waiting(const HCComServerClientC* tray) const;

private:
    struct Queue {
        std::shared_ptr<HCComServerClientC> tray;
        std::deque<QueuedRequest> requests;
        std::size_t serving = 0;  // 1 while a request of this queue is being asked
    };

    void Serve(const HCComServerClientC* key);

    const ServeFn serve_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;  // the queues lock: guards queues_ and threads_
    std::condition_variable threadsDone_;
    std::map<const HCComServerClientC*, Queue> queues_;  // a queue exists while its thread runs
    int threads_ = 0;
};

}  // namespace nv
