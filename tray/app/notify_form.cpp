/*
 * Builds and runs one notification dialog from a WindowModel. The constructor lays out the panel
 * from top to bottom: captions, start-up counts, file and process rows, choices and links. Below
 * the panel come the button bar and an optional countdown bar, and the panel is sized to fit. A
 * one-second QTimer drives Tick, which counts secondsLeft_ down and closes the window at zero.
 * Hovering pauses the count, and StopCountdown ends it for good; it is called by the stop button,
 * any link or detail button, and any mouse press inside the window. Every close is recorded in
 * closedBy_ with the timer stopped, so State can read the controls and the closing way after the
 * dialog has finished.
 */
#include "tray/app/notify_form.h"

#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "center/ui/pic_button.h"
#include "tray/app/tray_texts.h"

namespace nvtray {
namespace {

// The kind's panel is 420 x 191; below it the button bar (37) and, with a countdown, the
// countdown bar (21): the window is the panel plus 16 wide and plus 75 (96) high. A panel
// whose texts need more height grows to the smallest height that shows them.
constexpr int kPanelWidth = 420;
constexpr int kPanelHeight = 191;
constexpr int kButtonBarHeight = 37;
constexpr int kCountdownBarHeight = 21;
// Left margin of the caption and the second line only; every other line uses the full width of the
// panel.
constexpr int kLogoIndent = 34;
// The detail buttons and "Stop Countdown" stand in lines of text.
constexpr int kSmallButtonHeight = 17;

// Compact controls for the small panels.
constexpr const char* kCompactStyle =
    "QPushButton#btnFileDetail, QPushButton#btnProcessDetail { min-width: 44px; min-height: 15px; padding: 0px 6px; }"
    "QPushButton#btnStopCountdown { min-width: 0px; min-height: 15px; padding: 0px 4px; border: none;"
    "  background: transparent; text-decoration: underline; }"
    "QComboBox { min-height: 15px; padding: 0px 4px; }"
    "QRadioButton, QCheckBox { spacing: 4px; }";

// Gives a control both names. An empty accessible name falls back to the object name, so every
// control built here can be found by either.
void Name(QWidget* widget, const QString& name, const QString& accessible = {}) {
    widget->setObjectName(name);
    widget->setAccessibleName(accessible.isEmpty() ? name : accessible);
}

// Text of a file or process row: the name, followed by the type in parentheses only when one is
// known. For example, name "hosts" with type "File" gives "hosts (File)".
QString FileLine(const nv::TFileDetailedInfo& file) {
    QString line = QString::fromStdString(file.name);
    if (!file.typeName.empty()) line += " (" + QString::fromStdString(file.typeName) + ")";
    return line;
}

}  // namespace

TNotifyForm::TNotifyForm(const nv::WindowModel& model, QWidget* parent)
    : nv::THcDialog(parent, /*smallLogo=*/false, model.redLook), model_(model) {
    Name(this, "NotifyForm", QString::fromStdString(model_.panel));
    UseWindowTextSize(this);
    // The compact rules are appended to the style the base dialog already set, so they add to it
    // rather than replace it.
    setStyleSheet(styleSheet() + kCompactStyle);
    nv::TPicBtnUTF8* close = Designer()->CloseButton();
    Name(close, "btnClose", Tr("Close", "NotifyForm.btnClose"));
    // Only records the close button as the closing way and stops the timer. closedBy_ already
    // defaults to CloseButton, so a close that does not pass through CloseBy reports it too.
    connect(Designer(), &nv::ThcFormDesigner::closeClicked, this, [this] {
        closedBy_ = nv::WindowClose::CloseButton;
        timer_.stop();
    });
    // Any click into the window stops the countdown; the application sees it before the
    // window's controls and the drag mover do.
    qApp->installEventFilter(this);
    setWindowTitle("Norvane - " + Tr(model_.caption));
    setMouseTracking(true);
    // Build must run first. It creates countdown_, which ShowCountdownText needs to show the
    // starting seconds; without a countdown bar that call does nothing.
    Build();
    secondsLeft_ = model_.countdownSeconds;
    ShowCountdownText();
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TNotifyForm::Tick);
    // A model without seconds never starts the timer, so the timer never calls Tick.
    if (secondsLeft_ > 0) timer_.start();
}

