// A platform window (platform/winmsg) owned by the Qt event loop of the GUI thread: its
// endpoint's descriptor sits on a QSocketNotifier, so a posted or sent message such as
// "wmNorvaneTray" arrives as a call of the window procedure on the GUI thread, and the
// procedure's result goes back to a sender that waits in SendMessageTimeout.
//
// A procedure runs inside the notifier's activation and must not open a modal window there:
// while it runs, further messages to this window wait. A handler that needs a modal window
// posts the work to itself (PostToGui) and returns at once, as the tray does with its
// question windows.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string_view>

#include "platform/winmsg/winmsg.h"

class QSocketNotifier;

namespace nv {

class TWinMsgWindow : public QObject {
    Q_OBJECT
public:
    // Creates the window on the calling thread, which must run a Qt event loop (the GUI
    // thread). IsValid() is false when the platform window could not be made; the reason is
    // logged.
    TWinMsgWindow(std::string_view className, win::WindowProc proc, std::string_view title = {},
                  QObject* parent = nullptr);
    ~TWinMsgWindow() override;

    bool IsValid() const { return window_ != nullptr; }
    win::HWND Handle() const;
    // Messages handled since creation (for tests and diagnostics).
    int Handled() const { return handled_; }

private:
    void DispatchWaiting();

    std::unique_ptr<win::Window> window_;
    QSocketNotifier* notifier_ = nullptr;  // a child of this object
    int handled_ = 0;
};

// From any thread: runs fn later on the thread of context (its event loop), in the order
// posted. Worker threads hand their results to the windows this way. Nothing runs when
// context is destroyed first.
void PostTo(QObject* context, std::function<void()> fn);
// The same on the GUI thread (the application object's thread).
void PostToGui(std::function<void()> fn);

}  // namespace nv
