// The center's own dialogs in the product's look: the proxy setup and the closing dialog.
#pragma once

#include <QValidator>

#include "center/logic/center_settings.h"
#include "center/ui/hc_dialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace nvcenter {

// The port box's rule: digits only (control keys pass), at most six characters.
class TPortValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// TProxySetupDlg: host, port and the optional authentication.
class TProxySetupDlg : public nv::THcDialog {
    Q_OBJECT
public:
    TProxySetupDlg(QWidget* owner, const nv::ProxyValues& values, bool authentication);
    nv::ProxyValues Values() const;
    QLineEdit* PortBox() const { return port_; }

private:
    void EnableAuthentication();

    QLineEdit* host_;
    QLineEdit* port_;
    QCheckBox* authentication_;
    QLineEdit* user_;
    QLineEdit* password_;
};

// TCloseCenterForm: the protection goes on after the window closes.
class TCloseCenterForm : public nv::THcDialog {
    Q_OBJECT
public:
    explicit TCloseCenterForm(QWidget* owner);
    bool DontShowAgain() const;

private:
    QCheckBox* dontShow_;
};

}  // namespace nvcenter
