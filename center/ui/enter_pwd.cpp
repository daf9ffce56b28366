/*
 * Builds the password prompt inside the product frame that THcDialog provides, and runs it
 * modally. PromptPassword makes one prompt, switches it to the invalid look when the previous try
 * was wrong, and returns the typed text as UTF-8, or nothing when the prompt ends with any result
 * other than OK. Every child widget and layout hangs off Panel(), so the dialog owns them.
 */
#include "center/ui/enter_pwd.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "center/ui/ui_texts.h"

namespace nv {

TEnterPwd::TEnterPwd(QWidget* owner) : THcDialog(owner, /*smallLogo=*/false, /*red=*/false, QSize(360, 150)) {
    setObjectName("EnterPwd");
    setWindowTitle(Tr("Enter Password", "EnterPwd.EnterPwd_Caption"));

    caption_ = new QLabel(Tr("Enter Password", "EnterPwd.lblCaption_Caption"), Panel());
    caption_->setObjectName("lblCaption");
    caption_->setProperty("nvRole", "caption");
    text_ = new QLabel(Tr("Access to this application is password protected. Please enter the password:",
                          "EnterPwd.lblText_Caption"),
                       Panel());
    text_->setObjectName("lblText");
    text_->setWordWrap(true);
    auto* prompt = new QLabel(Tr("Password:", "EnterPwd.lblPassword_Caption"), Panel());
    prompt->setObjectName("lblPassword");
    box_ = new QLineEdit(Panel());
    box_->setObjectName("edPassword");
    box_->setEchoMode(QLineEdit::Password);
    ok_ = new QPushButton(Tr("OK", "EnterPwd.btnOK_Caption"), Panel());
    ok_->setObjectName("btnOK");
    ok_->setDefault(true);
    cancel_ = new QPushButton(Tr("Cancel", "EnterPwd.btnCancel_Caption"), Panel());
    cancel_->setObjectName("btnCancel");
    // OK and Cancel end exec() with the results that PromptPassword checks; only kResultOk yields
    // text.
    connect(ok_, &QPushButton::clicked, this, [this] { done(kResultOk); });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(kResultCancel); });

    auto* entry = new QHBoxLayout;
    entry->addWidget(prompt);
    entry->addWidget(box_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok_);
    row->addWidget(cancel_);
    // The column layout is installed on the panel, and it places every row of the prompt.
    auto* column = new QVBoxLayout(Panel());
    column->setContentsMargins(PanelMargins());
    column->setSpacing(8);
    column->addWidget(caption_);
    column->addWidget(text_);
    column->addLayout(entry);
    column->addStretch(1);
    column->addLayout(row);
    box_->setFocus();
}

QString TEnterPwd::Password() const { return box_->text(); }

void TEnterPwd::ShowInvalid() {
    // Keeps the current logo size and turns only the frame red.
    SetLook(/*red=*/true, Designer()->SmallLogo());
    text_->setText(Tr("You have entered an invalid password. Please try again:", "EnterPwd.lblText_Invalid"));
    // Clears the wrong entry so that the next try starts from an empty box.
    box_->clear();
    box_->setFocus();
}

std::optional<std::string> PromptPassword(QWidget* owner, bool invalidBefore) {
    TEnterPwd prompt(owner);
    if (invalidBefore) prompt.ShowInvalid();
    // Any result other than kResultOk, such as Cancel's kResultCancel, counts as cancelled.
    if (prompt.exec() != TEnterPwd::kResultOk) return std::nullopt;
    return prompt.Password().toUtf8().toStdString();
}

}  // namespace nv
