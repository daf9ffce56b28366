/*
 * Sends each engine line to the shared logger by its level, then to the test tap if one is set.
 * g_hasTap mirrors whether g_tap is non-empty, so lines skip the mutex when nothing watches.
 */
#include "addon/engine/base/engine_log.h"

#include <atomic>
#include <mutex>

#include "common/log/log.h"
#include "common/log/log_switches.h"

namespace mrg {
namespace {
std::mutex g_tapLock;  // guards g_tap
LogTap g_tap;
std::atomic<bool> g_hasTap{false};  // lets lines skip the lock when no tap is set
}  // namespace

void Log(LogLevel level, std::string_view text) {
    switch (level) {
        case LogLevel::Info: nv::LogInfo(text); break;
        case LogLevel::Warning: nv::LogWarning(text); break;
        case LogLevel::Error: nv::LogError(text); break;
    }
    if (!g_hasTap.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> hold(g_tapLock);
    // Checked again under the lock because SetLogTap may have cleared the tap after the relaxed
    // load.
    if (g_tap) g_tap(level, text);
}

bool LogEnabled() {
    return g_hasTap.load(std::memory_order_relaxed) || nv::logging::Current().on;
}

void SetLogTap(LogTap tap) {
    std::lock_guard<std::mutex> hold(g_tapLock);
    g_tap = std::move(tap);
    g_hasTap.store(static_cast<bool>(g_tap));
}

}  // namespace mrg