// Content is added in a fixed order, and each AddLabel call with an empty text adds nothing, so a
// kind shows only the parts its model fills in. The content widget sits above the two bars in the
// outer layout, with no margins or spacing between them.
void TNotifyForm::Build() {
    auto* outer = new QVBoxLayout(Panel());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    content_ = new QWidget(Panel());
    content_->setObjectName(QString::fromStdString(model_.panel));
    outer->addWidget(content_);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(1);
    // The big logo reaches into the panel's top-left corner: the first lines start beside it.
    for (QLabel* line : {AddLabel(layout, model_.caption, "lblCaption", true),
                         AddLabel(layout, model_.secondLine, "lblSecondLine", true)}) {
        // AddLabel returns null for an empty text, so a missing caption or second line is skipped.
        if (line != nullptr) line->setContentsMargins(kLogoIndent, 0, 0, 0);
    }
    AddLabel(layout, model_.hint, "lblHint");
    if (model_.kind == nv::WindowKind::Startup) AddStartupCounts(layout);
    AddFileLines(layout);
    AddChoices(layout);
    AddLinks(layout);
    // The trailing stretch keeps the lines at the top when the panel is taller than they need.
    layout->addStretch();
    AddButtons(outer);
    AddCountdown(outer);
    // Sizes the panel now; showEvent does it again once the window is shown.
    FitPanel();
}

// The height is the content's height at the panel width, never below 191. Each existing bar then
// adds its height at the same width, never below its minimum. For example, content needing 150
// with both bars at their minimums gives 191 + 37 + 21 = 249. The width stays 420 whatever the
// texts need.
void TNotifyForm::FitPanel() {
    // Fonts and style sheets are final once polished; wrapped lines need their real height.
    ensurePolished();
    QLayout* layout = content_->layout();
    // Activating first makes the layout compute its sizes for the current widgets before they are
    // read.
    layout->activate();
    int height = std::max(kPanelHeight, layout->totalHeightForWidth(kPanelWidth));
    for (QWidget* bar : {buttonBar_, countdownBar_}) {
        if (bar == nullptr) continue;
        bar->layout()->activate();
        height += std::max(bar->minimumHeight(), bar->layout()->totalHeightForWidth(kPanelWidth));
    }
    ResizePanel(QSize(kPanelWidth, height));
}

// Adds a word-wrapped label with the translated text, or nothing at all when the text is empty.
// Its accessible name is that text. Callers that keep the result must test it for null.
QLabel* TNotifyForm::AddLabel(QVBoxLayout* layout, const nv::TrText& text, const char* name, bool bold) {
    if (text.Empty()) return nullptr;
    auto* label = new QLabel(Tr(text), Panel());
    label->setWordWrap(true);
    Name(label, name, label->text());
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    layout->addWidget(label);
    return label;
}

void TNotifyForm::AddFileLines(QVBoxLayout* layout) {
    // Start-up and Turn Off windows have no file lines. Other kinds get the bold header, the file
    // row, the process line and the process row, in that order. The two rows appear even when the
    // model's file or process is empty.
    if (model_.kind == nv::WindowKind::Startup || model_.kind == nv::WindowKind::TurnOff) return;
    AddLabel(layout, model_.header, "lblHeader", true);
    auto addLine = [&](const nv::TFileDetailedInfo& file, const nv::TrText& button, const char* name,
                       bool process) {
        auto* row = new QHBoxLayout();
        auto* label = new QLabel(FileLine(file), Panel());
        Name(label, process ? "lblProcessName" : "lblFileName", label->text());
        label->setToolTip(QString::fromStdString(file.fullPath));
        // Stretch factor 1 lets the name take the spare width, so a detail button stays at the
        // right edge.
        row->addWidget(label, 1);
        if (!button.Empty()) {
            auto* detail = new QPushButton(Tr(button), Panel());
            Name(detail, name);
            // With autoDefault on, a focused detail button would take the Return key from the
            // default OK or Cancel button.
            detail->setAutoDefault(false);
            detail->setFixedHeight(kSmallButtonHeight);
            // StopCountdown is called here as well as by the mouse filter because the button can
            // also be pressed from the keyboard. The process flag tells the receiver which row
            // asked.
            connect(detail, &QPushButton::clicked, this, [this, process] {
                StopCountdown();
                emit detailRequested(process);
            });
            row->addWidget(detail);
        }
        layout->addLayout(row);
    };
    addLine(model_.file, model_.fileDetailButton, "btnFileDetail", false);
    AddLabel(layout, model_.processLine, "lblProcessLine");
    addLine(model_.process, model_.processDetailButton, "btnProcessDetail", true);
}

