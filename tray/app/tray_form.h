// TTrayForm: the tray's hidden window. It is a window of class "classNorvaneTray" in the
// session's window table, served by the Qt event loop, and it owns the notification-area icon
// with its hint, menu and balloons. "wmNorvaneTray" messages arrive here on the GUI thread and
// are answered with 1.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "platform/winmsg/winmsg.h"

class QMenu;

namespace nvtray {

class TTrayForm : public QObject {
    Q_OBJECT
public:
    // What the form does for the wParam codes it does not handle itself.
    struct Handlers {
        std::function<void(int mode)> showMode;             // wParam 1
        std::function<void()> nextQuestion;                 // wParam 2
        std::function<void(int serviceBits)> serviceState;  // wParam 3
        std::function<void()> end;                          // wParam 0
    };

    explicit TTrayForm(Handlers handlers);
    ~TTrayForm() override;

    // False when the window could not be made (the reason is logged).
    bool IsCreated() const { return window_ != nullptr; }
    win::HWND Handle() const { return window_ ? window_->Handle() : nullptr; }
    win::UINT TrayMessage() const { return msgTray_; }

    QSystemTrayIcon& Icon() { return icon_; }
    void ShowBalloon(const QString& title, const QString& text);

private:
    win::LRESULT OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);

    Handlers handlers_;
    win::UINT msgTray_ = 0;
    std::unique_ptr<win::Window> window_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QSystemTrayIcon icon_;
};

}  // namespace nvtray
