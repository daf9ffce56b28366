// nv_tray_question_bench [COUNT]: from a question's arrival at the tray to its window on
// screen. Each round hands an Ask-mode question to the question desk on a pipe-thread
// stand-in, which queues it and posts "wmNorvaneTray" wParam 2 to a window-message window
// in the Qt loop; the GUI thread shows the next question (TNotifyForm, modal) and the clock
// stops at the window's first paint. Prints p50, p90 and max in milliseconds. Not in CTest:
// run it on Xvfb (DISPLAY) or offscreen. Uses a machine root of its own.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "center/ui/winmsg_notifier.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"
#include "tray/app/notify_form.h"
#include "tray/logic/question_desk.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchView : public nv::TrayView, public QObject {
public:
    BenchView() {
        message_ = win::RegisterWindowMessage(nv::kMsgTray);
        window_ = std::make_unique<nv::TWinMsgWindow>(
            "classNorvaneTrayBench",
            [this](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM) -> win::LRESULT {
                if (msg == message_ && wParam == nv::kTrayNextQuestion) {
                    QMetaObject::invokeMethod(this, [this] { desk->ShowNext(); }, Qt::QueuedConnection);
                }
                return 1;
            });
    }
    void PostTrayMessage(win::WPARAM wParam, win::LPARAM lParam) override {
        win::PostMessage(window_->Handle(), message_, wParam, lParam);
    }
    nv::WindowResult ShowWindow(const nv::WindowModel& model) override {
        toShow.push_back(std::chrono::duration<double, std::milli>(Clock::now() - arrived).count());
        nvtray::TNotifyForm form(model);
        form.installEventFilter(this);
        painted_ = false;
        form.exec();
        return form.Result();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - arrived).count());
            auto* form = static_cast<nvtray::TNotifyForm*>(watched);
            QTimer::singleShot(0, form, [form] { form->done(1); });
        }
        return false;
    }
    int ShowServiceDialog(const nv::ServiceDialogModel&) override { return nv::kServiceDialogExit; }
    bool StartupWindowOpen() const override { return false; }
    void ShowIconState(const nv::TrayIconState&) override {}
    void ShowBalloon(const nv::TrText&, const nv::TrText&, int) override {}
    std::optional<std::string> PromptPassword(bool) override { return std::nullopt; }
    std::optional<int> ShowInstallModeDialog(const nv::InstallModeModel&) override { return std::nullopt; }
    void Quit() override {}
    void OpenUrl(const std::string&) override {}

    nv::TQuestionDesk* desk = nullptr;
    Clock::time_point arrived;
    std::vector<double> samples;
    std::vector<double> toShow;  // arrival to the start of ShowWindow (queue, post, desk)

private:
    win::UINT message_ = 0;
    std::unique_ptr<nv::TWinMsgWindow> window_;
    bool painted_ = false;
};

class NoAnswer : public nv::AnswerSink {
public:
    void SendAnswer(const std::string&, const std::string&) override {}
};

std::string Question(int round) {
    // Another process each round, so every question gets its window.
    const std::string n = std::to_string(round);
    return "type=question\r\nqid=" + n + "\r\nACTION=1\r\nFILE_CUSTOM=1\r\nFOLDER=0\r\nFILE_NAME=report" + n +
           ".txt\r\nFILE_PATH=C:\\docs\r\nPROCESS_NAME=tool" + n + ".exe\r\nPROCESS_PATH=C:\\tools\r\nPROCESS_PID=" + n;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    char rootTemplate[] = "/tmp/nv-tray-bench.XXXXXX";
    if (::mkdtemp(rootTemplate) == nullptr) return 1;
    ::setenv("NORVANE_ROOT", rootTemplate, 1);
    ::setenv("NORVANE_SESSION", "1", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    BenchView view;
    nv::DeskContext context{.mode = [] { return 1; }, .installMode = [] { return false; },
                            .now = [] { return nv::NowAsDateTime(); }, .language = [] { return std::string("en"); },
                            .settings = [] { return nv::TraySettings{}; }};
    nv::TQuestionDesk desk(view, context);
    view.desk = &desk;
    NoAnswer sink;
    int round = 0;
    // The pipe thread runs beside the GUI thread, as in the tray: the GUI thread never waits
    // for it while a question is on its way (only before the next one starts).
    std::thread pipeThread;
    std::function<void()> next = [&] {
        if (pipeThread.joinable()) pipeThread.join();
        if (round == count) {
            QApplication::quit();
            return;
        }
        ++round;
        view.arrived = Clock::now();
        pipeThread = std::thread([&, r = round] { desk.HandleQuestion(Question(r), &sink); });
    };
    // One question after the other: the next starts once the previous window has closed.
    QTimer pacer;
    pacer.setInterval(20);
    QObject::connect(&pacer, &QTimer::timeout, [&] {
        if (static_cast<int>(view.samples.size()) == round && desk.QueueLength() == 0 && !desk.WindowOpen()) next();
    });
    pacer.start();
    QApplication::exec();
    std::error_code ignored;
    std::filesystem::remove_all(rootTemplate, ignored);
    std::vector<double> s = view.samples;
    if (s.empty()) return 1;
    std::vector<double> q = view.toShow;
    std::sort(q.begin(), q.end());
    std::sort(s.begin(), s.end());
    std::printf("question to window on screen (%s), %zu rounds: p50 %.1f ms, p90 %.1f ms, max %.1f ms\n",
                QApplication::platformName().toUtf8().constData(), s.size(), s[s.size() / 2], s[s.size() * 9 / 10],
                s.back());
    std::printf("  of which arrival to the window's creation (desk, queue, message): p50 %.1f ms\n", q[q.size() / 2]);
    return 0;
}
