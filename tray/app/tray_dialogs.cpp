#include "tray/app/tray_dialogs.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "tray/app/tray_texts.h"

namespace nvtray {
namespace {

constexpr int kHeaderHeight = 28;

QPushButton* AddButton(QHBoxLayout* row, QWidget* parent, const nv::TrText& text, const char* name) {
    auto* button = new QPushButton(Tr(text), parent);
    button->setObjectName(name);
    button->setAccessibleName(button->text());
    row->addWidget(button);
    return button;
}

}  // namespace

TCornerDialog::TCornerDialog(const QString& objectName, bool redLook, QWidget* parent)
    : QDialog(parent), redLook_(redLook) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setObjectName(objectName);
    setAccessibleName(objectName);
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(10, kHeaderHeight + 6, 10, 8);
    setFixedWidth(420);
}

void TCornerDialog::AddText(const nv::TrText& text, const char* name, bool bold) {
    if (text.Empty()) return;
    auto* label = new QLabel(Tr(text), this);
    label->setObjectName(name);
    label->setAccessibleName(label->text());
    label->setWordWrap(true);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    body_->addWidget(label);
}

void TCornerDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - 10 + 1, area.bottom() - height() - 10 + 1);
    }
}

void TCornerDialog::mousePressEvent(QMouseEvent* event) {
    dragFrom_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QDialog::mousePressEvent(event);
}

void TCornerDialog::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragFrom_);
    QDialog::mouseMoveEvent(event);
}

void TCornerDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    const QColor dark = redLook_ ? QColor(0xF0, 0x00, 0x00) : QColor(0x84, 0xB8, 0x70);
    const QColor light = redLook_ ? QColor(0xF0, 0x00, 0x00) : QColor(0xB1, 0xE3, 0x88);
    painter.fillRect(QRect(0, 0, width(), kHeaderHeight), dark);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(10, 0, width() - 20, kHeaderHeight), Qt::AlignVCenter, "Norvane");
    painter.fillRect(QRect(0, kHeaderHeight, 2, height()), dark);
    painter.fillRect(QRect(width() - 2, kHeaderHeight, 2, height()), light);
    painter.fillRect(QRect(0, height() - 2, width(), 2), dark);
}

TSrvErrDlg::TSrvErrDlg(const nv::ServiceDialogModel& model, QWidget* parent)
    : TCornerDialog("SrvErrDlg", model.redLook, parent) {
    setWindowTitle("Norvane - " + Tr(model.title));
    AddText(model.title, "lblTitle", true);
    AddText(model.text, "lblText");
    AddText(model.question, "lblQuestion", true);
    auto* row = new QHBoxLayout();
    row->addStretch();
    QPushButton* action = AddButton(row, this, model.actionButton, "btnAction");
    QPushButton* exit = AddButton(row, this, model.exitButton, "btnExit");
    action->setDefault(true);
    connect(action, &QPushButton::clicked, this, &QDialog::accept);
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
    Body()->addLayout(row);
}

TInstallMode::TInstallMode(const nv::InstallModeModel& model, QWidget* parent)
    : TCornerDialog("InstallMode", true, parent) {
    setWindowTitle("Norvane - " + Tr(model.title));
    AddText(model.title, "lblTitle", true);
    AddText(model.warning, "lblWarning");
    AddText(model.choiceLine, "lblChoiceLine", true);
    periods_ = new QComboBox(this);
    periods_->setObjectName("lstPeriod");
    periods_->setAccessibleName("lstPeriod");
    for (const nv::TrText& period : model.periods) periods_->addItem(Tr(period));
    periods_->setCurrentIndex(0);
    Body()->addWidget(periods_);
    AddText(model.note, "lblNote");
    auto* row = new QHBoxLayout();
    row->addStretch();
    QPushButton* ok = AddButton(row, this, model.okButton, "btnOK");
    QPushButton* cancel = AddButton(row, this, model.cancelButton, "btnCancel");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    Body()->addLayout(row);
}

int TInstallMode::PeriodIndex() const { return periods_->currentIndex(); }

}  // namespace nvtray
