// TNotifyForm: one window of the notification window class (start-up, Ask, information,
// continuous attack, Turn Off), drawn from the logic's WindowModel in the product's frame
// (THcDialog: big logo, green or red look, borderless, on top, moved by dragging, 10 pixels
// from the bottom-right of the work area). Every control has
// an object name and an accessible name, so tests and assistive tools can find it:
//   "btnOK", "btnCancel", "btnClose", "choice0".."choiceN", "timeList", "allowBox",
//   "lblCountdown", "btnStopCountdown", "btnFileDetail", "btnProcessDetail".
// Keyboard: the selected choice has the focus, arrows move between choices, Return is OK,
// Escape is the close button.
#pragma once

#include <QTimer>
#include <vector>

#include "center/ui/hc_dialog.h"
#include "tray/logic/window_model.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace nvtray {

class TNotifyForm : public nv::THcDialog {
    Q_OBJECT
public:
    explicit TNotifyForm(const nv::WindowModel& model, QWidget* parent = nullptr);

    // The controls' state now, and how the window closed (valid once it has closed).
    nv::WindowState State() const;
    nv::WindowResult Result() const { return nv::ResultOf(model_, State()); }

    // The countdown: seconds left, whether it runs (not stopped for good), paused by the mouse.
    int SecondsLeft() const { return secondsLeft_; }
    bool CountdownStopped() const { return countdownStopped_; }
    bool CountdownPaused() const { return paused_; }
    // One second of the countdown (the timer calls it; tests may too).
    void Tick();
    // "Stop Countdown", a link or a click into the window.
    void StopCountdown();
    // The mouse enters or leaves the window.
    void SetMouseOver(bool over);

signals:
    void linkOpened(const QString& url, int helpTopic);
    void detailRequested(bool process);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Build();
    void FitPanel();
    void AddFileLines(QVBoxLayout* layout);
    void AddChoices(QVBoxLayout* layout);
    void AddStartupCounts(QVBoxLayout* layout);
    void AddLinks(QVBoxLayout* layout);
    QLabel* MakeLink(const nv::WindowLink& link, const char* name);
    void AddButtons(QVBoxLayout* layout);
    void AddCountdown(QVBoxLayout* layout);
    QLabel* AddLabel(QVBoxLayout* layout, const nv::TrText& text, const char* name, bool bold = false);
    void UpdateAllowBox();
    void ShowCountdownText();
    void CloseBy(nv::WindowClose how);

    nv::WindowModel model_;
    nv::WindowClose closedBy_ = nv::WindowClose::CloseButton;
    QWidget* content_ = nullptr;  // the kind's panel, above the button and countdown bars
    QWidget* buttonBar_ = nullptr;
    QWidget* countdownBar_ = nullptr;
    std::vector<QRadioButton*> choices_;
    QComboBox* timeList_ = nullptr;
    QCheckBox* allowBox_ = nullptr;
    QLabel* countdown_ = nullptr;
    QPushButton* stopCountdown_ = nullptr;
    QTimer timer_;
    int secondsLeft_ = 0;
    bool countdownStopped_ = false;
    bool paused_ = false;
};

}  // namespace nvtray
