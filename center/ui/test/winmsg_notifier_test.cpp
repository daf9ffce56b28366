// The Qt side of window messages: a window owned by the Qt event loop gets posted and sent
// messages from other processes and threads on the GUI thread, and a sender gets the
// procedure's result back; worker threads reach the GUI thread by PostToGui.
#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "center/ui/winmsg_notifier.h"
#include "testing/temp_root.h"

namespace {

constexpr const char* kClass = "classNvUiNotifierTest";
constexpr const char* kMessage = "wmNvUiNotifierTest";

}  // namespace

class WinMsgNotifierTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<nvtest::TempRoot> root_;
    std::unique_ptr<nv::TWinMsgWindow> window_;
    win::UINT message_ = 0;
    // Written by the window procedure on the GUI thread, read by the test on the same thread.
    int calls_ = 0;
    bool allOnGuiThread_ = true;
    win::WPARAM lastWParam_ = 0;

private slots:
    void init() {
        root_ = std::make_unique<nvtest::TempRoot>();
        setenv("NORVANE_SESSION", "5", 1);
        message_ = win::RegisterWindowMessage(kMessage);
        QVERIFY(message_ != 0);
        calls_ = 0;
        allOnGuiThread_ = true;
        window_ = std::make_unique<nv::TWinMsgWindow>(
            kClass, [this](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) -> win::LRESULT {
                if (msg != message_) return 0;
                ++calls_;
                lastWParam_ = wParam;
                if (QThread::currentThread() != QCoreApplication::instance()->thread()) allOnGuiThread_ = false;
                return static_cast<win::LRESULT>(wParam * 100 + static_cast<win::WPARAM>(lParam));
            });
        QVERIFY(window_->IsValid());
    }

    void cleanup() {
        window_.reset();
        unsetenv("NORVANE_SESSION");
        root_.reset();
    }

    void sentFromAnotherProcessReturnsTheResult() {
        QProcess peer;
        peer.start(NV_WINMSG_PEER, {"send", kClass, kMessage, "7", "3"});
        QVERIFY(peer.waitForStarted());
        // The event loop must run for the window to answer.
        QTRY_VERIFY_WITH_TIMEOUT(peer.state() == QProcess::NotRunning, 30000);
        QCOMPARE(peer.exitCode(), 0);
        QCOMPARE(peer.readAllStandardOutput().trimmed(), QByteArray("703"));
        QCOMPARE(calls_, 1);
        QVERIFY(allOnGuiThread_);
    }

    void postedFromAnotherProcessArrivesOnTheGuiThread() {
        QProcess peer;
        peer.start(NV_WINMSG_PEER, {"post", kClass, kMessage, "2", "0"});
        QVERIFY(peer.waitForFinished(30000));
        QCOMPARE(peer.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(calls_, 1, 30000);
        QCOMPARE(lastWParam_, win::WPARAM{2});
        QVERIFY(allOnGuiThread_);
    }

    void sentFromAWorkerThreadReturnsTheResult() {
        std::atomic<bool> done{false};
        std::atomic<uintptr_t> result{0};
        std::atomic<win::LRESULT> ok{0};
        win::HWND hwnd = window_->Handle();
        std::thread worker([&] {
            uintptr_t r = 0;
            ok = win::SendMessageTimeout(hwnd, message_, 4, 1, win::SMTO_NORMAL, 20000, &r);
            result = r;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
        worker.join();
        QVERIFY(ok.load() != 0);
        QCOMPARE(result.load(), uintptr_t{401});
        QCOMPARE(calls_, 1);
        QVERIFY(allOnGuiThread_);
    }

    void workerPostsRunOnTheGuiThreadInOrder() {
        std::vector<int> order;  // touched only by the posted functions, on the GUI thread
        bool onGui = true;
        std::thread worker([&] {
            for (int i = 0; i < 5; ++i) {
                nv::PostToGui([&, i] {
                    order.push_back(i);
                    if (QThread::currentThread() != QCoreApplication::instance()->thread()) onGui = false;
                });
            }
        });
        worker.join();
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), size_t{5}, 30000);
        QCOMPARE(order, (std::vector<int>{0, 1, 2, 3, 4}));
        QVERIFY(onGui);
    }
};

QTEST_GUILESS_MAIN(WinMsgNotifierTest)
#include "winmsg_notifier_test.moc"
