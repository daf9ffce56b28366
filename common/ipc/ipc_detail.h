// Pieces the transport's threads share: the manual-reset signal behind their stop and
// terminate events, the exchange pause, and the text of a caught exception.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nv::ipc_detail {

// Each side pauses this long between two exchanges.
inline constexpr std::chrono::milliseconds kExchangePause{10};

class StopSignal {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void Reset() {
        std::lock_guard<std::mutex> g(mutex_);
        set_ = false;
    }
    bool IsSet() const {
        std::lock_guard<std::mutex> g(mutex_);
        return set_;
    }
    // True when the signal is set, at once or within the time.
    bool WaitFor(std::chrono::milliseconds time) const {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, time, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;  // guards set_
    mutable std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace nv::ipc_detail
