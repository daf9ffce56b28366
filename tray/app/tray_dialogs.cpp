/*
 * Builds the tray's two dialogs on the framed panel of THcDialog. TTextDialog stacks word-wrapped
 * labels in a vertical column on Panel(), and each subclass adds its texts, an optional list and a
 * right-aligned button row. Each subclass then calls Finish last, so the panel height is measured
 * from everything added. The default button is made bold before sizing. Accept and reject map the
 * two buttons onto the dialog result that TSrvErrDlg::Choice and the callers of exec read.
 */
#include "tray/app/tray_dialogs.h"

#include <algorithm>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tray/app/tray_texts.h"

namespace nvtray {
namespace {

// The look's panel: 420 x 191, taller only when the texts need it.
constexpr int kPanelWidth = nv::ThcFormDesigner::kDefaultPanelWidth;
constexpr int kPanelHeight = nv::ThcFormDesigner::kDefaultPanelHeight;

// The button belongs to the panel and shows the translated text; its accessible name copies that
// shown text, so it follows the current language.
QPushButton* AddButton(QHBoxLayout* row, QWidget* parent, const nv::TrText& text, const char* name) {
    auto* button = new QPushButton(Tr(text), parent);
    button->setObjectName(name);
    button->setAccessibleName(button->text());
    row->addWidget(button);
    return button;
}

// The default button's text is bold; in its own font, so that its size counts the bold text.
void MakeDefault(QPushButton* button) {
    QFont bold = button->font();
    bold.setBold(true);
    button->setFont(bold);
    button->setDefault(true);
}

}  // namespace

TTextDialog::TTextDialog(const QString& objectName, bool redLook)
    : nv::THcDialog(nullptr, /*smallLogo=*/true, redLook) {
    setObjectName(objectName);
    setAccessibleName(objectName);
    UseWindowTextSize(this);
    // Every later text, list and button row goes into this column; the margins keep the texts off
    // the panel's edge.
    body_ = new QVBoxLayout(Panel());
    body_->setContentsMargins(12, 8, 12, 8);
}

void TTextDialog::AddText(const nv::TrText& text, const char* name, bool bold) {
    // An empty text adds nothing, so a model may leave a line out (for example the question)
    // without leaving a gap in the column.
    if (text.Empty()) return;
    auto* label = new QLabel(Tr(text), Panel());
    label->setObjectName(name);
    label->setAccessibleName(label->text());
    label->setWordWrap(true);
    // Only the dynamic property "nvRole" marks a caption here; the label's own font is left
    // unchanged.
    if (bold) label->setProperty("nvRole", "caption");
    body_->addWidget(label);
}

void TTextDialog::Finish() {
    // Polishing applies the style sheet set by UseWindowTextSize, and activate lays out the
    // column, so the height asked for next is measured with the final fonts rather than default
    // ones.
    ensurePolished();
    body_->activate();
    // The height is the column's height at the panel width, never below the default: short texts
    // keep the default height, and longer wrapped texts make the panel taller.
    ResizePanel(QSize(kPanelWidth, std::max(kPanelHeight, body_->totalHeightForWidth(kPanelWidth))));
}

TSrvErrDlg::TSrvErrDlg(const nv::ServiceDialogModel& model) : TTextDialog("SrvErrDlg", model.redLook) {
    setWindowTitle("Norvane - " + Tr(model.title));
    AddText(model.title, "lblTitle", true);
    AddText(model.text, "lblText");
    AddText(model.question, "lblQuestion", true);
    auto* row = new QHBoxLayout();
    row->addStretch();
    QPushButton* action = AddButton(row, Panel(), model.actionButton, "btnAction");
    QPushButton* exit = AddButton(row, Panel(), model.exitButton, "btnExit");
    MakeDefault(action);
    connect(action, &QPushButton::clicked, this, &QDialog::accept);
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
    // This stretch sits between the texts and the button row, so on a panel taller than needed the
    // buttons stay at the bottom.
    Body()->addStretch();
    Body()->addLayout(row);
    Finish();
}

TInstallMode::TInstallMode(const nv::InstallModeModel& model) : TTextDialog("InstallMode", true) {
    setWindowTitle("Norvane - " + Tr(model.title));
    AddText(model.title, "lblTitle", true);
    AddText(model.warning, "lblWarning");
    AddText(model.choiceLine, "lblChoiceLine", true);
    periods_ = new QComboBox(Panel());
    periods_->setObjectName("lstPeriod");
    periods_->setAccessibleName("lstPeriod");
    for (const nv::TrText& period : model.periods) periods_->addItem(Tr(period));
    // With an empty periods list there is no item to select, and PeriodIndex reports -1.
    periods_->setCurrentIndex(0);
    Body()->addWidget(periods_);
    AddText(model.note, "lblNote");
    auto* row = new QHBoxLayout();
    row->addStretch();
    QPushButton* ok = AddButton(row, Panel(), model.okButton, "btnOK");
    QPushButton* cancel = AddButton(row, Panel(), model.cancelButton, "btnCancel");
    MakeDefault(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    Body()->addStretch();
    Body()->addLayout(row);
    Finish();
}

// Meaningful after exec; ShowInstallModeDialog reads it only when the dialog was accepted.
int TInstallMode::PeriodIndex() const { return periods_->currentIndex(); }

}  // namespace nvtray
