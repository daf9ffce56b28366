// The pending information window of a shield: resting the mouse on a shield for half a
// second shows it; leaving the shield before then shows nothing; a click while it is pending
// shows it at once; a click with nothing pending shows nothing. Moving across a result list
// therefore starts no check.
//
// Threads: one waiting thread per hint; lock_ guards the pending request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mrg {

class HoverHint {
public:
    using Show = std::function<void(const std::string& target, int x, int y)>;
    explicit HoverHint(Show show, std::chrono::milliseconds rest = std::chrono::milliseconds(500));
    ~HoverHint();
    HoverHint(const HoverHint&) = delete;
    HoverHint& operator=(const HoverHint&) = delete;

    // The mouse is over a shield at (x, y): starts the wait, or restarts it when the mouse
    // moved since the last shield event.
    void Over(const std::string& target, int x, int y);
    void Out();
    void Click(const std::string& target, int x, int y);

private:
    struct Pending {
        std::string target;
        int x = 0, y = 0;
        std::chrono::steady_clock::time_point due;
    };
    void Run();

    Show show_;
    std::chrono::milliseconds rest_;
    std::mutex lock_;  // guards pending_, lastX_, lastY_, stop_
    std::condition_variable changed_;
    std::optional<Pending> pending_;
    int lastX_ = -1, lastY_ = -1;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace mrg
