// The tray's own small dialogs: TSrvErrDlg (the service problem, three variants) and
// TInstallMode (the install-mode period). Borderless, always on top, moved by dragging,
// 10 pixels from the bottom-right of the work area (THcDialog). Object names for tests: "btnAction",
// "btnExit", "lstPeriod", "btnOK", "btnCancel".
#pragma once

#include "center/ui/hc_dialog.h"
#include "tray/logic/tray_view.h"

class QComboBox;
class QVBoxLayout;

namespace nvtray {

// The product's frame (small logo) with a column of texts and a button row.
class TTextDialog : public nv::THcDialog {
    Q_OBJECT
public:
    TTextDialog(const QString& objectName, bool redLook);

protected:
    QVBoxLayout* Body() const { return body_; }
    void AddText(const nv::TrText& text, const char* name, bool bold = false);
    // Sizes the panel to what was added.
    void Finish();

private:
    QVBoxLayout* body_;
};

class TSrvErrDlg : public TTextDialog {
    Q_OBJECT
public:
    explicit TSrvErrDlg(const nv::ServiceDialogModel& model);
    // kServiceDialogAction or kServiceDialogExit (also for Escape).
    int Choice() const { return result() == QDialog::Accepted ? nv::kServiceDialogAction : nv::kServiceDialogExit; }
};

class TInstallMode : public TTextDialog {
    Q_OBJECT
public:
    explicit TInstallMode(const nv::InstallModeModel& model);
    int PeriodIndex() const;

private:
    QComboBox* periods_ = nullptr;
};

}  // namespace nvtray
