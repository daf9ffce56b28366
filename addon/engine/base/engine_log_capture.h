// Test helper: collects the engine's log lines while alive.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "addon/engine/base/engine_log.h"

namespace mrgtest {

// Installs its tap on construction and clears the engine's tap on destruction, so only the newest
// capture receives lines. A second capture replaces the first's tap, and whichever is destroyed
// first removes the tap for both.
class LogCapture {
public:
    LogCapture() {
        mrg::SetLogTap([this](mrg::LogLevel, std::string_view text) {
            // The tap already runs under the engine's tap mutex; this lock only guards lines_
            // against Has and All called from the test thread.
            std::lock_guard<std::mutex> hold(lock_);
            lines_.emplace_back(text);
        });
    }
    ~LogCapture() { mrg::SetLogTap({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool Has(std::string_view part) const {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& l : lines_) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::string All() const {
        std::lock_guard<std::mutex> hold(lock_);
        std::string s;
        for (const auto& l : lines_) s += l + "\n";
        return s;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace mrgtest