// All radio buttons end up under the same parent, so Qt's auto-exclusivity makes them one group
// and checking one unchecks the rest. choices_ keeps them in model order, so an index into
// choices_ is also an index into model_.choices.
void TNotifyForm::AddChoices(QVBoxLayout* layout) {
    AddLabel(layout, model_.choiceLine, "lblChoiceLine", true);
    for (size_t i = 0; i < model_.choices.size(); ++i) {
        const nv::WindowChoice& choice = model_.choices[i];
        auto* row = new QHBoxLayout();
        QString text = Tr(choice.text);
        if (!choice.fileName.empty()) text += " " + QString::fromStdString(choice.fileName);
        auto* radio = new QRadioButton(text, Panel());
        // The object name carries the choice's index, "choice0" for the first, and the tests find
        // choices by it.
        Name(radio, QString("choice%1").arg(i), text);
        row->addWidget(radio);
        QHBoxLayout* listRow = row;
        if (choice.withList) {
            // A choice with a list creates timeList_ holding the model's items, starting at
            // timeListIndex.
            timeList_ = new QComboBox(Panel());
            Name(timeList_, "timeList");
            for (const nv::TrText& item : model_.timeList) timeList_->addItem(Tr(item));
            timeList_->setCurrentIndex(model_.timeListIndex);
            // A short word ("In") keeps the list beside it; a long text puts it on its own line.
            if (radio->sizeHint().width() + timeList_->sizeHint().width() > kPanelWidth - 30) {
                listRow = new QHBoxLayout();
                listRow->addSpacing(24);
            }
            listRow->addWidget(timeList_);
            // "(Recommended)" stands next to the list.
            if (!choice.note.Empty()) {
                auto* note = new QLabel(Tr(choice.note), Panel());
                Name(note, "lblChoiceNote", note->text());
                listRow->addWidget(note);
            }
        }
        row->addStretch();
        layout->addLayout(row);
        // listRow differs from row only when the list was moved; only then is that second row
        // added under the radio.
        if (listRow != row) {
            listRow->addStretch();
            layout->addLayout(listRow);
        }
        if (!choice.textAfter.Empty()) AddLabel(layout, choice.textAfter, "lblChoiceAfter");
        // A note without a list has nothing to sit beside, so it becomes its own line below the
        // choice.
        if (!choice.note.Empty() && !choice.withList) AddLabel(layout, choice.note, "lblChoiceNote");
        choices_.push_back(radio);
        connect(radio, &QRadioButton::toggled, this, &TNotifyForm::UpdateAllowBox);
    }
    // The preselected index is clamped to the last choice; for example, 5 with three choices
    // checks choice2.
    if (!choices_.empty()) choices_[std::min<size_t>(model_.preselected, choices_.size() - 1)]->setChecked(true);
    if (model_.allowBox.visible) {
        // A translation keeps "%extension%": the extension goes into it here.
        QString text = Tr(model_.allowBox.text);
        // QString::replace fills in every occurrence of the placeholder.
        text.replace("%extension%", QString::fromStdString(model_.allowBox.extension));
        allowBox_ = new QCheckBox(text, Panel());
        Name(allowBox_, "allowBox", allowBox_->text());
        layout->addWidget(allowBox_);
    }
    // allowBox_ did not exist yet when the preselected choice was checked above, so that toggle's
    // UpdateAllowBox returned early. This call sets the box's state now.
    UpdateAllowBox();
}

