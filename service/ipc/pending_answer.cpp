/*
 * Each tray's single question goes through here. A filter thread opens it and blocks in Wait,
 * while the tray's pipe thread either answers it or reports the tray gone. Both sides share one
 * mutex, and a condition variable wakes the waiter.
 */
#include "service/ipc/pending_answer.h"

#include "service/ipc/hc_com_server_client.h"

namespace nv {

void MPendingAnswer::Open(std::shared_ptr<HCComServerClientC> client) {
    std::lock_guard<std::mutex> g(mutex_);
    client_ = std::move(client);
    answered_ = false;
    deny_ = false;
}

MPendingAnswer::Result MPendingAnswer::Wait(std::chrono::milliseconds limit, const std::atomic<bool>* abandon) {
    std::unique_lock<std::mutex> g(mutex_);
    auto abandoned = [abandon] { return abandon != nullptr && abandon->load(); };
    auto settled = [this, &abandoned] {
        return answered_ || client_ == nullptr || client_->Disconnected() || abandoned();
    };
    bool done = true;
    // A zero or negative limit waits with no limit, and done stays true.
    if (limit.count() > 0) {
        done = changed_.wait_for(g, limit, settled);
    } else {
        changed_.wait(g, settled);
    }
    // An answer counts even when the tray left right after giving it.
    if (answered_) return {Outcome::Answered, deny_};
    if (!done) return {Outcome::TimedOut, false};
    // The result is Abandoned only while the tray is still connected; a closed question or a
    // departed tray reports Disconnected, which also allows.
    if (client_ != nullptr && !client_->Disconnected() && abandoned()) return {Outcome::Abandoned, false};
    return {Outcome::Disconnected, false};
}

void MPendingAnswer::Interrupt() {
    {
        // Taking the lock orders this wake-up after the flag the waiter reads.
        std::lock_guard<std::mutex> g(mutex_);
    }
    changed_.notify_all();
}

void MPendingAnswer::Close() {
    std::lock_guard<std::mutex> g(mutex_);
    client_.reset();
    answered_ = false;
    deny_ = false;
}

bool MPendingAnswer::Answer(const HCComServerClientC* from, bool deny) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The asked connection is matched by address, and a second answer to the same question is
        // dropped, so the first one holds.
        if (client_ == nullptr || client_.get() != from || answered_) return false;
        deny_ = deny;
        answered_ = true;
    }
    // The waiter is notified after the lock is released, so the woken thread can take it at once.
    changed_.notify_all();
    return true;
}

void MPendingAnswer::ClientLeft(const HCComServerClientC* client) {
    {
        // Taking the lock orders this wake-up after the disconnected flag the waiter reads.
        std::lock_guard<std::mutex> g(mutex_);
        if (client_.get() != client) return;
    }
    changed_.notify_all();
}

bool MPendingAnswer::IsOpen() const {
    std::lock_guard<std::mutex> g(mutex_);
    return client_ != nullptr;
}

}  // namespace nv
