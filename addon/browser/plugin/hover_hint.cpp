/*
 * Shows a shield's information window after the mouse rests. Over records a pending request due
 * rest_ later, Out cancels it, and Click makes a pending one due at once. The thread started in
 * the constructor waits on changed_ until the request is due, then calls show_ once without
 * holding lock_. The destructor sets stop_ and joins that thread.
 */
#include "addon/browser/plugin/hover_hint.h"

#include "addon/engine/base/engine_log.h"

namespace mrg {

HoverHint::HoverHint(Show show, std::chrono::milliseconds rest)
    : show_(std::move(show)), rest_(rest), thread_([this] { Run(); }) {}

HoverHint::~HoverHint() {
    {
        std::lock_guard hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void HoverHint::Over(const std::string& target, int x, int y) {
    if (target.empty()) return;
    {
        std::lock_guard hold(lock_);
        // Repeated events at the same point keep the original due time instead of pushing it back.
        if (x == lastX_ && y == lastY_ && pending_) return;  // the mouse did not move
        lastX_ = x;
        lastY_ = y;
        pending_ = Pending{target, x, y, std::chrono::steady_clock::now() + rest_};
    }
    changed_.notify_all();
}

void HoverHint::Out() {
    {
        std::lock_guard hold(lock_);
        pending_.reset();
    }
    changed_.notify_all();
}

void HoverHint::Click(const std::string& target, int x, int y) {
    {
        std::lock_guard hold(lock_);
        if (!pending_) return;
        lastX_ = x;
        lastY_ = y;
        // A click with an empty target keeps the pending target and shows at the click point.
        pending_ = Pending{target.empty() ? pending_->target : target, x, y, std::chrono::steady_clock::now()};
    }
    changed_.notify_all();
}

void HoverHint::Run() {
    std::unique_lock hold(lock_);
    while (!stop_) {
        if (!pending_) {
            changed_.wait(hold);
            continue;
        }
        if (std::chrono::steady_clock::now() < pending_->due) {
            // Notifications can wake this early, so the loop re-checks pending_, which may have
            // changed or been cleared.
            changed_.wait_until(hold, pending_->due);
            continue;
        }
        Pending due = *pending_;
        pending_.reset();
        // Unlocked so that Over, Out and Click do not block while show_ runs. Exceptions are
        // logged so the thread keeps running.
        hold.unlock();
        try {
            show_(due.target, due.x, due.y);
        } catch (const std::exception& e) {
            LogError(std::string("TPageMarkerHint error ") + e.what());
        }
        hold.lock();
    }
}

}  // namespace mrg