// Adds the status text and three count lines. Only the protected count can be a link, and only
// when the model has a protectedCountLink.
void TNotifyForm::AddStartupCounts(QVBoxLayout* layout) {
    AddLabel(layout, model_.statusText, "lblStatus");
    auto addCount = [&](int64_t count, const QString& label, const char* name, const QString& url) {
        auto* line = new QLabel(Panel());
        // The number of protected files is a link to the list's page.
        const QString number = url.isEmpty() ? QString::number(count)
                                             : QString("<a href=\"#\" style=\"color:#1a56b0\">%1</a>").arg(count);
        // The label is escaped because the anchor makes QLabel treat the whole text as rich text.
        // The href is only "#"; the real URL travels in the lambda.
        line->setText(label.toHtmlEscaped() + " " + number);
        // The accessible name is the plain text, without the markup.
        Name(line, name, label + " " + QString::number(count));
        if (!url.isEmpty()) {
            connect(line, &QLabel::linkActivated, this, [this, url] {
                StopCountdown();
                // Count links carry no help topic, hence 0.
                emit linkOpened(url, 0);
            });
        }
        layout->addWidget(line);
    };
    // Without a protectedCountLink, the line keeps a built-in label and has no link.
    const QString dbCountUrl = model_.protectedCountLink ? QString::fromStdString(model_.protectedCountLink->url) : QString();
    const nv::TrText protectedLabel = model_.protectedCountLink ? model_.protectedCountLink->text
                                                                : nv::TrText{"NotifyForm.lblStartProtected", "Protected system files:"};
    addCount(model_.protectedCount, Tr(protectedLabel), "lblProtectedCount", dbCountUrl);
    addCount(model_.userItemCount, Tr(model_.userItemLabel), "lblUserCount", {});
    // Only the saved count's label gets a colon appended here.
    addCount(model_.savedCount, Tr(model_.savedLabel) + ":", "lblSavedCount", {});
}

void TNotifyForm::AddLinks(QVBoxLayout* layout) {
    auto addLink = [&](const nv::WindowLink& link, const char* name) { layout->addWidget(MakeLink(link, name)); };
    // The first help link is named lnkHelp1 and every later one lnkHelp2.
    for (size_t i = 0; i < model_.helpLinks.size(); ++i) addLink(model_.helpLinks[i], i == 0 ? "lnkHelp1" : "lnkHelp2");
    AddLabel(layout, model_.friendsText, "lblFriends");
    if (model_.referLink) addLink(*model_.referLink, "lnkRefer");
}

// Builds a link label whose text is escaped inside the anchor and whose accessible name is the
// plain text. The flags let both a click and the keyboard activate it. Activation stops the
// countdown before emitting linkOpened with the link's URL and help topic.
QLabel* TNotifyForm::MakeLink(const nv::WindowLink& link, const char* name) {
    auto* label = new QLabel(QString("<a href=\"#\" style=\"color:#1a56b0\">%1</a>").arg(Tr(link.text).toHtmlEscaped()),
                             Panel());
    Name(label, name, Tr(link.text));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setCursor(Qt::PointingHandCursor);
    connect(label, &QLabel::linkActivated, this, [this, link] {
        StopCountdown();
        emit linkOpened(QString::fromStdString(link.url), link.helpTopic);
    });
    return label;
}

