// The tray's own small dialogs: TSrvErrDlg (the service problem, three variants) and
// TInstallMode (the install-mode period). Borderless, always on top, moved by dragging,
// 10 pixels from the bottom-right of the work area. Object names for tests: "btnAction",
// "btnExit", "lstPeriod", "btnOK", "btnCancel".
#pragma once

#include <QDialog>
#include <QPoint>

#include "tray/logic/tray_view.h"

class QComboBox;
class QVBoxLayout;

namespace nvtray {

// A borderless window of the product's look: a coloured header bar and frame.
class TCornerDialog : public QDialog {
    Q_OBJECT
public:
    TCornerDialog(const QString& objectName, bool redLook, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QVBoxLayout* Body() const { return body_; }
    void AddText(const nv::TrText& text, const char* name, bool bold = false);

private:
    bool redLook_;
    QVBoxLayout* body_;
    QPoint dragFrom_;
};

class TSrvErrDlg : public TCornerDialog {
    Q_OBJECT
public:
    explicit TSrvErrDlg(const nv::ServiceDialogModel& model, QWidget* parent = nullptr);
    // kServiceDialogAction or kServiceDialogExit (also for Escape).
    int Choice() const { return result() == QDialog::Accepted ? nv::kServiceDialogAction : nv::kServiceDialogExit; }
};

class TInstallMode : public TCornerDialog {
    Q_OBJECT
public:
    explicit TInstallMode(const nv::InstallModeModel& model, QWidget* parent = nullptr);
    int PeriodIndex() const;

private:
    QComboBox* periods_ = nullptr;
};

}  // namespace nvtray
