/*
 * Holds the process-wide windows layer behind one mutex; a reader gets its own shared_ptr copy,
 * which keeps the layer alive even if it is detached meanwhile.
 */
#include "addon/browser/plugin/plugin_windows.h"

#include <mutex>

namespace mrg {
namespace {
std::mutex g_windowsLock;  // guards g_windows
std::shared_ptr<IPluginWindows> g_windows;
}  // namespace

void SetPluginWindows(std::shared_ptr<IPluginWindows> windows) {
    std::lock_guard hold(g_windowsLock);
    g_windows = std::move(windows);
}

std::shared_ptr<IPluginWindows> PluginWindows() {
    std::lock_guard hold(g_windowsLock);
    return g_windows;
}

}  // namespace mrg
