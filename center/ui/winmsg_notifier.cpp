#include "center/ui/winmsg_notifier.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

#include <string>

#include "common/log/log.h"

namespace nv {

TWinMsgWindow::TWinMsgWindow(std::string_view className, win::WindowProc proc, std::string_view title,
                             QObject* parent)
    : QObject(parent) {
    window_ = win::Window::Create(className, std::move(proc), title);
    if (window_ == nullptr) {
        LogError("TWinMsgWindow.Create " + std::string(className) + " failed, error " +
                 std::to_string(static_cast<uint32_t>(win::LastWinMsgError())));
        return;
    }
    notifier_ = new QSocketNotifier(window_->Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TWinMsgWindow::DispatchWaiting);
}

TWinMsgWindow::~TWinMsgWindow() {
    // The notifier must let go of the descriptor before the window closes it.
    delete notifier_;
    notifier_ = nullptr;
}

win::HWND TWinMsgWindow::Handle() const { return window_ ? window_->Handle() : nullptr; }

void TWinMsgWindow::DispatchWaiting() {
    // Off while the procedures run: a nested event loop inside one must not dispatch again
    // into the same endpoint.
    notifier_->setEnabled(false);
    handled_ += window_->Dispatch();
    notifier_->setEnabled(true);
}

void PostTo(QObject* context, std::function<void()> fn) {
    if (context == nullptr) {
        LogError("PostTo: no receiver; the posted work is dropped");
        return;
    }
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void PostToGui(std::function<void()> fn) { PostTo(QCoreApplication::instance(), std::move(fn)); }

}  // namespace nv
