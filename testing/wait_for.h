// Waiting in tests for something another thread or process brings about: the condition is
// polled until it holds or the patience runs out, and asked once more at the end, so a slow,
// loaded machine only makes a test slower, never wrong.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace nvtest {

inline constexpr std::chrono::milliseconds kDefaultPatience{20000};

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds patience = kDefaultPatience,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    for (auto end = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(interval)) {
        if (condition()) return true;
    }
    return condition();
}

}  // namespace nvtest
