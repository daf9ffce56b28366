// The password prompt (TEnterPwd): "Enter Password" in the product's frame, on top, moved by
// dragging; in the center it is centred on the main window (give it as owner), in the tray it
// sits 10 pixels from the bottom-right of the work area (no owner). The box has the focus and
// shows "*" for each character. After a wrong password the prompt turns red and asks again.
#pragma once

#include <QString>

#include <optional>
#include <string>

#include "center/ui/hc_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace nv {

class TEnterPwd : public THcDialog {
    Q_OBJECT
public:
    explicit TEnterPwd(QWidget* owner = nullptr);

    QString Password() const;
    // The red warning look, the invalid-password text and an empty box.
    void ShowInvalid();

    QLineEdit* Box() const { return box_; }
    QLabel* TextLabel() const { return text_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    static constexpr int kResultOk = 1;

private:
    QLabel* caption_;
    QLabel* text_;
    QLineEdit* box_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// One prompt of the password check (the check itself, which asks again after a wrong entry,
// is TPasswordCheck in common/password): shows TEnterPwd modally, in the red look with the
// invalid-password text when the previous entry was wrong. The typed text (UTF-8, as typed),
// or nothing when the user cancels or closes the prompt.
std::optional<std::string> PromptPassword(QWidget* owner, bool invalidBefore);

}  // namespace nv
