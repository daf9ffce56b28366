/*
 * Builds and runs the fixed-size Center window: a painted header with a help link, a column of
 * picture-button tabs, a stacked widget with one page view per tab, and a bottom bar with Close.
 * Tab index, CenterPage value and stack index are the same number throughout, so kTabs and the
 * page order in BuildPages follow CenterPage. Before a tab switch, LetPageGo decides whether the
 * current page may be left, and may offer to save; ShowPageWidget then reloads the new page from
 * stored state. Window messages reach messages_ through a hidden message window, and the methods
 * after the window-message mark answer them.
 */
#include "center/app/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>

#include "center/app/center_dialogs.h"
#include "center/app/center_pages.h"
#include "center/app/center_texts.h"
#include "center/app/update_page.h"
#include "center/app/info_pane.h"
#include "center/ui/enter_pwd.h"
#include "center/ui/pic_button.h"
#include "center/ui/pic_cache.h"
#include "center/ui/form_designer.h"
#include "center/ui/standard_dialog.h"
#include "center/ui/ui_texts.h"
#include "center/ui/winmsg_notifier.h"
#include "common/defs/safe_list.h"
#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"
#include "common/sys/resource.h"

namespace nvcenter {

using nv::CenterPage;
using nv::Tr;

namespace {

struct TabTexts {
    const char* name;
    const char* title;
    const char* subtitle;
};
// Indexed by CenterPage value. Retranslate joins title and subtitle with "|" into each tab's text.
constexpr TabTexts kTabs[nv::kCenterPageCount] = {
    {"btnCenter", "Protect Center", "Protection Overview"},
    {"btnMode", "Protection Mode", "Setup protection mode"},
    {"btnCustom", "Custom Protection", "Select protected files"},
    {"btnUpdate", "Update", "Stay current with updates"},
    {"btnSettings", "Settings", "Change settings"},
};
const QColor kTabText(0x34, 0x51, 0x7D);
const QColor kTabActiveText(0x2F, 0x7F, 0x24);

// Whole days from the fixed start day to today, with no fraction. It fills SummaryInput::today
// next to settings_.lastUpdate.
double Today() { return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate::currentDate())); }

// Fills only the installed application and definition versions, so the update page has something
// to show before any check runs.
nv::CheckResult CurrentVersions() {
    nv::CheckResult current;
    current.currentApp = nv::CurrentApplicationVersion(nv::ProgramFolder());
    current.currentDef = nv::CurrentDefinitionVersion(nv::ProgramFolder());
    return current;
}

}  // namespace