// The bar holds the help question and learn link on the left, and OK followed by an optional
// Cancel on the right, pushed there by the stretch. Exactly one of the two buttons is bold and
// default: Cancel only when it exists and the model marks it default, else OK. Return then presses
// that button.
void TNotifyForm::AddButtons(QVBoxLayout* layout) {
    auto* bar = buttonBar_ = new QWidget(Panel());
    bar->setObjectName("ButtonBar");
    bar->setMinimumHeight(kButtonBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 4, 10, 6);
    row->setSpacing(6);
    // The help question and its link sit at the left of the bar.
    if (!model_.helpQuestion.Empty()) {
        auto* question = new QLabel(Tr(model_.helpQuestion), bar);
        question->setWordWrap(true);
        Name(question, "lblHelpQuestion", question->text());
        row->addWidget(question, 1);
    }
    if (model_.learnLink) row->addWidget(MakeLink(*model_.learnLink, "lnkLearn"));
    row->addStretch();
    auto* ok = new QPushButton(Tr(model_.okButton.Empty() ? nv::TrText{"NotifyForm.btnOK", "OK"} : model_.okButton), Panel());
    Name(ok, "btnOK", ok->text());
    // OK and Cancel close through CloseBy, so the closing way is recorded before accept or reject.
    connect(ok, &QPushButton::clicked, this, [this] { CloseBy(nv::WindowClose::Ok); });
    row->addWidget(ok);
    QPushButton* bold = ok;
    if (!model_.cancelButton.Empty()) {
        auto* cancel = new QPushButton(Tr(model_.cancelButton), Panel());
        Name(cancel, "btnCancel", cancel->text());
        connect(cancel, &QPushButton::clicked, this, [this] { CloseBy(nv::WindowClose::Cancel); });
        row->addWidget(cancel);
        if (model_.cancelIsDefault) bold = cancel;
    }
    QFont font = bold->font();
    font.setBold(true);
    bold->setFont(font);
    bold->setDefault(true);
    layout->addWidget(bar);
}

void TNotifyForm::AddCountdown(QVBoxLayout* layout) {
    // Without seconds, no bar, label or stop button is made. The null pointers left behind make
    // FitPanel and ShowCountdownText skip the countdown.
    if (model_.countdownSeconds <= 0) return;
    auto* bar = countdownBar_ = new QWidget(Panel());
    bar->setObjectName("CountdownBar");
    bar->setMinimumHeight(kCountdownBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 0, 6, 3);
    row->setSpacing(4);
    countdown_ = new QLabel(bar);
    countdown_->setWordWrap(true);
    Name(countdown_, "lblCountdown");
    row->addWidget(countdown_, 1);
    stopCountdown_ = new QPushButton(Tr(model_.stopCountdown), Panel());
    Name(stopCountdown_, "btnStopCountdown", stopCountdown_->text());
    // Flat, fixed at 17 pixels and not autoDefault, so it sits in the text line and never takes
    // Return from the default button.
    stopCountdown_->setFlat(true);
    stopCountdown_->setFixedHeight(kSmallButtonHeight);
    stopCountdown_->setAutoDefault(false);
    connect(stopCountdown_, &QPushButton::clicked, this, &TNotifyForm::StopCountdown);
    row->addWidget(stopCountdown_);
    layout->addWidget(bar);
}

// When the box is not tied to a choice, it keeps whatever enabled state it has. Otherwise it is
// enabled exactly while the checked choice has enablesAllowBox, and with nothing checked it is
// disabled.
void TNotifyForm::UpdateAllowBox() {
    if (allowBox_ == nullptr) return;
    if (!model_.allowBox.enabledOnlyWithChoice) return;
    bool enable = false;
    for (size_t i = 0; i < choices_.size(); ++i) {
        if (choices_[i]->isChecked() && model_.choices[i].enablesAllowBox) enable = true;
    }
    allowBox_->setEnabled(enable);
}

// There are three states. Stopped shows nothing and hides the stop button; paused shows the paused
// text; running puts the seconds in place of "%s", so "enabled in %s second(s)." with 59 left
// reads "enabled in 59 second(s).".
void TNotifyForm::ShowCountdownText() {
    if (countdown_ == nullptr) return;
    QString text;
    if (countdownStopped_) {
        text.clear();
    } else if (paused_) {
        text = Tr(model_.countdownPaused);
    } else {
        text = Tr(model_.countdownText);
        text.replace("%s", QString::number(secondsLeft_));
    }
    countdown_->setText(text);
    countdown_->setAccessibleName(text);
    if (stopCountdown_ != nullptr) stopCountdown_->setVisible(!countdownStopped_);
}

void TNotifyForm::Tick() {
    // The timer keeps firing while paused; those ticks are ignored, so the count resumes where it
    // stopped. The zero check keeps a later call from going below zero.
    if (countdownStopped_ || paused_ || secondsLeft_ <= 0) return;
    --secondsLeft_;
    ShowCountdownText();
    // Reaching zero closes the window; for example, a 15-second countdown closes on the fifteenth
    // counted tick.
    if (secondsLeft_ == 0) CloseBy(nv::WindowClose::Countdown);
}

