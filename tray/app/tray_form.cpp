#include "tray/app/tray_form.h"

#include <string>

#include "common/log/log.h"
#include "common/settings/names.h"

namespace nvtray {

TTrayForm::TTrayForm(Handlers handlers) : handlers_(std::move(handlers)) {
    msgTray_ = win::RegisterWindowMessage(nv::kMsgTray);
    window_ = win::Window::Create(
        nv::kTrayWindowClass,
        [this](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
            return OnMessage(msg, wParam, lParam);
        },
        "Norvane");
    if (!window_) {
        nv::LogError("TTrayForm.Create the tray window could not be made, error " +
                     std::to_string(static_cast<uint32_t>(win::LastWinMsgError())));
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(window_->Fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { window_->Dispatch(); });
}

TTrayForm::~TTrayForm() = default;

void TTrayForm::ShowBalloon(const QString& title, const QString& text) {
    icon_.showMessage(title, text, QSystemTrayIcon::Information, 3000);
}

win::LRESULT TTrayForm::OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    if (msg != msgTray_ || msgTray_ == 0) return 0;
    try {
        switch (wParam) {
            case nv::kTrayEnd:
                if (handlers_.end) handlers_.end();
                break;
            case nv::kTrayShowMode:
                if (handlers_.showMode) handlers_.showMode(static_cast<int>(lParam));
                break;
            case nv::kTrayNextQuestion:
                if (handlers_.nextQuestion) handlers_.nextQuestion();
                break;
            case nv::kTrayServiceState:
                if (handlers_.serviceState) handlers_.serviceState(static_cast<int>(lParam));
                break;
            case nv::kTrayUpdateInstalling:
                ShowBalloon(tr("Norvane Update"), tr("Norvane will now install application and database updates."));
                break;
            case nv::kTrayUpdateInstalled:
                ShowBalloon(tr("Norvane Update"), tr("Norvane has been successfully updated."));
                break;
            default:
                break;
        }
    } catch (...) {
        nv::LogError("TTrayForm.OnMessage wParam=" + std::to_string(wParam) + " " +
                     nv::ExceptionText(std::current_exception()));
    }
    return 1;
}

}  // namespace nvtray
