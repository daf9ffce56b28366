// What the logging module needs of the session's desktop: the counter and cache-mode
// properties on the desktop window and the log viewer's window.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nv::logging {

// "KW2CACHECOUNTER" after incrementing it (read and written without a lock: the value is
// only informative).
int64_t NextDesktopCounter();
// "KW2CACHELOG" = 1.
bool DesktopCacheMode();
// "KW2WINDOWHANDLE", when set.
std::optional<uint64_t> DesktopViewerWindow();
// True when the handle names an existing window of the calling process's own user.
bool IsOwnViewerWindow(uint64_t window);
// WM_COPYDATA (dwData 0, the text with its terminating NUL) with SMTO_ABORTIFHUNG, 100 ms.
bool SendToViewer(uint64_t window, std::string_view text);

}  // namespace nv::logging