void TNotifyForm::StopCountdown() {
    // Does nothing for a window without a countdown or one already stopped. Nothing clears
    // countdownStopped_, so a stop is final.
    if (model_.countdownSeconds <= 0 || countdownStopped_) return;
    countdownStopped_ = true;
    timer_.stop();
    ShowCountdownText();
}

void TNotifyForm::SetMouseOver(bool over) {
    // An enter or leave that changes nothing returns early, skipping a redundant text update.
    if (paused_ == over) return;
    paused_ = over;
    ShowCountdownText();
}

// closedBy_ is set and the timer stopped before the dialog finishes, so State read afterwards
// reports the way and no later Tick can close it again. OK maps to accept and Cancel to reject.
// Every other way, including Escape and the countdown, ends with done(nv::kResultClose).
void TNotifyForm::CloseBy(nv::WindowClose how) {
    closedBy_ = how;
    timer_.stop();
    if (how == nv::WindowClose::Ok) {
        accept();
    } else if (how == nv::WindowClose::Cancel) {
        reject();
    } else {
        done(nv::kResultClose);
    }
}

// Reports the index of the checked choice, if any, and the list index, which is 0 without a list.
// The allow box counts as ticked only while it is also enabled, so a tick left on after switching
// to a choice that disables it does not count.
nv::WindowState TNotifyForm::State() const {
    nv::WindowState state;
    for (size_t i = 0; i < choices_.size(); ++i) {
        if (choices_[i]->isChecked()) state.choice = static_cast<int>(i);
    }
    state.timeListIndex = timeList_ != nullptr ? timeList_->currentIndex() : 0;
    state.allowBoxTicked = allowBox_ != nullptr && allowBox_->isEnabled() && allowBox_->isChecked();
    state.closedBy = closedBy_;
    return state;
}

void TNotifyForm::showEvent(QShowEvent* event) {
    // Sizing again here uses the final fonts, before the base class shows the window. Then the
    // checked choice takes the focus, so the arrows and Space act on it.
    FitPanel();
    nv::THcDialog::showEvent(event);
    for (QRadioButton* choice : choices_) {
        if (choice->isChecked()) choice->setFocus();
    }
}

void TNotifyForm::enterEvent(QEnterEvent* event) {
    // Hovering pauses the countdown and leaving resumes it; the base class still gets both events.
    SetMouseOver(true);
    nv::THcDialog::enterEvent(event);
}

void TNotifyForm::leaveEvent(QEvent* event) {
    SetMouseOver(false);
    nv::THcDialog::leaveEvent(event);
}

// Installed on the application in the constructor, this filter sees presses on every widget, but
// only those whose top-level window is this form stop the countdown. The event is always passed on
// and never consumed, so the click still reaches its control.
bool TNotifyForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        StopCountdown();
    }
    return nv::THcDialog::eventFilter(watched, event);
}

void TNotifyForm::keyPressEvent(QKeyEvent* event) {
    // Handled before the base class can handle it, so the window records the close button as its
    // closing way.
    if (event->key() == Qt::Key_Escape) {
        CloseBy(nv::WindowClose::CloseButton);
        return;
    }
    // Up and Down move between the choices when the buttons themselves did not.
    if ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && !choices_.empty()) {
        int at = 0;
        for (size_t i = 0; i < choices_.size(); ++i) {
            if (choices_[i]->isChecked()) at = static_cast<int>(i);
        }
        const int count = static_cast<int>(choices_.size());
        // Adding count - 1 instead of subtracting 1 keeps the value non-negative, so the modulo
        // wraps. With three choices, Down from 2 gives 0 and Up from 0 gives (0 + 2) % 3 = 2. With
        // none checked, the count starts from choice 0.
        at = (at + (event->key() == Qt::Key_Down ? 1 : count - 1)) % count;
        choices_[at]->setChecked(true);
        choices_[at]->setFocus();
        return;
    }
    nv::THcDialog::keyPressEvent(event);
}

}  // namespace nvtray
