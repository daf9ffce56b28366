// Answers the modal windows a test's click opens: each action takes the next modal window
// that shows, in order. A window opened inside another's modal loop needs answers made inside
// that action (a timer does not fire again while its own action runs).
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace nvcentertest {

class ModalAnswers : public QObject {
public:
    explicit ModalAnswers(std::deque<std::function<void(QWidget*)>> actions) : actions_(std::move(actions)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }
    size_t Left() const { return actions_.size(); }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || actions_.empty()) return;
        auto action = std::move(actions_.front());
        actions_.pop_front();
        action(modal);
    }
    std::deque<std::function<void(QWidget*)>> actions_;
    QTimer timer_;
};

}  // namespace nvcentertest
