// TTrayForm: the tray's hidden window and the Qt side of the tray's logic. It is a window of
// class "classNorvaneTray" in the session's window table, served by the Qt event loop; it
// owns the notification-area icon with its hint, menu and balloons, and shows the windows the
// logic asks for. "wmNorvaneTray" is answered with 1 at once; what a message asks for runs
// right after, from the event loop, so a sender never waits for a window the user has open.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <atomic>
#include <condition_variable>
#include <map>
#include <string>
#include <memory>
#include <mutex>

#include "center/ui/winmsg_notifier.h"
#include "platform/winmsg/winmsg.h"
#include "tray/logic/tray_core.h"
#include "tray/logic/tray_texts.h"
#include "tray/logic/tray_view.h"

namespace nvtray {

class TTrayForm : public QObject, public nv::TrayView {
    Q_OBJECT
public:
    TTrayForm();
    ~TTrayForm() override;

    // False when the window could not be made (the reason is logged).
    bool IsCreated() const { return window_->IsValid(); }
    win::HWND Handle() const { return window_->Handle(); }

    // Creates the tray's logic and starts it, then shows the start-up window when it is due.
    void Start(nv::TrayOptions options);
    // Stops the logic (logs off); any dialog the main thread waits for gives "Exit".
    void Stop();

    // TrayView.
    void PostTrayMessage(win::WPARAM wParam, win::LPARAM lParam) override;
    int ShowServiceDialog(const nv::ServiceDialogModel& model) override;
    bool StartupWindowOpen() const override { return startupOpen_; }
    nv::WindowResult ShowWindow(const nv::WindowModel& model) override;
    void ShowIconState(const nv::TrayIconState& state) override;
    void ShowBalloon(const nv::TrText& title, const nv::TrText& text, int milliseconds) override;
    std::optional<std::string> PromptPassword(bool invalidBefore) override;
    std::optional<int> ShowInstallModeDialog(const nv::InstallModeModel& model) override;
    void Quit() override;
    void OpenUrl(const std::string& url) override;

    QMenu& Menu() { return menu_; }
    QMenu& ModeMenu() { return modeMenu_; }

private:
    win::LRESULT OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
    void BuildMenu();
    void TranslateMenu();
    void ShowDetail(const nv::TFileDetailedInfo& info, QWidget* owner);

    win::UINT msgTray_ = 0;
    std::unique_ptr<nv::TWinMsgWindow> window_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QMenu modeMenu_;
    std::map<int, QAction*> modeItems_;              // by mode value
    std::map<std::string, QAction*> menuItems_;      // the other items by name ("mnuOpen")
    std::map<std::string, nv::TrText> menuTexts_;    // every item's text by name
    nv::TrayIconState iconState_;
    bool iconVisible_ = false;
    std::unique_ptr<nv::TTrayCore> core_;

    std::atomic<bool> startupOpen_{false};
    std::atomic<bool> ending_{false};
    std::mutex dialogLock_;  // guards dialogResult_ (the main thread waits on dialogDone_)
    std::condition_variable dialogDone_;
    std::optional<int> dialogResult_;
};

}  // namespace nvtray
