/*
 * Keeps the logging module's shared state in properties of the desktop window, where every process
 * of the session can read and change it, and talks to the viewer through WM_COPYDATA. Window
 * handles travel as 64-bit integers and become HWND only at the call.
 */
#include "common/log/log_desktop.h"

#include <unistd.h>

#include "platform/winmsg/winmsg.h"

namespace nv::logging {
namespace {

win::HWND AsWindow(uint64_t handle) { return reinterpret_cast<win::HWND>(static_cast<uintptr_t>(handle)); }

}  // namespace

int64_t NextDesktopCounter() {
    win::HWND desktop = win::GetDesktopWindow();
    // An unset property reads as 0, so the first call returns 1.
    intptr_t next = win::GetProp(desktop, "KW2CACHECOUNTER") + 1;
    win::SetProp(desktop, "KW2CACHECOUNTER", next);
    return next;
}

bool DesktopCacheMode() { return win::GetProp(win::GetDesktopWindow(), "KW2CACHELOG") == 1; }

std::optional<uint64_t> DesktopViewerWindow() {
    intptr_t handle = win::GetProp(win::GetDesktopWindow(), "KW2WINDOWHANDLE");
    if (handle == 0) return std::nullopt;
    return static_cast<uint64_t>(handle);
}

bool IsOwnViewerWindow(uint64_t window) {
    // Log lines name files, users and processes: they go to a viewer of the logging
    // process's own user only, whoever set the desktop property.
    uid_t owner = 0;
    // Refuses a dead handle, and also one whose owning user cannot be determined.
    return win::IsWindow(AsWindow(window)) && win::GetWindowUserId(AsWindow(window), owner) && owner == geteuid();
}

bool SendToViewer(uint64_t window, std::string_view text) {
    std::string withNul(text);
    withNul.push_back('\0');
    win::COPYDATASTRUCT data{};
    data.dwData = 0;
    // cbData counts the NUL, so the receiver can read lpData as a C string.
    data.cbData = static_cast<uint32_t>(withNul.size());
    data.lpData = withNul.data();
    uintptr_t result = 0;
    // A hung viewer, or 100 ms without an answer, makes the send fail instead of blocking the
    // logging thread.
    return win::SendMessageTimeout(AsWindow(window), win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data),
                                   win::SMTO_ABORTIFHUNG, 100, &result) != 0;
}

}  // namespace nv::logging
