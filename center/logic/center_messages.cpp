/*
 * Turns messages from other processes into calls on the CenterView. Handle sends WM_COPYDATA to
 * OnCopyData, which shows a version status line parsed by StatusLineFromCopyData, and sends the
 * registered center message to OnCenterMessage, which switches on wParam. Some cases also set a
 * service event, or hand a downloaded update to the service before force-closing the window. At
 * start-up, ActivateRunningCenter and StartTrayIfMissing post to a running center or start the
 * tray.
 */
#include "center/logic/center_messages.h"

#include "center/logic/center_events.h"
#include "common/launch/program_launch.h"
#include "common/lists/list_file.h"
#include "common/log/log.h"
#include "common/settings/settings.h"
#include "common/sys/sync.h"

namespace nv {

std::optional<StatusLine> StatusLineFromCopyData(uintptr_t kind, std::string_view bytes) {
    // Any other copy-data kind is not a status line.
    if (kind != kCopyDataStatusLine) return std::nullopt;
    if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    // The NUL cut and the trim come before the red-marker test, so only the first byte of the
    // trimmed text can mark the line red.
    std::string_view text = TrimListText(bytes, 1);
    StatusLine line;
    if (!text.empty() && text.front() == '\x01') {
        line.red = true;
        text.remove_prefix(1);
    }
    line.text = std::string(text);
    return line;
}

TCenterMessages::TCenterMessages(CenterView& view, TCenterEvents& events)
    : view_(view), events_(events), messageId_(win::RegisterWindowMessage(kMsgCenter)) {}

bool TCenterMessages::Handle(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    // Copy data is taken whenever lParam is set, whatever its kind, and counts as handled even
    // when it is not a status line.
    if (msg == win::WM_COPYDATA && lParam != 0) {
        OnCopyData(*reinterpret_cast<const win::COPYDATASTRUCT*>(lParam));
        return true;
    }
    // A registration that failed leaves 0, which must not match message 0.
    if (messageId_ == 0 || msg != messageId_) return false;
    OnCenterMessage(wParam, lParam);
    return true;
}

void TCenterMessages::OnCenterMessage(win::WPARAM wParam, win::LPARAM lParam) {
    switch (wParam) {
        case kCenterClose:
            // The flag is set before closing, so the close path skips the closing dialog.
            forcedClose_ = true;
            view_.CloseWindow();
            break;
        case kCenterShowPage:
            // A page outside 0 to kCenterPageCount minus 1 only brings the window to the front.
            if (lParam >= 0 && lParam < kCenterPageCount) view_.ShowPage(static_cast<CenterPage>(lParam));
            view_.BringToFront();
            break;
        case kCenterShowMode:
            // Unlike ValidMode, a mode out of range is ignored here, not shown as Ask Mode.
            if (lParam >= kModeDisabled && lParam <= kModeDeny) {
                view_.ShowMode(static_cast<int>(lParam));
            } else {
                LogWarning("TCenterMessages mode " + std::to_string(lParam) + " out of range ignored");
            }
            break;
        case kCenterVersionChecked: view_.RefreshVersions(); break;
        case kCenterVersionCheckFailed: view_.ShowVersionStatus(kVersionCheckFailed, true); break;
        case kCenterVersionProgress:
            // 1 means checking, shown in black; 2 means failed, shown in red. Any other value does
            // nothing.
            if (lParam == 1) view_.ShowVersionStatus(kVersionChecking, false);
            if (lParam == 2) view_.ShowVersionStatus(kVersionCheckFailed, true);
            break;
        case kCenterDefinitionsUpdated:
            view_.DefinitionsUpdated();
            events_.RefreshService();
            break;
        case kCenterUpdateDownloaded:
            // ShowMessage returns only when the dialog is closed, so the hand-over and the forced
            // close follow the user's OK.
            view_.ShowMessage(kUpdateDownloadedTitle, kUpdateDownloadedText);
            view_.DisableSaveButtons();
            HandUpdateToService();
            forcedClose_ = true;
            view_.CloseWindow();
            break;
        case kCenterShowInfoPage: view_.ReloadInfoPage(); break;
        default: break;  // 9 (the tray's safe-process list) and others: no effect
    }
}

// The service takes the signed package from "Update\" when its root-only event is set. A
// desktop user's center may not set it: an elevated silent update does, after checking again.
void TCenterMessages::HandUpdateToService() {
    // Setting the root-only event succeeds only with enough rights. Otherwise an elevated
    // autoupdate is started to hand over the package.
    if (TEvent(std::string("Global\\") + kEvUpdateService).Set()) return;
    LogInfo("TCenterMessages the update is handed to the service through an elevated autoupdate");
    if (!StartCenterProgram("autoupdate", Elevation::WhenNotRoot))
        LogError("TCenterMessages could not start the elevated autoupdate; the update waits in Update\\");
}

void TCenterMessages::OnCopyData(const win::COPYDATASTRUCT& data) {
    // A null pointer with a size is refused; a null pointer with size 0 reads as no bytes.
    if (data.lpData == nullptr && data.cbData != 0) return;
    std::string_view bytes(static_cast<const char*>(data.lpData), data.lpData ? data.cbData : 0);
    if (auto line = StatusLineFromCopyData(data.dwData, bytes)) view_.ShowVersionStatus(line->text, line->red);
}

// True only when the show-page message was posted. On false, the caller goes on to open another
// center.
bool ActivateRunningCenter(int pageToPost) {
    win::HWND center = FindCenterWindow();
    if (center == nullptr) return false;
    const win::UINT message = win::RegisterWindowMessage(kMsgCenter);
    if (!win::PostMessage(center, message, kCenterShowPage, pageToPost)) {
        LogWarning("ActivateRunningCenter the running center did not take the message; opening another");
        return false;
    }
    return true;
}

bool StartTrayIfMissing() {
    // False when a tray window already exists or the start failed.
    if (FindTrayWindow() != nullptr) return false;
    return StartTrayProgram();
}

}  // namespace nv
