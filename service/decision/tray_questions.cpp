/*
 * Runs one detached thread per tray connection; the thread takes that tray's requests in order,
 * asks them through the serve function and replies with its deny flag. Enqueue creates a queue and
 * starts its thread only for a tray's first request. The thread erases its queue and lowers the
 * thread count under the same lock once the queue is empty, so a later Enqueue starts a fresh
 * thread. Stop sets the stopping flag, interrupts pending answers and waits for the count to reach
 * zero.
 */
#include "service/decision/tray_questions.h"

#include <exception>
#include <thread>
#include <vector>

#include "common/log/log.h"
#include "service/ipc/hc_com_server_client.h"

namespace nv {

MTrayQuestionQueues::MTrayQuestionQueues(ServeFn serve) : serve_(std::move(serve)) {}

MTrayQuestionQueues::~MTrayQuestionQueues() { Stop(); }

MTrayQuestionQueues::Taken MTrayQuestionQueues::Enqueue(const std::shared_ptr<HCComServerClientC>& tray,
                                                        QueuedRequest request) {
    if (!tray) return Taken::Stopping;
    std::lock_guard<std::mutex> g(lock_);
    if (stopping_.load()) return Taken::Stopping;
    auto found = queues_.find(tray.get());
    if (found != queues_.end()) {
        Queue& queue = found->second;
        // The request being asked counts against the cap: 255 queued plus 1 being asked refuses
        // the next one.
        if (queue.requests.size() + queue.serving >= kQueueCap) {
            LogWarning("ScanFileName: " + std::to_string(kQueueCap) + " requests wait for the tray of " + tray->Sid() +
                       " already; " + request.path + " of process " + std::to_string(request.pid) + " denied");
            return Taken::QueueFull;
        }
        queue.requests.push_back(std::move(request));
        return Taken::Yes;
    }
    Queue& queue = queues_[tray.get()];
    queue.tray = tray;
    queue.requests.push_back(std::move(request));
    try {
        // The thread keeps only the raw key; the queue's shared_ptr keeps the tray alive for as
        // long as the queue exists.
        std::thread([this, key = tray.get()] { Serve(key); }).detach();
    } catch (const std::exception& e) {
        LogError(std::string("MTrayQuestionQueues: no thread for a tray's questions: ") + e.what());
        // With no thread to serve it, the queue is dropped, and the caller answers the request
        // itself.
        queues_.erase(tray.get());
        return Taken::Stopping;
    }
    ++threads_;
    return Taken::Yes;
}

void MTrayQuestionQueues::Serve(const HCComServerClientC* key) {
    for (;;) {
        QueuedRequest request;
        std::shared_ptr<HCComServerClientC> tray;
        {
            std::lock_guard<std::mutex> g(lock_);
            Queue& queue = queues_.at(key);
            queue.serving = 0;
            // The emptiness check and the erase share the lock with Enqueue, so a request is never
            // left in a queue that has no thread.
            if (queue.requests.empty()) {
                queues_.erase(key);
                --threads_;
                threadsDone_.notify_all();
                return;
            }
            request = std::move(queue.requests.front());
            queue.requests.pop_front();
            queue.serving = 1;
            tray = queue.tray;
        }
        bool deny = false;
        try {
            // Once stopping, requests are not asked and deny stays false, so they are allowed.
            if (!stopping_.load()) deny = serve_(tray, request, stopping_);
        } catch (...) {
            LogError("ScanFileName: EXCEPTION " + ExceptionText(std::current_exception()));
            deny = false;
        }
        try {
            if (request.reply) request.reply(deny);
        } catch (...) {
            LogError("ScanFileName reply EXCEPTION " + ExceptionText(std::current_exception()));
        }
    }
}

void MTrayQuestionQueues::Stop() {
    std::vector<std::shared_ptr<HCComServerClientC>> trays;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_.store(true);
        for (const auto& [key, queue] : queues_) trays.push_back(queue.tray);
    }
    // Interrupting wakes a serve call that is waiting on the tray, so its thread can drain and
    // exit.
    for (const auto& tray : trays) tray->PendingAnswer().Interrupt();
    std::unique_lock<std::mutex> g(lock_);
    threadsDone_.wait(g, [this] { return threads_ == 0; });
}

std::size_t MTrayQuestionQueues::Waiting(const HCComServerClientC* tray) const {
    std::lock_guard<std::mutex> g(lock_);
    auto found = queues_.find(tray);
    return found == queues_.end() ? 0 : found->second.requests.size() + found->second.serving;
}

}  // namespace nv
