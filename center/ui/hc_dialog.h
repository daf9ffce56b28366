// THcDialog: a window of the product's look: borderless, on top, moved by dragging, with
// the designer's frame around its content panel. The standard dialog, the help window, the
// password prompt and the tray's windows derive from it.
//
// A window builds its controls on Panel() (sized by the constructor or by ResizePanel),
// then shows itself with exec() (modal) or show(). Where it appears is its Placement.
#pragma once

#include <QDialog>
#include <QMargins>
#include <QSize>
#include <QString>

#include "center/ui/form_designer.h"

namespace nv {

enum class TPlacement {
    BottomRight,    // 10 pixels from the bottom-right of the work area (the tray's windows)
    CenterOnOwner,  // centred on the owner, or on the screen without one
    Manual,         // where the caller moves it
};

// The style of the controls on a panel of the green or red look.
QString LookStyleSheet(bool red);

class THcDialog : public QDialog {
    Q_OBJECT
public:
    THcDialog(QWidget* owner, bool smallLogo, bool red,
              QSize panelSize = QSize(ThcFormDesigner::kDefaultPanelWidth, ThcFormDesigner::kDefaultPanelHeight),
              bool stayOnTop = true);

    ThcFormDesigner* Designer() const { return designer_; }
    QWidget* Panel() const { return designer_->Panel(); }
    // Resizes the content panel and lays the frame out again.
    void ResizePanel(QSize size);
    // Green or red look, small or big logo; the controls' style follows.
    void SetLook(bool red, bool smallLogo);
    void SetPlacement(TPlacement placement) { placement_ = placement; }
    TPlacement Placement() const { return placement_; }
    // Margins for the panel's layout that keep its content clear of the big logo, which
    // reaches 18 pixels into the panel's top-left corner.
    QMargins PanelMargins() const;
    // Moves the window to its placement (done at every show).
    void Place();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ThcFormDesigner* designer_;
    TPlacement placement_;
};

}  // namespace nv
