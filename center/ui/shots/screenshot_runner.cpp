/*
 * Shows each selected shot's window in front of a full-screen backdrop, waits for it to paint,
 * grabs the screen around its frame and writes a PNG into the folder named by the first argument.
 * An optional second argument keeps only the shots whose name contains it, matched
 * case-sensitively. Windows are made, shown, grabbed and deleted one at a time. The exit code is 2
 * for too few arguments and 1 when the folder cannot be made or any shot fails.
 */
#include "center/ui/shots/screenshot_runner.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace nv {
namespace {

// Lets the window manager-less X server map and paint the window.
void Settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    // Events are handled in slices of at most 20 ms, with 10 ms pauses, until the time is up, so a
    // 300 ms settle takes several rounds.
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// A plain desktop behind the windows, so their shape and rim show.
std::unique_ptr<QWidget> MakeDesktop(QScreen* screen) {
    auto desktop = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    desktop->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #5d7a96, stop:1 #8ea7bd);");
    desktop->setGeometry(screen->geometry());
    desktop->show();
    return desktop;
}

}  // namespace

int RunScreenshots(QApplication& app, const std::vector<TScreenshot>& shots) {
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [NAME-SUBSTRING]\n", qPrintable(args.value(0)));
        return 2;
    }
    const QDir out(args[1]);
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(out.path()));
        return 1;
    }
    const QString filter = args.value(2);
    QScreen* screen = QGuiApplication::primaryScreen();
    auto desktop = MakeDesktop(screen);
    // The backdrop is painted before the first window goes in front of it, and its unique_ptr
    // keeps it for the whole run.
    Settle(200);

    int failures = 0;
    for (const TScreenshot& shot : shots) {
        if (!filter.isEmpty() && !shot.name.contains(filter)) continue;
        // The unique_ptr deletes each window at the end of its iteration, after it has been
        // hidden.
        std::unique_ptr<QWidget> window(shot.make());
        if (window == nullptr) {
            std::fprintf(stderr, "%s: no window\n", qPrintable(shot.name));
            ++failures;
            continue;
        }
        window->show();
        window->raise();
        Settle(300);
        if (shot.afterShown) {
            shot.afterShown(window.get());
            Settle(300);
        }
        // The area is the frame plus 12 pixels on each side, clipped to the screen. A frame at
        // (100,100) of 436 by 229 gives (88,88) of 460 by 253.
        const QRect area = window->frameGeometry().adjusted(-12, -12, 12, 12).intersected(screen->geometry());
        // Window id 0 grabs from the screen itself, so the backdrop around the window appears as
        // well.
        const QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        const QString file = out.filePath(shot.name + ".png");
        if (picture.isNull() || !picture.save(file)) {
            std::fprintf(stderr, "%s: cannot grab or write %s\n", qPrintable(shot.name), qPrintable(file));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
        window->hide();
        QCursor::setPos(screen->geometry().bottomRight());  // out of the way of the next window
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace nv
