/*
 * Builds and drives the Update page: a grid of fixed-position labels for current and offered
 * versions, a status line, a definitions-only box and an Update button. Every input (a
 * current-version display, a check result, progress text, an install outcome, a button press) is
 * passed first to the nv::TUpdateOffer in offer_, and Render then copies the whole resulting state
 * onto the widgets. StartChecking creates the check thread with a sink bound to the given window,
 * so the thread's news comes back through window messages, and the parameterless Checked and
 * UpdateFinished read thread_->Result(). A press turns into a request that goes to
 * installRequest_. The thread may also start the information page download through StartFirstPage,
 * and firstPageLock_ guards that against the destructor.
 */
#include "center/app/update_page.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "center/app/center_pages.h"
#include "center/logic/center_settings.h"
#include "center/ui/help_button.h"
#include "center/ui/help_form.h"
#include "center/ui/ui_texts.h"
#include "common/log/log.h"
#include "common/settings/settings.h"

namespace nvcenter {

using nv::Tr;

namespace {

// QColor::name() turns these into "#3b8a2e" and "#d01010", the style sheet text the page tests
// search for.
const QColor kGreen(0x3B, 0x8A, 0x2E);
const QColor kRed(0xD0, 0x10, 0x10);
constexpr int kHelpTopicVersions = 12;
// The x positions of the "actual" and "available" columns, shared by the headers, the version
// cells and the help button.
constexpr int kColumnActual = 200;
constexpr int kColumnAvailable = 330;

// Creates a label at a fixed position, 22 pixels high; its bold setting is fixed here, and only
// ShowVersion changes it later.
QLabel* Cell(QWidget* parent, int x, int y, int width, bool bold) {
    auto* label = new QLabel(parent);
    label->setGeometry(x, y, width, 22);
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// A version cell: red bold where the offer is newer.
void ShowVersion(QLabel* cell, const std::string& version, bool newer) {
    cell->setText(QString::fromStdString(version));
    QFont font = cell->font();
    font.setBold(newer);
    cell->setFont(font);
    // A cell that is not newer gets an empty style sheet, so a cell that was red goes back to the
    // default colour once the update has finished.
    cell->setStyleSheet(newer ? QString("color: %1;").arg(kRed.name()) : QString());
}

}  // namespace

TUpdatePageView::TUpdatePageView(QWidget* parent) : QWidget(parent) {
    setObjectName("tsUpdate");
    title_ = MakePageTitle(this);
    intro_ = new QLabel(this);
    intro_->setWordWrap(true);
    intro_->setGeometry(24, 48, kPageWidth - 48, 36);

    // Headers sit at top, the application row at top+30, the definitions row at top+56 and the
    // status line at top+100.
    const int top = 100;
    actualHeader_ = Cell(this, kColumnActual, top, 120, true);
    availableHeader_ = Cell(this, kColumnAvailable, top, 130, true);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setGeometry(24, top + 24, kPageWidth - 48, 2);
    appRow_ = Cell(this, 24, top + 30, 170, false);
    defRow_ = Cell(this, 24, top + 56, 170, false);
    currentApp_ = Cell(this, kColumnActual, top + 30, 120, false);
    currentApp_->setObjectName("lblAppVersion");
    currentDef_ = Cell(this, kColumnActual, top + 56, 120, false);
    currentDef_->setObjectName("lblDefVersion");
    availableApp_ = Cell(this, kColumnAvailable, top + 30, 130, false);
    availableApp_->setObjectName("lblAppAvailable");
    availableDef_ = Cell(this, kColumnAvailable, top + 56, 130, false);
    availableDef_->setObjectName("lblDefAvailable");

    status_ = Cell(this, 24, top + 100, kPageWidth - 48, false);
    status_->setObjectName("lblStatus");
    definitionsOnly_ = new QCheckBox(this);
    definitionsOnly_->setObjectName("cbDefinitionsOnly");
    definitionsOnly_->setGeometry(24, kPageHeight - 40, 260, 24);
    update_ = new QPushButton(this);
    update_->setObjectName("btnUpdate");
    update_->setGeometry(kPageWidth - 136, kPageHeight - 42, 120, 26);
    // Only a user's toggle reaches the offer, because Render sets the box with its signals
    // blocked.
    connect(definitionsOnly_, &QCheckBox::toggled, this, [this](bool on) { offer_.SetDefinitionsOnly(on); });
    connect(update_, &QPushButton::clicked, this, [this] { PressUpdate(); });

    // Retranslate fills in the texts, and it also calls Render.
    Retranslate();
    auto* help = new nv::THelpButton(this, [this] { nv::ShowHelp(kHelpTopicVersions, window(), false); });
    help->PlaceAfter(appRow_);
    help->move(kColumnActual - nv::THelpButton::kSize - 8, appRow_->y() + 3);
    // Draws the offer's starting state, so the page is filled in before any input arrives.
    Render();
}

TUpdatePageView::~TUpdatePageView() {
    thread_.reset();  // the thread may still start the information page download
    // firstPage_ is released under the same lock that StartFirstPage holds while setting it.
    std::lock_guard guard(firstPageLock_);
    firstPage_.reset();
}

void TUpdatePageView::Retranslate() {
    title_->setText(Tr("Update"));
    intro_->setText(Tr("Automatic updates of application and definition files ensure the most effective protection "
                       "for your operating system and files."));
    actualHeader_->setText(Tr("Actual Version"));
    availableHeader_->setText(Tr("Available Version"));
    appRow_->setText(Tr("Application Files"));
    defRow_->setText(Tr("Definition Files"));
    definitionsOnly_->setText(Tr(nv::kUpdateDefinitionsOnly));
    update_->setText(Tr("Update"));
    // Render runs again so the status line is translated into the new language.
    Render();
}

namespace {
// A failure "<file>: <reason>" keeps the file's name and translates the reason alone.
QString TranslatedStatus(const QString& status) {
    // For "BIN_NVDATA-1.0.0.006.cab: the package could not be verified", the part up to and
    // including ": " is kept and only "the package could not be verified" is translated. With no
    // colon, a colon at the start, or a space before the colon, the whole text is translated.
    const int colon = static_cast<int>(status.indexOf(": "));
    if (colon <= 0 || status.left(colon).contains(' ')) return Tr(status);
    return status.left(colon + 2) + Tr(status.mid(colon + 2));
}
}  // namespace

void TUpdatePageView::Render() {
    const nv::UpdatePageState& s = offer_.State();
    ShowVersion(currentApp_, s.currentApp, false);
    ShowVersion(currentDef_, s.currentDef, false);
    ShowVersion(availableApp_, s.availableApp, s.appNewer);
    ShowVersion(availableDef_, s.availableDef, s.defNewer);
    status_->setText(TranslatedStatus(QString::fromStdString(s.status)));
    const QColor look = s.statusLook == nv::StatusLook::Red     ? kRed
                        : s.statusLook == nv::StatusLook::Green ? kGreen
                                                                : QColor(Qt::black);
    // The colour is always set explicitly, black included, so a status that was red or green does
    // not keep its old colour.
    status_->setStyleSheet(QString("color: %1;").arg(look.name()));
    // Blocks toggled while the box is set from the state, so Render cannot feed the offer a change
    // of its own making.
    const QSignalBlocker quiet(definitionsOnly_);
    definitionsOnly_->setChecked(s.definitionsOnlyChecked);
    definitionsOnly_->setEnabled(s.definitionsOnlyEnabled);
    // The button's enabled state also comes from the offer, so after a press the button stays
    // disabled until a new state enables it.
    update_->setEnabled(s.updateEnabled);
}

void TUpdatePageView::StartChecking(win::HWND window) { StartChecking(window, nv::UpdateContext::FromSettings()); }

void TUpdatePageView::StartChecking(win::HWND window, nv::UpdateContext context) {
    // The thread gets the context, a sink that posts to window, and StartFirstPage as its
    // callback; assigning thread_ destroys any thread from an earlier call.
    thread_ = std::make_unique<nv::TCheckVerUpdateThr>(std::move(context),
                                                       std::make_unique<nv::TWindowUpdateSink>(window),
                                                       [this] { StartFirstPage(); });
    // Replaces any install callback set before. It forwards only while thread_ exists and is a
    // no-op otherwise.
    installRequest_ = [this](bool application, bool definitions) {
        if (thread_) thread_->RequestInstall(application, definitions);
    };
    // The check is requested only after the thread and the install callback are both in place.
    thread_->RequestCheck();
}

void TUpdatePageView::StartFirstPage() {
    // At most once a day.
    if (nv::NowAsDateTime() - nv::ReadDateTime(nv::kValLastFPCheck, 0) <= 1.0) return;
    nv::FirstPageContext context = nv::FirstPageContext::FromSettings(nv::LanguageCode().toStdString());
    // Called through the thread's callback, so firstPage_ is set under the lock the destructor
    // also takes.
    std::lock_guard guard(firstPageLock_);
    firstPage_ = std::make_unique<nv::TCheckFirstPageThr>(std::move(context));
}

void TUpdatePageView::ShowCurrent(const nv::CheckResult& current) {
    // Passing the current versions through UpdateFinished sets the "actual" column; the status it
    // produces is then blanked.
    offer_.UpdateFinished(current);
    // Before a check there is no outcome to show.
    offer_.StatusLine("", false);
    Render();
}

void TUpdatePageView::Checked(const nv::CheckResult& result) {
    offer_.Checked(result);
    Render();
}

void TUpdatePageView::Checked() {
    // Without a check thread there is no result to read, so nothing changes.
    if (thread_) Checked(thread_->Result());
}

void TUpdatePageView::ShowStatus(const std::string& text, bool red) {
    offer_.StatusLine(text, red);
    Render();
}

void TUpdatePageView::UpdateFinished(const nv::CheckResult& result) {
    offer_.UpdateFinished(result);
    Render();
}

void TUpdatePageView::UpdateFinished() {
    if (thread_) UpdateFinished(thread_->Result());
}

void TUpdatePageView::PressUpdate() {
    // The offer decides what the press asks for and disables the controls; Render shows that even
    // when nothing is asked for.
    const nv::TUpdateOffer::Request request = offer_.PressUpdate();
    Render();
    if (!request.application && !request.definitions) return;
    // installRequest_ is empty until StartChecking or the page's install-request setter has set
    // it, and then the request is dropped.
    if (installRequest_) installRequest_(request.application, request.definitions);
}

}  // namespace nvcenter
