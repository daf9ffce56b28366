/*
 * Builds the borderless dialog that the product's windows share. The constructor makes a frameless
 * window, creates a styled content panel of the requested size, and hands that panel to a form
 * designer, which draws the frame around it. It then applies the look's style sheet and installs
 * drag moving. The placement depends on whether an owner is given. showEvent applies the placement
 * on each show the program starts. SetLook and ResizePanel each update both the designer and the
 * dialog so the frame and the controls stay in step.
 */
#include "center/ui/hc_dialog.h"

#include <QShowEvent>

#include "center/ui/window_behaviour.h"

namespace nv {

// Fills one template through arg in the order edge, light, hover, press, text, so the two looks
// differ only in colour. The text colour (%5) is reused for captions, button text and the border
// of a focused control.
QString LookStyleSheet(bool red) {
    // Green: calm green edges; red: warm red edges. Same shapes for both.
    const QString edge = red ? "#c43c3c" : "#6fa35b";
    const QString light = red ? "#fbe3e1" : "#e2f1da";
    const QString hover = red ? "#f7cdca" : "#d1eac4";
    const QString press = red ? "#efb3ae" : "#bcdca9";
    const QString text = red ? "#5a1212" : "#22401a";
    return QString(
               "QWidget#hcPanel { background: #ffffff; }"
               "QLabel { color: #1f2b36; }"
               "QLabel[nvRole=\"caption\"] { color: %5; font-weight: bold; }"
               "QPushButton { min-width: 68px; min-height: 21px; padding: 1px 10px;"
               "  border: 1px solid %1; border-radius: 3px; color: %5;"
               "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 %2); }"
               "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 %3); }"
               "QPushButton:pressed { background: %4; }"
               "QPushButton:default { font-weight: bold; }"
               "QPushButton:focus { border: 1px solid %5; }"
               "QLineEdit { border: 1px solid %1; border-radius: 2px; padding: 2px 4px; background: #ffffff;"
               "  lineedit-password-character: 42; }"
               "QLineEdit:focus { border: 1px solid %5; }")
        .arg(edge, light, hover, press, text);
}

// With an owner the dialog centres on it, and without one it goes to the bottom-right; callers can
// override this with SetPlacement before showing.
THcDialog::THcDialog(QWidget* owner, bool smallLogo, bool red, QSize panelSize, bool stayOnTop)
    : QDialog(owner), placement_(owner != nullptr ? TPlacement::CenterOnOwner : TPlacement::BottomRight) {
    Qt::WindowFlags flags = windowFlags() | Qt::FramelessWindowHint;
    if (stayOnTop) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    auto* panel = new QWidget(this);
    panel->setObjectName("hcPanel");
    // A plain QWidget paints no style-sheet background unless WA_StyledBackground is set, so the
    // hcPanel rule would have no effect without this line.
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->resize(panelSize);
    // From here on Panel() is reached through the designer, which owns the frame around the panel.
    designer_ = new ThcFormDesigner(this, smallLogo, red, panel);
    // The sheet is set on the dialog, so it cascades to every control built on the panel.
    setStyleSheet(LookStyleSheet(red));
    TDragMover::Install(this);
}

void THcDialog::ResizePanel(QSize size) {
    Panel()->resize(size);
    // The designer must lay out again because the frame is sized around the panel.
    designer_->Layout();
}

void THcDialog::SetLook(bool red, bool smallLogo) {
    designer_->SetLook(red, smallLogo);
    // The sheet has to be rebuilt as well, because the designer alone does not recolour the
    // panel's controls.
    setStyleSheet(LookStyleSheet(red));
}

QMargins THcDialog::PanelMargins() const {
    // The top margin is 12 with the small logo and 22 with the big one; the big logo reaches 18
    // pixels into the panel, so 22 leaves a 4-pixel gap.
    return QMargins(14, designer_->SmallLogo() ? 12 : 22, 14, 12);
}

void THcDialog::Place() {
    switch (placement_) {
        case TPlacement::BottomRight:
            PlaceBottomRight(this);
            break;
        case TPlacement::CenterOnOwner:
            CenterOn(this, parentWidget());
            break;
        case TPlacement::Manual:
            break;
    }
}

void THcDialog::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, such as restoring a minimised window,
    // so the window is not snapped back to its placement after the user has dragged it.
    if (!event->spontaneous()) Place();
    QDialog::showEvent(event);
}

}  // namespace nv