// An empty customListFile means the user data path. Problems loading settings or the custom list
// are only logged, so the window still opens. The pages are built before the tabs, whose
// downChanged handlers show them. The summary, mode page and update page are filled before the
// first tab is put down, and ShowPageWidget is also called directly for it.
TMainForm::TMainForm(CenterPage initialPage, std::string customListFile, bool withInfoPane)
    : settings_(nv::CenterSettings::Load()),
      messages_(*this, events_),
      customList_(customListFile.empty() ? nv::UserDataPath() : std::move(customListFile)),
      customRule_(customList_, &events_, [this] { return CheckPassword(); }),
      page_(initialPage) {
    setObjectName("MainForm");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    for (const std::string& problem : settings_.problems) nv::LogWarning("Center settings: " + problem);
    if (const auto load = customList_.Load(); !load.loaded) nv::LogWarning("Center custom list: " + load.message);

    // Yes and No map across; any other dialog result, such as closing it, counts as Cancel.
    askLeave_ = [this] {
        const int answer = nv::StandardDlg(this, Tr(nv::kSaveChangesTitle), Tr(nv::kSaveChangesText), false, true);
        return answer == nv::kResultYes ? nv::LeaveAnswer::Yes
               : answer == nv::kResultNo ? nv::LeaveAnswer::No
                                         : nv::LeaveAnswer::Cancel;
    };
    BuildHeader();
    BuildPages(withInfoPane);
    BuildTabs();
    BuildBar();

    // Every message goes to messages_; the window answers 1 when it was handled and 0 otherwise.
    // IsCreated depends on this window.
    window_ = std::make_unique<nv::TWinMsgWindow>(
        nv::kCenterWindowClass,
        [this](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) -> win::LRESULT {
            return messages_.Handle(msg, wParam, lParam) ? 1 : 0;
        },
        "Norvane Center", this);

    modeRule_.Enter(settings_.protectionMode);
    modePage_->Refresh(modeRule_);
    RefreshSummary();
    updatePage_->ShowCurrent(CurrentVersions());
    Retranslate();
    tabs_[static_cast<int>(page_)]->SetDown(true);
    ShowPageWidget(page_);
    // Centred on the primary screen's available area; with no primary screen the position is left
    // as it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TMainForm::~TMainForm() = default;

bool TMainForm::IsCreated() const { return window_ && window_->IsValid(); }

void TMainForm::BuildHeader() {
    title_ = new QLabel(this);
    title_->setGeometry(78, 0, 400, kHeaderHeight);
    QFont font = title_->font();
    font.setPointSize(font.pointSize() + 8);
    font.setBold(true);
    title_->setFont(font);
    title_->setStyleSheet("color: white;");
    // helpUrl is read from settings_ at click time, so a URL saved later takes effect.
    help_ = MakeLink(this, [this] { nv::OpenAddress(QString::fromStdString(settings_.helpUrl)); });
    help_->setObjectName("btnHelp");
    help_->setStyleSheet("QPushButton { border: none; color: white; text-decoration: underline; }");
    help_->setGeometry(kClientWidth - 70, 8, 60, 20);
}

// Tabs are 64 pixels high and stacked under the header: tab i starts at kHeaderHeight + i * 64, so
// tab 2 starts at kHeaderHeight + 128. paintEvent fills the space below the last tab.
void TMainForm::BuildTabs() {
    const int height = 64;
    for (int i = 0; i < nv::kCenterPageCount; ++i) {
        auto* tab = new nv::TPicBtnUTF8(this);
        tab->setObjectName(kTabs[i].name);
        tab->SetPic(nv::TPicState::Normal, "Pics\\tab.png");
        tab->SetPic(nv::TPicState::Over, "Pics\\tab_over.png");
        tab->SetPic(nv::TPicState::Down, "Pics\\tab_down.png");
        tab->SetCanBeDown(true);
        tab->SetGroupIndex(1);
        tab->SetTextCenter(false);
        tab->SetTextOffsetX(18);
        tab->SetTextColor(kTabText);
        tab->setGeometry(0, kHeaderHeight + i * height, kTabWidth, height);
        nv::MarkRuntimeText(tab);
        const auto page = static_cast<CenterPage>(i);
        // Checks page_, the page being left, not the page of this tab.
        tab->SetCheckLeaveDown([this](nv::TPicBtnUTF8*) { return LetPageGo(page_); });
        connect(tab, &nv::TPicBtnUTF8::downChanged, this, [this, tab, page](bool down) {
            // The down tab is one pixel wider and shows its texts in the active colour.
            tab->resize(down ? kTabWidth + 1 : kTabWidth, tab->height());
            tab->SetTextColor(down ? kTabActiveText : kTabText);
            if (down) ShowPageWidget(page);
        });
        tabs_[i] = tab;
    }
}

// The addWidget order must match CenterPage, because ShowPageWidget uses the page's value as the
// stack index. A mode click changes only the unsaved choice in modeRule_.
void TMainForm::BuildPages(bool withInfoPane) {
    pages_ = new QStackedWidget(this);
    pages_->setGeometry(kTabWidth + 1, kHeaderHeight, kPageWidth, kPageHeight);
    centerPage_ = new TCenterPageView(pages_, withInfoPane);
    modePage_ = new TModePageView(pages_);
    customPage_ = new TCustomPageView(pages_, customRule_, customList_);
    updatePage_ = new TUpdatePageView(pages_);
    settingsPage_ = new TSettingsPageView(pages_, settings_);
    for (QWidget* page : std::initializer_list<QWidget*>{centerPage_, modePage_, customPage_, updatePage_, settingsPage_})
        pages_->addWidget(page);
    connect(centerPage_, &TCenterPageView::goTo, this, [this](CenterPage page) { GoToPage(page); });
    connect(modePage_, &TModePageView::modeClicked, this, [this](int mode) {
        modeRule_.Choose(mode);
        modePage_->Refresh(modeRule_);
    });
    connect(modePage_, &TModePageView::saveClicked, this, [this] { SaveMode(); });
    connect(settingsPage_, &TSettingsPageView::saveClicked, this, [this] { SaveSettings(); });
}

void TMainForm::BuildBar() {
    close_ = new QPushButton(this);
    close_->setObjectName("btnClose");
    close_->setGeometry(kClientWidth - 110, kClientHeight - kBarHeight + 10, 96, 26);
    // Goes through QWidget::close, so closeEvent runs just as it does for the title-bar button.
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

// Below the last tab a light fill runs down to the bar. A one-pixel line at kTabWidth separates
// the tabs from the page stack, which starts one pixel to its right.
void TMainForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient header(0, 0, 0, kHeaderHeight);
    header.setColorAt(0, QColor(0x5F, 0xA8, 0x47));
    header.setColorAt(1, QColor(0x2F, 0x6E, 0x24));
    painter.fillRect(0, 0, kClientWidth, kHeaderHeight, header);
    const QPixmap logo = nv::TPicCache::Instance().Get(nv::TLookPictures::kLogoGreenBig);
    if (!logo.isNull()) painter.drawPixmap(16, (kHeaderHeight - logo.height()) / 2, logo);
    const int tabsBottom = kHeaderHeight + nv::kCenterPageCount * 64;
    painter.fillRect(0, tabsBottom, kTabWidth, kClientHeight - kBarHeight - tabsBottom, QColor(0xE4, 0xEE, 0xF0));
    painter.fillRect(kTabWidth, kHeaderHeight, 1, kPageHeight, QColor(0xC9, 0xD6, 0xDA));
    const int bar = kClientHeight - kBarHeight;
    painter.fillRect(0, bar, kClientWidth, kBarHeight, QColor(0xF0, 0xF4, 0xF1));
    painter.fillRect(0, bar, kClientWidth, 1, QColor(0xC9, 0xD6, 0xDA));
}

void TMainForm::Retranslate() {
    setWindowTitle(Tr("Norvane Center"));
    title_->setText(Tr("Norvane Center"));
    help_->setText(Tr("Help"));
    for (int i = 0; i < nv::kCenterPageCount; ++i)
        tabs_[i]->SetText(Tr(kTabs[i].title) + "|" + Tr(kTabs[i].subtitle));
    close_->setText(Tr("Close"));
    centerPage_->Retranslate();
    modePage_->Retranslate();
    customPage_->Retranslate();
    updatePage_->Retranslate();
    settingsPage_->Retranslate();
}

// Returns the tab's down state after the request, so a caller can tell whether the switch
// happened.
bool TMainForm::GoToPage(CenterPage page) {
    nv::TPicBtnUTF8* tab = tabs_[static_cast<int>(page)];
    tab->SetDown(true);
    return tab->Down();
}

// Each page is reloaded from stored state when shown. The mode page re-enters the saved mode,
// dropping an unsaved choice, and the settings page rereads the settings from disk. The Update
// page is not refreshed here.
void TMainForm::ShowPageWidget(CenterPage page) {
    page_ = page;
    pages_->setCurrentIndex(static_cast<int>(page));
    if (page == CenterPage::Mode) {
        modeRule_.Enter(settings_.protectionMode);
        modePage_->Refresh(modeRule_);
    } else if (page == CenterPage::Settings) {
        settings_ = nv::CenterSettings::Load();
        settingsPage_->Load();
    } else if (page == CenterPage::Center) {
        RefreshSummary();
    } else if (page == CenterPage::Custom) {
        customPage_->Refresh();
    }
}

// Only the Mode and Settings pages report saveEnabled; for the other pages it is false and
// LeaveNeedsQuestion decides. For SaveThenLeave the save result is returned, so a failed save,
// such as one refused by the password check, keeps the page.
bool TMainForm::LetPageGo(CenterPage leaving) {
    const bool saveEnabled = leaving == CenterPage::Mode       ? modeRule_.saveEnabled()
                             : leaving == CenterPage::Settings ? settingsPage_->Form().saveEnabled
                                                               : false;
    if (!nv::LeaveNeedsQuestion(leaving, saveEnabled)) return true;
    switch (nv::LeaveOutcomeOf(askLeave_())) {
    case nv::LeaveOutcome::Leave: return true;
    case nv::LeaveOutcome::Stay: return false;
    case nv::LeaveOutcome::SaveThenLeave: return leaving == CenterPage::Mode ? SaveMode() : SaveSettings();
    }
    // Reached only for an outcome value outside the enum.
    return false;
}

std::optional<std::string> TMainForm::PromptPassword(bool invalidBefore) {
    return nv::PromptPassword(this, invalidBefore);
}

// The stored password goes to passwordCheck_, which calls back for a prompt; invalidBefore tells
// the prompt whether the previous entry was wrong.
bool TMainForm::CheckPassword() {
    return passwordCheck_.Check(settings_.password, [this](bool invalidBefore) { return PromptPassword(invalidBefore); });
}

// settings_ takes the chosen mode only after modeRule_.Save has succeeded.
bool TMainForm::SaveMode() {
    if (!modeRule_.Save([this] { return CheckPassword(); }, events_)) return false;
    settings_.protectionMode = modeRule_.chosenMode();
    modePage_->Refresh(modeRule_);
    RefreshSummary();
    return true;
}

// Collect copies the widgets into the form before saving. The window is retranslated only when the
// language changed and SwitchLanguage succeeded.
bool TMainForm::SaveSettings() {
    settingsPage_->Collect();
    const nv::SettingsSaveResult result =
        nv::SaveSettingsForm(settingsPage_->Form(), settings_, passwordCheck_, [this] { return CheckPassword(); });
    if (!result.saved) return false;
    if (result.languageChanged && SwitchLanguage(settings_.language)) Retranslate();
    settingsPage_->Load();
    RefreshSummary();
    return true;
}

void TMainForm::RefreshSummary() {
    nv::SummaryInput input;
    input.mode = settings_.protectionMode;
    input.customItems = customList_.size();
    input.passwordSet = settings_.PasswordSet();
    input.lastUpdate = settings_.lastUpdate;
    input.today = Today();
    input.upToDate = updatePage_->UpToDate();
    centerPage_->Show(nv::BuildCenterSummary(input));
}

// Whether the close dialog appears depends on a forced close and on closeApp, read fresh from the
// settings. The close itself is always accepted.
void TMainForm::closeEvent(QCloseEvent* event) {
    if (nv::ClosingDialogShown(messages_.forcedClose(), nv::CenterSettings::Load().closeApp)) {
        TCloseCenterForm dialog(this);
        dialog.exec();
        nv::CloseDialogDone(dialog.DontShowAgain());
    }
    event->accept();
}

// ---- what the window messages ask ----

void TMainForm::CloseWindow() {
    // Marked forced before the close is posted, so closeEvent sees the mark.
    messages_.SetForcedClose();
    nv::PostTo(this, [this] { close(); });
}

void TMainForm::ShowPage(CenterPage page) {
    // The leave question is modal: it must not open inside the message's handling.
    nv::PostTo(this, [this, page] { GoToPage(page); });
}

void TMainForm::BringToFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

// Shows a mode without saving it: the summary uses modeRule_'s shown mode, not
// settings_.protectionMode.
void TMainForm::ShowMode(int mode) {
    modeRule_.ShowMode(mode);
    modePage_->Refresh(modeRule_);
    nv::SummaryInput input;
    input.mode = modeRule_.shownMode();
    input.customItems = customList_.size();
    input.passwordSet = settings_.PasswordSet();
    input.lastUpdate = settings_.lastUpdate;
    input.today = Today();
    centerPage_->Show(nv::BuildCenterSummary(input));
}

void TMainForm::StartVersionCheck() { updatePage_->StartChecking(window_->Handle()); }

void TMainForm::RefreshVersions() {
    updatePage_->Checked();
    RefreshSummary();
}

void TMainForm::ShowVersionStatus(const std::string& text, bool red) { updatePage_->ShowStatus(text, red); }

// Rereads the settings so the summary uses what is stored now.
void TMainForm::DefinitionsUpdated() {
    settings_ = nv::CenterSettings::Load();
    updatePage_->UpdateFinished();
    RefreshSummary();
}

void TMainForm::ShowMessage(const std::string& title, const std::string& text) {
    nv::StandardDlg(this, Tr(QString::fromStdString(title)), Tr(QString::fromStdString(text)), false, false);
}

// The mode page's save button is looked up by its object name.
void TMainForm::DisableSaveButtons() {
    modePage_->findChild<QPushButton*>("btnSaveMode")->setEnabled(false);
    settingsPage_->SaveButton()->setEnabled(false);
}

// Acts only when the Center page has an info pane.
void TMainForm::ReloadInfoPage() {
    if (TInfoPane* pane = centerPage_->InfoPane()) pane->ShowChosenPage();
}

}  // namespace nvcenter
