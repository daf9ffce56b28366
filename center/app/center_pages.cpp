/*
 * Builds the Qt widgets of the Center, Mode, Custom and Settings pages at fixed pixel positions
 * inside the kPageWidth by kPageHeight area, and hands user actions to page rule objects from
 * center/logic. Texts are set only in each view's Retranslate, which the constructors call once
 * the controls exist and which Show and Retranslate itself reach again after data or language
 * changes. The Mode view only emits signals and is redrawn by Refresh from a TModePage; the Custom
 * view calls TCustomPage and then rebuilds its rows from TCustomList. The Settings view mirrors a
 * SettingsForm: Collect copies controls into it, ShowForm copies it back while loading_ is set so
 * that those programmatic changes are not taken as edits.
 */
#include "center/app/center_pages.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "center/app/center_dialogs.h"
#include "center/app/center_texts.h"
#include "center/app/drive_dialog.h"
#include "center/app/info_pane.h"
#include "center/logic/custom_list.h"
#include "center/logic/custom_page.h"
#include "center/logic/local_drive.h"
#include "center/ui/help_button.h"
#include "center/ui/form_designer.h"
#include "center/ui/help_form.h"
#include "center/ui/pic_cache.h"
#include "center/ui/standard_dialog.h"
#include "center/ui/ui_texts.h"
#include "platform/drives/drives.h"

