/*
 * Builds the center's proxy setup and closing dialogs on top of THcDialog, laying out their
 * widgets in Panel() with PanelMargins(). Both use a bold title label and a button row wired to
 * the dialog's accept and reject. The proxy dialog takes its starting values from a ProxyValues
 * and an authentication flag. It keeps the user and password boxes enabled only while the checkbox
 * is on and gives the edited values back through Values(). The closing dialog shows an explanation
 * beside a painted picture of the tray menu and reports its checkbox through DontShowAgain().
 */
#include "center/app/center_dialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "center/logic/center_page.h"
#include "center/logic/settings_page.h"
#include "center/ui/ui_texts.h"

namespace nvcenter {

using nv::Tr;

// Accepts the text only when nv::FilterPortText returns it unchanged. Anything else is Invalid
// rather than Intermediate, so the edit is refused outright.
QValidator::State TPortValidator::validate(QString& input, int&) const {
    const std::string text = input.toStdString();
    return nv::FilterPortText(text) == text ? Acceptable : Invalid;
}

namespace {

QLabel* BoldLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The object names let the buttons be found with findChild. OK is the default button, so Enter
// accepts the dialog.
QHBoxLayout* OkCancelRow(QDialog* dialog, bool cancel) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* ok = new QPushButton(Tr("OK"), dialog);
    ok->setObjectName("btnOK");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(ok);
    if (cancel) {
        auto* no = new QPushButton(Tr("Cancel"), dialog);
        no->setObjectName("btnCancel");
        QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
        row->addWidget(no);
    }
    return row;
}

// The tray menu as the user finds it, with "Turn Off" marked.
QPixmap TrayMenuPicture() {
    const QStringList items{Tr("Open Norvane Center"), Tr("Check for Updates"), Tr("Turn Off"), Tr("Exit")};
    // As wide as the longest item of the current language, at least as wide as the English.
    int width = 150;
    // Example: if the widest item measures 200 pixels in the default font, the picture is 220
    // wide; narrow items leave it at 150.
    for (const QString& item : items) width = std::max(width, QFontMetrics(QFont()).horizontalAdvance(item) + 20);
    // Four rows of 20 pixels, plus a one-pixel border above and below, give the height of 84.
    QPixmap picture(width, 84);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setPen(QColor(0x99, 0x99, 0x99));
    painter.drawRect(0, 0, width - 1, 83);
    for (int i = 0; i < items.size(); ++i) {
        const QRect row(1, 1 + i * 20, width - 2, 20);
        // Index 2 is the Turn Off item, the only row filled with the highlight colour.
        if (i == 2) painter.fillRect(row, QColor(0xCF, 0xE9, 0xBF));
        painter.setPen(Qt::black);
        painter.drawText(row.adjusted(10, 0, 0, 0), Qt::AlignVCenter, items[i]);
    }
    return picture;
}

}  // namespace

TProxySetupDlg::TProxySetupDlg(QWidget* owner, const nv::ProxyValues& values, bool authentication)
    : THcDialog(owner, true, false, QSize(320, 200)) {
    setObjectName("ProxySetupDlg");
    SetPlacement(nv::TPlacement::CenterOnOwner);
    auto* grid = new QGridLayout(Panel());
    grid->setContentsMargins(PanelMargins());
    grid->addWidget(BoldLabel(Panel(), Tr("Proxy Setup")), 0, 0, 1, 2);
    host_ = new QLineEdit(QString::fromStdString(values.server), Panel());
    port_ = new QLineEdit(QString::fromStdString(values.port), Panel());
    // The length cap and the validator together limit what can be typed in the port box.
    port_->setMaxLength(static_cast<int>(nv::kPortMaxLength));
    port_->setValidator(new TPortValidator(port_));
    authentication_ = new QCheckBox(Tr(" Authentication"), Panel());
    authentication_->setChecked(authentication);
    user_ = new QLineEdit(QString::fromStdString(values.user), Panel());
    password_ = new QLineEdit(QString::fromStdString(values.password), Panel());
    password_->setEchoMode(QLineEdit::Password);
    grid->addWidget(new QLabel(Tr("Host:"), Panel()), 1, 0);
    grid->addWidget(host_, 1, 1);
    grid->addWidget(new QLabel(Tr("Port:"), Panel()), 2, 0);
    grid->addWidget(port_, 2, 1);
    grid->addWidget(authentication_, 3, 0, 1, 2);
    grid->addWidget(new QLabel(Tr("Username:"), Panel()), 4, 0);
    grid->addWidget(user_, 4, 1);
    grid->addWidget(new QLabel(Tr("Password:"), Panel()), 5, 0);
    grid->addWidget(password_, 5, 1);
    grid->addLayout(OkCancelRow(this, true), 6, 0, 1, 2);
    // Connected before the first EnableAuthentication call, which sets the boxes' starting state
    // from the flag passed in.
    connect(authentication_, &QCheckBox::toggled, this, [this] { EnableAuthentication(); });
    EnableAuthentication();
}

void TProxySetupDlg::EnableAuthentication() {
    user_->setEnabled(authentication_->isChecked());
    password_->setEnabled(authentication_->isChecked());
}

nv::ProxyValues TProxySetupDlg::Values() const {
    nv::ProxyValues values;
    // The host is trimmed, but the port is taken exactly as typed.
    values.server = host_->text().trimmed().toStdString();
    values.port = port_->text().toStdString();
    // With authentication off, user and password keep the values a default-constructed ProxyValues
    // gives them, whatever the boxes contain.
    if (authentication_->isChecked()) {
        values.user = user_->text().toStdString();
        values.password = password_->text().toStdString();
    }
    return values;
}

TCloseCenterForm::TCloseCenterForm(QWidget* owner) : THcDialog(owner, true, false, QSize(400, 230)) {
    setObjectName("CloseCenterForm");
    SetPlacement(nv::TPlacement::CenterOnOwner);
    auto* layout = new QVBoxLayout(Panel());
    layout->setContentsMargins(PanelMargins());
    layout->addWidget(BoldLabel(Panel(), Tr(nv::kClosingTitle)));
    auto* text = new QLabel(Tr(nv::kClosingText), Panel());
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    auto* turnOff = new QLabel(Tr("To shut down Norvane globally and disable protection, right-click the Norvane "
                                  "icon in the system tray and choose \"Turn Off\"."),
                               Panel());
    turnOff->setWordWrap(true);
    row->addWidget(turnOff, 1);
    auto* menu = new QLabel(Panel());
    menu->setPixmap(TrayMenuPicture());
    row->addWidget(menu);
    layout->addLayout(row);
    // cbDontShow is the object name by which the checkbox can be found.
    dontShow_ = new QCheckBox(Tr(nv::kClosingDontShow), Panel());
    dontShow_->setObjectName("cbDontShow");
    layout->addWidget(dontShow_);
    // Only OK: the closing dialog has no Cancel button, so it closes through accept.
    layout->addLayout(OkCancelRow(this, false));
}

bool TCloseCenterForm::DontShowAgain() const { return dontShow_->isChecked(); }

}  // namespace nvcenter
