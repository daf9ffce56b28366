// What the tray's logic asks of its windows side. The Qt program implements it; tests
// implement it with recorders. Each call says on which thread the logic makes it.
#pragma once

#include <optional>
#include <string>

#include "common/launch/program_launch.h"
#include "platform/winmsg/winmsg.h"
#include "tray/logic/tr_text.h"
#include "tray/logic/window_model.h"

namespace nv {

// The service-problem dialog TSrvErrDlg.
enum class ServiceDialogVariant { NotActive, NotRunning, StillNotRunning };
struct ServiceDialogModel {
    ServiceDialogVariant variant = ServiceDialogVariant::NotActive;
    TrText title, text, question, actionButton, exitButton;
    bool redLook = false;  // the still-not-running variant
};
inline constexpr int kServiceDialogAction = 1;
inline constexpr int kServiceDialogExit = 2;

// The notification-area icon, its hint and its menu.
struct TrayIconState {
    std::string icon;          // "TRAY_ICON", "TRAY_WARN", "TRAY_DIS" or "TRAY_ERR"
    TrText hint;
    int checkedMode = 1;       // the mode item with the check mark
    TrText installModeItem;    // "Switch to Install/Modify Mode" or "Re-enable Protection"
    bool operator==(const TrayIconState&) const = default;
};

// The install-mode dialog TInstallMode.
struct InstallModeModel {
    TrText title, warning, choiceLine, note, okButton, cancelButton;
    std::vector<TrText> periods;  // "In 1 minute" .. "After restart"; the first preselected
};

class TrayView {
public:
    virtual ~TrayView() = default;

    // Any thread: posts "wmNorvaneTray" wParam/lParam to the tray window. The window passes
    // it to TTrayCore::OnTrayMessage on the GUI thread.
    virtual void PostTrayMessage(win::WPARAM wParam, win::LPARAM lParam) = 0;

    // TTrayMainThr: shows TSrvErrDlg modally on the GUI thread and waits for it;
    // kServiceDialogAction or kServiceDialogExit (also when the program is ending).
    virtual int ShowServiceDialog(const ServiceDialogModel& model) = 0;

    // Any thread: true while the start-up window may still be on screen.
    virtual bool StartupWindowOpen() const = 0;

    // GUI thread: the window of a kind. Kinds 1..5 are modal and return when closed (use
    // ResultOf to compute the result); kind 0 is shown without waiting and returns {}.
    virtual WindowResult ShowWindow(const WindowModel& model) = 0;

    // GUI thread: the icon, hint and menu marks.
    virtual void ShowIconState(const TrayIconState& state) = 0;
    // GUI thread: a balloon of the tray icon, info style.
    virtual void ShowBalloon(const TrText& title, const TrText& text, int milliseconds) = 0;
    // GUI thread: TEnterPwd; the typed text, or nothing on Cancel. invalidBefore: the red
    // look and "You have entered an invalid password. Please try again:".
    virtual std::optional<std::string> PromptPassword(bool invalidBefore) = 0;
    // GUI thread: TInstallMode; the chosen period's index, or nothing on Cancel.
    virtual std::optional<int> ShowInstallModeDialog(const InstallModeModel& model) = 0;
    // GUI thread: tells the application to terminate (wParam 0, Turn Off).
    virtual void Quit() = 0;

    // Any thread: opens an address in the default browser (xdg-open).
    virtual void OpenUrl(const std::string& url) = 0;
    // Any thread: starts "Norvane.exe" from the tray's folder with one argument (may be
    // empty). The default runs StartCenterProgram (common/launch/program_launch.h): through
    // pkexec when elevation is WhenNotRoot and the tray is not root; a window the user merely
    // opens (Elevation::Never) runs as the user. Tests override it.
    virtual bool StartCenter(const std::string& argument, Elevation elevation);
};

}  // namespace nv
