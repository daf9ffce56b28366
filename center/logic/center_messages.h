// The center window's side of "wmNorvaneCenter" and of the copy-data status line, over a view
// the Qt window implements; and the start rule: one center per logon session, the tray
// started when it is missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "center/logic/command_line.h"
#include "platform/winmsg/winmsg.h"

namespace nv {

class TCenterEvents;

// What the messages ask of the window. Every call comes on the GUI thread.
class CenterView {
public:
    virtual ~CenterView() = default;
    // Closes the main window without the closing dialog (the forced-close flag is set).
    virtual void CloseWindow() = 0;
    virtual void ShowPage(CenterPage page) = 0;
    // Restores the application when minimised and brings it to the front.
    virtual void BringToFront() = 0;
    // Selects the mode on the Mode page without writing it and refreshes the Center status.
    virtual void ShowMode(int mode) = 0;
    // The version check finished: refresh the version display.
    virtual void RefreshVersions() = 0;
    // The version status line of the Update page, in red or black.
    virtual void ShowVersionStatus(const std::string& text, bool red) = 0;
    // The definition files were updated: re-read the current versions, refresh the display.
    virtual void DefinitionsUpdated() = 0;
    // The standard dialog with only "OK"; returns when it is closed.
    virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
    // Disables both "Save" buttons (Mode and Settings pages).
    virtual void DisableSaveButtons() = 0;
    // A new information page was downloaded: load the page to show into the pane again.
    virtual void ReloadInfoPage() = 0;
};

inline constexpr const char* kVersionCheckFailed = "Checking of new versions has failed!";
inline constexpr const char* kVersionChecking = "Checking new versions...";
inline constexpr const char* kUpdateDownloadedTitle = "Update was successfully downloaded.";
inline constexpr const char* kUpdateDownloadedText =
    "To install the update, click on the OK button to close the application and install the new version.";
// The copy-data kind that carries the version status line.
inline constexpr uintptr_t kCopyDataStatusLine = 5;

struct StatusLine {
    std::string text;
    bool red = false;
};
// The status line a copy-data message carries: kind 5 only; the text up to a NUL, trimmed; a
// first byte 1 is removed and makes the line red.
std::optional<StatusLine> StatusLineFromCopyData(uintptr_t kind, std::string_view bytes);

class TCenterMessages {
public:
    TCenterMessages(CenterView& view, TCenterEvents& events);

    // "wmNorvaneCenter" as registered in this session.
    win::UINT messageId() const { return messageId_; }
    // Handles "wmNorvaneCenter" and WM_COPYDATA; false for any other message.
    bool Handle(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
    void OnCenterMessage(win::WPARAM wParam, win::LPARAM lParam);
    void OnCopyData(const win::COPYDATASTRUCT& data);

    // Set before the program closes its own window: no closing dialog.
    bool forcedClose() const { return forcedClose_; }
    void SetForcedClose() { forcedClose_ = true; }

private:
    void HandUpdateToService();

    CenterView& view_;
    TCenterEvents& events_;
    win::UINT messageId_;
    bool forcedClose_ = false;
};

// Program start, step 1: when a center window exists in this session, tells it to show the
// page (kNoPage: none) and come to the front, and returns true: this start ends there.
bool ActivateRunningCenter(int pageToPost);
// Program start, step 2: starts "Norvane_Tray.exe" of the program folder when no tray window
// exists and the file is there. True when it was started.
bool StartTrayIfMissing();

}  // namespace nv
