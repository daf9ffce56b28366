/*
 * Implements the small help picture button: a transparent, fixed-size picture button that runs a
 * callback when clicked and can position itself beside the control it explains.
 */
#include "center/ui/help_button.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QRadioButton>

#include "center/ui/form_designer.h"

namespace nv {

THelpButton::THelpButton(QWidget* parent, std::function<void()> onHelp) : TPicBtnUTF8(parent) {
    // A fixed size keeps layouts from stretching the 16-pixel picture.
    setFixedSize(kSize, kSize);  // also inside layouts
    SetTransparent(true);
    SetPic(TPicState::Normal, TLookPictures::kHelp);
    SetPic(TPicState::Over, TLookPictures::kHelpOver);
    setCursor(Qt::PointingHandCursor);
    setProperty("nvNoDrag", true);
    // The callback is moved into the lambda, and an empty function is ignored on click.
    connect(this, &TPicBtnUTF8::clicked, this, [onHelp = std::move(onHelp)] {
        if (onHelp) onHelp();
    });
}

void THelpButton::PlaceAfter(QWidget* control) {
    const QRect at = control->geometry();
    auto* option = qobject_cast<QAbstractButton*>(control);
    if (option != nullptr && (qobject_cast<QCheckBox*>(control) || qobject_cast<QRadioButton*>(control))) {
        // The option's width becomes its caption width plus 19, so a 50-pixel caption gives 69;
        // the option is narrowed to end there and the button sits at that edge, one pixel lower.
        const int width = QFontMetrics(option->font()).horizontalAdvance(option->text()) + 19;
        option->resize(width, at.height());
        move(at.x() + width, at.y() + 1);
        return;
    }
    // For any other control the button goes 5 pixels past the right edge, level with its top.
    move(at.x() + at.width() + 5, at.y());
}

}  // namespace nv
