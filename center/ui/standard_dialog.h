// The standard message and question dialog (TStandardDlg): the frame with the small logo,
// green or red, centred on its owner; the caption in bold and the text below. With buttons
// it asks: "Yes" (6, the default), "No" (7), "Cancel" (2); without, it tells: "OK" (2).
// The close button gives 8 and Escape counts as Cancel (2).
#pragma once

#include <QString>

#include "center/ui/hc_dialog.h"

class QLabel;
class QPushButton;

namespace nv {

class TStandardDlg : public THcDialog {
    Q_OBJECT
public:
    TStandardDlg(QWidget* owner, const QString& caption, const QString& text, bool red, bool buttons);

    QLabel* CaptionLabel() const { return caption_; }
    QLabel* TextLabel() const { return text_; }
    // "Yes", "No", "Cancel", or "OK" alone.
    QList<QPushButton*> Buttons() const { return buttons_; }

    static constexpr int kPanelWidth = 360;

public slots:
    void reject() override;  // Escape: Cancel

private:
    QPushButton* AddButton(const QString& text, int result, const char* name);

    QLabel* caption_;
    QLabel* text_;
    QList<QPushButton*> buttons_;
};

// Shows the dialog modally and returns its result.
int StandardDlg(QWidget* owner, const QString& caption, const QString& text, bool red, bool buttons);

}  // namespace nv