namespace nvcenter {

using nv::Tr;

namespace {

// Green marks titles, a healthy summary and an up-to-date line; red marks the warning look.
const QColor kGreen(0x3B, 0x8A, 0x2E);
const QColor kRed(0xD0, 0x10, 0x10);

// setStyleSheet replaces any style sheet the label had, so the last colour set wins.
void SetColor(QLabel* label, const QColor& color) {
    label->setStyleSheet(QString("color: %1;").arg(color.name()));
}

// The label belongs to parent through Qt's parent ownership, so callers never delete it.
QLabel* Bold(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// QString::fromStdString reads the bytes as UTF-8.
QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The short date of an OLE date-time (days since 30 December 1899).
QString ShortDate(double oleDate) {
    // The cast drops the fraction, which is the time of day: 1.75 becomes day 1, 31 December 1899.
    const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(oleDate));
    return QLocale().toString(date, QLocale::ShortFormat);
}

void ShowHelpTopic(QWidget* owner, int topic) { nv::ShowHelp(topic, owner, false); }

// A help button right after a control.
void AddHelp(QWidget* page, QWidget* control, int topic) {
    // The window is looked up at click time, so the help opens over whatever top-level window
    // holds the page by then.
    auto* help = new nv::THelpButton(page, [page, topic] { ShowHelpTopic(page->window(), topic); });
    help->PlaceAfter(control);
    // A bold caption is measured a little short: keep the button clear of its last letter.
    if (qobject_cast<QLabel*>(control) == nullptr) help->move(help->x() + 4, help->y());
}

// Chooses the icon in this order: folder icon, the icon of the existing host file, the theme icon
// of the name's MIME type, and last the generic file icon.
QIcon IconOf(const nv::CustomEntry& entry) {
    // The provider and, below, the MIME database are function statics, built on the first call and
    // shared by later ones.
    static QFileIconProvider provider;
    if (entry.folder) return provider.icon(QFileIconProvider::Folder);
    if (auto host = win::DrivePathToHost(entry.entry); host && QFileInfo::exists(QString::fromStdString(host->string())))
        return provider.icon(QFileInfo(QString::fromStdString(host->string())));
    // A file that no longer exists: the icon of its type.
    static QMimeDatabase mimes;
    // MatchExtension looks at the name only and reads nothing, since the file may be gone.
    const QMimeType type = mimes.mimeTypeForFile(FromUtf8(entry.name), QMimeDatabase::MatchExtension);
    const QIcon icon = QIcon::fromTheme(type.iconName());
    // Without an icon theme, fromTheme gives a null icon, hence the generic file icon as a
    // fallback.
    return icon.isNull() ? provider.icon(QFileIconProvider::File) : icon;
}

}  // namespace

QLabel* MakePageTitle(QWidget* page) {
    auto* title = Bold(page);
    QFont font = title->font();
    // Four points above the default size; the title spans the page with a 16 px margin each side
    // (432 px wide).
    font.setPointSize(font.pointSize() + 4);
    title->setFont(font);
    SetColor(title, kGreen);
    title->setGeometry(16, 12, kPageWidth - 32, 26);
    return title;
}

// A flat, borderless, underlined button stands in for a link so that it takes focus and clicks
// like a button.
QPushButton* MakeLink(QWidget* parent, std::function<void()> clicked) {
    auto* link = new QPushButton(parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet("QPushButton { border: none; color: #1a5fb4; text-decoration: underline; text-align: left; }");
    // The connection's context is parent, so the callback is dropped together with the parent;
    // clicked is moved into the lambda.
    QObject::connect(link, &QPushButton::clicked, parent, [clicked = std::move(clicked)] { clicked(); });
    return link;
}

// ---- Center ----

TCenterPageView::TCenterPageView(QWidget* parent, bool withInfoPane) : QWidget(parent) {
    setObjectName("tsCenter");
    title_ = MakePageTitle(this);
    picture_ = new QLabel(this);
    picture_->setGeometry(16, 46, 48, 48);
    header_ = Bold(this);
    header_->setGeometry(72, 46, 360, 20);
    modeLine_ = Bold(this);
    modeLine_->setGeometry(72, 66, 230, 20);
    // The three links below work the same way: each emits goTo with its target page, and the main
    // window does the switching.
    changeMode_ = MakeLink(this, [this] { emit goTo(nv::CenterPage::Mode); });
    changeMode_->setGeometry(310, 66, 130, 20);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setGeometry(72, 86, 370, 34);
    // Base y of the item rows: custom at 126, password at +20, the update line at +44 and last
    // update at +64; the columns are label at x 72, value at x 222 and link at x 310.
    const int rows = 126;
    customLabel_ = new QLabel(this);
    customLabel_->setGeometry(72, rows, 150, 20);
    customItems_ = Bold(this);
    customItems_->setGeometry(222, rows, 90, 20);
    changeCustom_ = MakeLink(this, [this] { emit goTo(nv::CenterPage::Custom); });
    changeCustom_->setGeometry(310, rows, 130, 20);
    passwordLabel_ = new QLabel(this);
    passwordLabel_->setGeometry(72, rows + 20, 150, 20);
    passwordValue_ = Bold(this);
    passwordValue_->setGeometry(222, rows + 20, 90, 20);
    changePassword_ = MakeLink(this, [this] { emit goTo(nv::CenterPage::Settings); });
    changePassword_->setGeometry(310, rows + 20, 130, 20);
    updateLine_ = Bold(this);
    updateLine_->setGeometry(72, rows + 44, 370, 20);
    lastUpdateLabel_ = new QLabel(this);
    lastUpdateLabel_->setGeometry(72, rows + 64, 150, 20);
    lastUpdate_ = Bold(this);
    lastUpdate_->setGeometry(222, rows + 64, 90, 20);
    goUpdates_ = MakeLink(this, [this] { emit goTo(nv::CenterPage::Update); });
    goUpdates_->setGeometry(310, rows + 64, 130, 20);
    // Without the pane infoPane_ stays nullptr, and Retranslate checks for that.
    if (withInfoPane) {
        infoPane_ = new TInfoPane(this);
        // The pane fills the page below the rows: y 224, height kPageHeight - 238 = 121 px.
        infoPane_->setGeometry(16, 224, kPageWidth - 32, kPageHeight - 238);
    }
    // Runs against a default-constructed summary_ until Show supplies a real one.
    Retranslate();
}

// Keeps a copy of the summary so a later Retranslate can rebuild the texts from it.
void TCenterPageView::Show(const nv::CenterSummary& summary) {
    summary_ = summary;
    // A red look turns the header and mode line red and shows the warning shield; otherwise the
    // header is green and the mode line black.
    const bool red = summary.look == nv::SummaryLook::Red;
    SetColor(header_, red ? kRed : kGreen);
    SetColor(modeLine_, red ? kRed : QColor(Qt::black));
    picture_->setPixmap(nv::TPicCache::Instance().Get(red ? nv::TLookPictures::kShieldWarn : nv::TLookPictures::kShieldOk));
    // The update line is coloured on its own, from updateLook, whatever the overall look.
    SetColor(updateLine_, summary.updateLook == nv::SummaryLook::Red ? kRed : kGreen);
    Retranslate();
}

void TCenterPageView::Retranslate() {
    title_->setText(Tr("Protect Center"));
    header_->setText(Tr("Protection Summary"));
    // The summary holds untranslated keys, and Tr is applied here, so a language switch
    // retranslates the stored summary.
    modeLine_->setText(Tr(summary_.modeLine.c_str()));
    status_->setText(Tr(summary_.statusText.c_str()));
    customLabel_->setText(Tr(summary_.customLabel.c_str()));
    // Only the first space-separated word of customItems is used as the count: "12 Items" gives
    // "12", put into the translated "%n Items".
    customItems_->setText(Tr("%n Items").replace("%n", FromUtf8(summary_.customItems).section(' ', 0, 0)));
    passwordLabel_->setText(Tr(summary_.passwordLabel.c_str()));
    passwordValue_->setText(Tr(summary_.passwordValue.c_str()));
    updateLine_->setText(Tr(summary_.updateLine.c_str()));
    lastUpdateLabel_->setText(Tr(summary_.lastUpdateLabel.c_str()));
    // Formatted with the current default QLocale each time texts are set.
    lastUpdate_->setText(ShortDate(summary_.lastUpdateDate));
    for (QPushButton* link : {changeMode_, changeCustom_, changePassword_}) link->setText(Tr("Change"));
    goUpdates_->setText(Tr("Go to Updates"));
    if (infoPane_ != nullptr) infoPane_->Retranslate();
}

// ---- Mode ----

TModePageView::TModePageView(QWidget* parent) : QWidget(parent) {
    setObjectName("tsMode");
    title_ = MakePageTitle(this);
    intro_ = new QLabel(this);
    intro_->setGeometry(16, 46, 400, 20);
    auto* group = new QButtonGroup(this);
    // Shown from the strongest mode down, as tags 3, 2, 1, 0.
    const int topics[4] = {2, 3, 4, 5};
    for (int row = 0; row < 4; ++row) {
        // Row 0 holds mode 3 at y 80 and row 3 holds mode 0 at y 248; each row is 56 px high with
        // its explanation 20 px below the button.
        const int mode = 3 - row;
        modes_[mode] = new QRadioButton(this);
        modes_[mode]->setObjectName(QString("rbMode%1").arg(mode));
        modes_[mode]->setGeometry(24, 80 + row * 56, 400, 20);
        QFont font = modes_[mode]->font();
        font.setBold(true);
        modes_[mode]->setFont(font);
        // The button's id is its mode, so idClicked delivers the mode tag directly.
        group->addButton(modes_[mode], mode);
        explain_[mode] = new QLabel(this);
        explain_[mode]->setWordWrap(true);
        explain_[mode]->setGeometry(44, 100 + row * 56, 400, 30);
    }
    // The view does not check a button itself; the rule decides and Refresh shows the outcome.
    connect(group, &QButtonGroup::idClicked, this, [this](int mode) { emit modeClicked(mode); });
    save_ = new QPushButton(this);
    save_->setObjectName("btnSaveMode");
    save_->setGeometry(kPageWidth - 106, kPageHeight - 40, 90, 26);
    connect(save_, &QPushButton::clicked, this, &TModePageView::saveClicked);
    Retranslate();
    // Sized after Retranslate so the intro is as wide as its text, and the help button placed
    // after it lands at that text's end; this is done once, at construction.
    intro_->adjustSize();
    AddHelp(this, intro_, 1);
    for (int mode = 0; mode < 4; ++mode) AddHelp(this, modes_[mode], topics[mode]);
}

void TModePageView::Retranslate() {
    title_->setText(Tr("Protection Mode"));
    intro_->setText(Tr("Select a protection mode for custom and system files:"));
    // Indexed by mode tag, from the weakest mode (0) to the strongest (3).
    const char* explanations[4] = {
        "Your files are at risk of deletion/modification.",
        "Your permission is required before each file deletion/modification.",
        "File deletion/modification is automatically denied and you are notified.",
        "File deletion/modification is automatically denied without notification."};
    for (int mode = 0; mode < 4; ++mode) {
        modes_[mode]->setText(Tr(nv::ModeButtonText(mode)));
        explain_[mode]->setText(Tr(explanations[mode]));
    }
    save_->setText(Tr("Save"));
}

void TModePageView::Refresh(const nv::TModePage& page) {
    // chosenMode must be 0 to 3. setChecked unchecks the group's other buttons and emits no
    // clicked signal, so this does not loop back into modeClicked.
    modes_[page.chosenMode()]->setChecked(true);
    save_->setEnabled(page.saveEnabled());
}

// ---- Custom ----

TCustomPageView::TCustomPageView(QWidget* parent, nv::TCustomPage& page, nv::TCustomList& list)
    : QWidget(parent), page_(page), list_(list) {
    setObjectName("tsCustom");
    title_ = MakePageTitle(this);
    intro_ = new QLabel(this);
    intro_->setWordWrap(true);
    intro_->setGeometry(16, 42, kPageWidth - 32, 34);
    view_ = new QTreeWidget(this);
    view_->setObjectName("lvCustom");
    view_->setRootIsDecorated(false);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setGeometry(16, 80, kPageWidth - 32, kPageHeight - 130);
    view_->header()->resizeSection(0, 150);
    // A selection change only recomputes Remove Selected; the other buttons do not depend on the
    // selection.
    connect(view_, &QTreeWidget::itemSelectionChanged, this, [this] {
        removeSelected_->setEnabled(page_.Buttons(!view_->selectedItems().isEmpty()).removeSelected);
    });
    addFile_ = new QPushButton(this);
    addFile_->setObjectName("btnAddFile");
    addFolder_ = new QPushButton(this);
    addFolder_->setObjectName("btnAddFolder");
    removeSelected_ = new QPushButton(this);
    removeSelected_->setObjectName("btnRemoveSelected");
    removeAll_ = new QPushButton(this);
    removeAll_->setObjectName("btnRemoveAll");
    connect(addFile_, &QPushButton::clicked, this, [this] { AddFile(); });
    connect(addFolder_, &QPushButton::clicked, this, [this] { AddFolder(); });
    connect(removeSelected_, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    connect(removeAll_, &QPushButton::clicked, this, [this] { RemoveAll(); });
    Retranslate();
    // Retranslate has already placed the buttons; Refresh fills the rows and sets the buttons'
    // enabled states.
    Refresh();
}

void TCustomPageView::Retranslate() {
    title_->setText(Tr("Custom Protection"));
    intro_->setText(Tr("Norvane protects the files and folders of this list against deletion and modification."));
    // Two columns: column 0 shows the name, at 150 px, and column 1 the path.
    view_->setHeaderLabels({Tr("Name"), Tr("Path")});
    addFile_->setText(Tr("Add File"));
    addFolder_->setText(Tr("Add Folder"));
    removeSelected_->setText(Tr("Remove Selected"));
    removeAll_->setText(Tr("Remove All"));
    // The buttons keep their widths, or grow to hold a longer translation.
    int x = 16;
    const std::pair<QPushButton*, int> buttons[] = {{addFile_, 92}, {addFolder_, 100}, {removeSelected_, 130}, {removeAll_, 95}};
    for (const auto& [button, width] : buttons) {
        // Example: Add File keeps 92 px unless its size hint is wider; a hint of 110 puts it at x
        // 16 to 126 and the next button at 131, all on y kPageHeight - 40 = 319.
        const int shown = std::max(width, button->sizeHint().width());
        button->setGeometry(x, kPageHeight - 40, shown, 26);
        x += shown + 5;
    }
}

void TCustomPageView::Refresh() {
    // clear() also drops the selection, so the buttons below are always computed as if nothing
    // were selected.
    view_->clear();
    for (const nv::CustomEntry& entry : list_.entries()) {
        auto* row = new QTreeWidgetItem(view_, {FromUtf8(entry.name), FromUtf8(entry.path)});
        row->setIcon(0, IconOf(entry));
        // The entry's stored key is kept in the row, and RemoveSelected reads it from there rather
        // than from the shown name or path.
        row->setData(0, Qt::UserRole, FromUtf8(entry.entry));
    }
    const nv::CustomButtons buttons = page_.Buttons(!view_->selectedItems().isEmpty());
    addFile_->setEnabled(buttons.addFile);
    addFolder_->setEnabled(buttons.addFolder);
    removeSelected_->setEnabled(buttons.removeSelected);
    removeAll_->setEnabled(buttons.removeAll);
}

void TCustomPageView::AddFile() {
    // Every action first asks the rule whether changes are allowed now, and does nothing
    // otherwise.
    if (!page_.Allowed()) return;
    // The dialog itself refuses a file off the local drives and stays open.
    TDriveDialog dialog(window(), TDriveDialog::Kind::Files, nv::TCustomPage::StartFolder());
    if (dialog.exec() != QDialog::Accepted) return;
    // All chosen paths go to the rule together; the rows are then rebuilt from the list.
    page_.AddFiles(dialog.Chosen());
    Refresh();
}

void TCustomPageView::AddFolder() {
    if (!page_.Allowed()) return;
    TDriveDialog dialog(window(), TDriveDialog::Kind::Folder, nv::TCustomPage::StartFolder());
    // The folder dialog is single-selection, so only the first chosen path counts.
    if (dialog.exec() != QDialog::Accepted || dialog.Chosen().empty()) return;
    // A refused folder is reported in a message box; the rows are refreshed either way.
    if (const auto refusal = page_.AddFolder(dialog.Chosen().front()))
        nv::StandardDlg(window(), Tr(refusal->title.c_str()), Tr(refusal->text.c_str()), true, false);
    Refresh();
}

void TCustomPageView::RemoveSelected() {
    if (!page_.Allowed()) return;
    std::vector<std::string> entries;
    // Collects the stored key of each selected row in selection order.
    for (QTreeWidgetItem* row : view_->selectedItems()) entries.push_back(row->data(0, Qt::UserRole).toString().toStdString());
    page_.RemoveSelected(entries);
    Refresh();
}

void TCustomPageView::RemoveAll() {
    if (!page_.Allowed()) return;
    page_.RemoveAll();
    Refresh();
}

// ---- Settings ----

TSettingsPageView::TSettingsPageView(QWidget* parent, nv::CenterSettings& settings)
    : QWidget(parent), settings_(settings) {
    setObjectName("tsSettings");
    title_ = MakePageTitle(this);
    languageLabel_ = new QLabel(this);
    languageLabel_->setGeometry(24, 46, 130, 22);
    language_ = new QComboBox(this);
    language_->setGeometry(160, 46, 180, 22);
    startup_ = new QCheckBox(this);
    startup_->setGeometry(24, 78, 400, 20);
    autoUpdate_ = new QCheckBox(this);
    autoUpdate_->setGeometry(24, 100, 400, 20);
    stats_ = new QCheckBox(this);
    stats_->setGeometry(24, 122, 400, 20);
    password_ = new QCheckBox(this);
    password_->setGeometry(24, 150, 400, 20);
    password1Label_ = new QLabel(this);
    password1Label_->setGeometry(48, 174, 120, 22);
    password1_ = new QLineEdit(this);
    password1_->setObjectName("edPassword1");
    password1_->setGeometry(170, 174, 170, 22);
    password2Label_ = new QLabel(this);
    password2Label_->setGeometry(48, 200, 120, 22);
    password2_ = new QLineEdit(this);
    password2_->setObjectName("edPassword2");
    password2_->setGeometry(170, 200, 170, 22);
    // Both boxes hide their text, send their focus events through this view's eventFilter, and
    // mark the form changed on user typing; textEdited does not fire on setText.
    for (QLineEdit* box : {password1_, password2_}) {
        box->setEchoMode(QLineEdit::Password);
        box->installEventFilter(this);
        connect(box, &QLineEdit::textEdited, this, [this] { Changed(); });
    }
    internet_ = Bold(this);
    internet_->setGeometry(24, 234, 400, 20);
    direct_ = new QRadioButton(this);
    direct_->setGeometry(24, 256, 200, 20);
    proxy_ = new QRadioButton(this);
    proxy_->setGeometry(24, 278, 140, 20);
    proxySetup_ = MakeLink(this, [this] { OpenProxy(); });
    proxySetup_->setGeometry(170, 278, 120, 20);
    save_ = new QPushButton(this);
    save_->setObjectName("btnSaveSettings");
    save_->setGeometry(kPageWidth - 106, kPageHeight - 40, 90, 26);
    connect(save_, &QPushButton::clicked, this, &TSettingsPageView::saveClicked);
    // toggled also fires for setChecked in ShowForm; Changed ignores those through loading_.
    for (QCheckBox* box : {startup_, autoUpdate_, stats_}) connect(box, &QCheckBox::toggled, this, [this] { Changed(); });
    // Ticking or unticking the password box goes through the rule: collect the controls, let
    // TickPassword update the form, redraw it, and put the cursor in the first box when ticked.
    connect(password_, &QCheckBox::toggled, this, [this](bool on) {
        if (loading_) return;
        Collect();
        nv::TickPassword(form_, on);
        ShowForm();
        if (on) password1_->setFocus();
    });
    connect(direct_, &QRadioButton::clicked, this, [this] { Changed(); });
    // Choosing the proxy may open the proxy dialog at once, as the rule decides from the form and
    // the stored settings; otherwise it only counts as a change.
    connect(proxy_, &QRadioButton::clicked, this, [this] {
        Collect();
        if (nv::UseProxyOpensDialog(form_, settings_)) OpenProxy();
        else Changed();
    });
    Retranslate();
    AddHelp(this, startup_, 6);
    AddHelp(this, autoUpdate_, 7);
    AddHelp(this, stats_, 8);
    AddHelp(this, password_, 9);
    // Comes last, once every control and connection exists, so ShowForm can fill them all.
    Load();
}

void TSettingsPageView::Retranslate() {
    title_->setText(Tr("Settings"));
    languageLabel_->setText(Tr("Language Settings:"));
    startup_->setText(Tr("  Show Norvane Start Up Window"));
    autoUpdate_->setText(Tr("  Automatically download updates"));
    stats_->setText(Tr("  Send usage statistics"));
    password_->setText(Tr("  Protect this application by password"));
    password1Label_->setText(Tr("Password:"));
    password2Label_->setText(Tr("Retype Password:"));
    internet_->setText(Tr("Internet Connection Settings"));
    direct_->setText(Tr("   Direct Connection"));
    proxy_->setText(Tr("   Use Proxy"));
    proxySetup_->setText(Tr("Proxy Setup"));
    save_->setText(Tr("Save"));
}

void TSettingsPageView::Load() {
    // Replaces the whole form, dropping unsaved edits, from the stored settings.
    form_ = nv::LoadSettingsForm(settings_);
    ShowForm();
}

void TSettingsPageView::ShowForm() {
    // While loading_ is set, the toggled handlers and Changed ignore the signals that the setters
    // below emit.
    loading_ = true;
    language_->clear();
    // The combo is rebuilt on every redraw and stays disabled, so the language cannot be changed
    // here.
    for (const std::string& name : LanguageNames()) language_->addItem(FromUtf8(name));
    language_->setCurrentIndex(CurrentLanguageIndex());
    language_->setEnabled(false);
    startup_->setChecked(form_.showStartupScreen);
    autoUpdate_->setChecked(form_.autoUpdate);
    stats_->setChecked(form_.sendStats);
    password_->setChecked(form_.passwordTicked);
    password1_->setText(FromUtf8(form_.password1));
    password2_->setText(FromUtf8(form_.password2));
    password1_->setEnabled(form_.PasswordBoxesEnabled());
    password2_->setEnabled(form_.PasswordBoxesEnabled());
    (form_.useProxy ? proxy_ : direct_)->setChecked(true);
    save_->setEnabled(form_.saveEnabled);
    loading_ = false;
}

// Reads neither the language nor the Save state; those are kept only in the form.
void TSettingsPageView::Collect() {
    form_.showStartupScreen = startup_->isChecked();
    form_.autoUpdate = autoUpdate_->isChecked();
    form_.sendStats = stats_->isChecked();
    form_.passwordTicked = password_->isChecked();
    form_.password1 = password1_->text().toStdString();
    form_.password2 = password2_->text().toStdString();
    form_.useProxy = proxy_->isChecked();
}

// Any user edit enables Save until the next Load or ShowForm from a form that has it off.
void TSettingsPageView::Changed() {
    if (loading_) return;
    Collect();
    form_.saveEnabled = true;
    save_->setEnabled(true);
}

void TSettingsPageView::OpenProxy() {
    // Collects first so the dialog's state is built from what the controls show now.
    Collect();
    const nv::ProxyDialogState state = nv::OpenProxyDialog(form_, settings_);
    TProxySetupDlg dialog(window(), state.values, state.authentication);
    // On cancel, Use Proxy stays only if proxy values were already entered: a first Use Proxy
    // followed by Cancel falls back to a direct connection.
    if (dialog.exec() == QDialog::Accepted) nv::ConfirmProxyDialog(form_, dialog.Values());
    else form_.useProxy = form_.useProxy && form_.enteredProxy.has_value();
    // Redraws so the radio buttons show the outcome.
    ShowForm();
}

bool TSettingsPageView::eventFilter(QObject* watched, QEvent* event) {
    auto* box = qobject_cast<QLineEdit*>(watched);
    // When either box gains focus, its text goes through EnterPasswordBox, which may change it,
    // and is written back; setText does not emit textEdited, so this is not counted as an edit.
    if (box && event->type() == QEvent::FocusIn) {
        std::string text = box->text().toStdString();
        nv::EnterPasswordBox(text);
        box->setText(FromUtf8(text));
    }
    // Leaving the second box checks that the two entries match, but not while ShowForm is
    // redrawing.
    if (box == password2_ && event->type() == QEvent::FocusOut && !loading_) {
        Collect();
        const nv::PasswordMatch match = nv::LeaveSecondPasswordBox(form_);
        if (!match.match) {
            // On a mismatch the form as LeaveSecondPasswordBox left it is redrawn, focus returns
            // to the first box, and only then the modal message opens.
            ShowForm();
            password1_->setFocus();
            nv::StandardDlg(window(), Tr(match.title.c_str()), Tr(match.text.c_str()), true, false);
        } else {
            save_->setEnabled(form_.saveEnabled);
        }
    }
    // The base returns false, so the box still handles every event itself.
    return QWidget::eventFilter(watched, event);
}

}  // namespace nvcenter
