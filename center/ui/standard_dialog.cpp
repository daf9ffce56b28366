/*
 * Builds the small-logo frame's panel for a message or a question: a caption and wrapped text over
 * a right-aligned row of buttons. Each button ends the dialog with its own result through
 * AddButton. The first button added is the default and has focus, so Enter gives Yes or OK, while
 * Escape reaches reject and gives Cancel. The panel width is fixed, and its height is taken from
 * the wrapped text before the designer lays out the frame.
 */
#include "center/ui/standard_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "center/ui/ui_texts.h"

namespace nv {

TStandardDlg::TStandardDlg(QWidget* owner, const QString& caption, const QString& text, bool red, bool buttons)
    : THcDialog(owner, /*smallLogo=*/true, red, QSize(kPanelWidth, 100)) {
    setObjectName("StandardDlg");
    setWindowTitle(caption);
    SetPlacement(TPlacement::CenterOnOwner);

    caption_ = new QLabel(caption, Panel());
    caption_->setObjectName("lblCaption");
    caption_->setProperty("nvRole", "caption");
    MarkRuntimeText(caption_);
    caption_->setWordWrap(true);
    text_ = new QLabel(text, Panel());
    text_->setObjectName("lblText");
    MarkRuntimeText(text_);
    text_->setWordWrap(true);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* column = new QVBoxLayout(Panel());
    column->setContentsMargins(PanelMargins());
    column->setSpacing(8);
    column->addWidget(caption_);
    column->addWidget(text_);
    column->addStretch(1);
    column->addSpacing(6);
    column->addLayout(row);
    if (buttons) {
        row->addWidget(AddButton(Tr("Yes", "StandardDlg.btnYes_Caption"), kResultYes, "btnYes"));
        row->addWidget(AddButton(Tr("No", "StandardDlg.btnNo_Caption"), kResultNo, "btnNo"));
        row->addWidget(AddButton(Tr("Cancel", "StandardDlg.btnCancel_Caption"), kResultCancel, "btnCancel"));
    } else {
        // OK returns the Cancel result, so a message gives 2 both by OK and by Escape.
        row->addWidget(AddButton(Tr("OK", "StandardDlg.btnOK_Caption"), kResultCancel, "btnOK"));
    }
    buttons_.front()->setDefault(true);
    buttons_.front()->setFocus();

    Panel()->setFixedWidth(kPanelWidth);
    const int height = column->heightForWidth(kPanelWidth);
    // heightForWidth gives the height the wrapped labels need at 360 pixels. When the layout has
    // no such answer it returns -1, and the minimum height is used instead.
    Panel()->setFixedHeight(std::max(height, column->minimumSize().height()));
    Designer()->Layout();
}

QPushButton* TStandardDlg::AddButton(const QString& text, int result, const char* name) {
    auto* button = new QPushButton(text, Panel());
    button->setObjectName(name);
    // Without auto-default a focused button does not take Enter, so only the first button, made
    // default, does.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    buttons_.push_back(button);
    return button;
}

// Replaces QDialog's Rejected (0) result with kResultCancel, so Escape gives 2.
void TStandardDlg::reject() { done(kResultCancel); }

int StandardDlg(QWidget* owner, const QString& caption, const QString& text, bool red, bool buttons) {
    TStandardDlg dialog(owner, caption, text, red, buttons);
    return dialog.exec();
}

}  // namespace nv
