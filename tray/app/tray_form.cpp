/*
 * Joins the tray's logic (TTrayCore) to Qt and to a hidden message window. The constructor
 * registers the tray message, makes the window, builds the menu and shows the icon; Start then
 * creates the core, which calls back through the TrayView methods. Messages reaching the window
 * are answered at once, and their work is queued onto the event loop. ShowServiceDialog makes its
 * caller wait: it queues the dialog onto this object's thread and blocks on dialogDone_ until a
 * choice is stored or Stop sets ending_. Menu and icon handlers check core_, since they exist
 * before Start creates it.
 */
#include "tray/app/tray_form.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <functional>
#include <string>

#include "center/ui/enter_pwd.h"
#include "center/ui/help_form.h"
#include "common/log/log.h"
#include "common/settings/names.h"
#include "platform/winmsg/winmsg.h"
#include "tray/app/detail_form.h"
#include "tray/app/notify_form.h"
#include "tray/app/tray_dialogs.h"
#include "tray/app/tray_icons.h"
#include "tray/app/tray_texts.h"

namespace nvtray {

TTrayForm::TTrayForm() {
    // Zero means the registration failed; OnMessage then ignores every message.
    msgTray_ = win::RegisterWindowMessage(nv::kMsgTray);
    window_ = std::make_unique<nv::TWinMsgWindow>(
        nv::kTrayWindowClass,
        [this](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
            return OnMessage(msg, wParam, lParam);
        },
        "Norvane", this);
    // Without a window the menu and icon are never built or shown; IsCreated reports the failure.
    if (!window_->IsValid()) return;  // the reason is logged
    BuildMenu();
    // The icon starts with the "protection off" picture until the settings are read.
    icon_.setIcon(TrayIcon("TRAY_DIS"));
    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // core_ is null until Start, so a double click before then does nothing.
        if (reason == QSystemTrayIcon::DoubleClick && core_) core_->OpenCenter();
    });
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        icon_.show();
        // ShowBalloon shows balloons only while this is set.
        iconVisible_ = true;
    } else {
        nv::LogWarning("TTrayForm: the desktop has no notification area; the tray icon cannot be shown "
                       "(questions are still answered and windows still shown)");
    }
}

// Stop wakes a thread waiting in ShowServiceDialog while the lock and condition it waits on still
// exist.
TTrayForm::~TTrayForm() { Stop(); }

void TTrayForm::Start(nv::TrayOptions options) {
    InitTranslator();
    TranslateMenu();
    // With no language source given, the core gets the translator's current code, read anew each
    // time it asks.
    if (!options.language) options.language = [] { return nv::LanguageCode().toStdString(); };
    // The translator and menu texts are set up before the core exists, so icon states the core
    // pushes from Start already meet translated items.
    core_ = std::make_unique<nv::TTrayCore>(*this, std::move(options));
    core_->Start();
    if (core_->StartupWindowDue()) {
        // Set before showing: a start-up form is shown without exec, and only its finished signal
        // clears the flag.
        startupOpen_ = true;
        ShowWindow(core_->StartupModel());
    }
}

void TTrayForm::Stop() {
    // Set before waking, so the waiter's predicate sees it; a service dialog queued after this is
    // skipped and answers Exit.
    ending_ = true;
    {
        // Notifying while holding the lock means a waiter cannot test its predicate and then miss
        // this wake-up.
        std::lock_guard lock(dialogLock_);
        dialogDone_.notify_all();
    }
    if (core_) core_->Stop();
}

void TTrayForm::BuildMenu() {
    menu_.setObjectName("TrayMenu");
    modeMenu_.setObjectName("mnuMode");
    // The items in the logic's menu order; each gets its action here.
    const std::map<std::string, std::function<void()>> actions = {
        {"mnuOpen", [this] { core_->OpenCenter(); }},        {"mnuUpdate", [this] { core_->CheckForUpdate(); }},
        {"mnuSettings", [this] { core_->OpenSettings(); }},  {"mnuHelp", [this] { core_->OpenHelp(); }},
        {"mnuAbout", [this] { core_->OpenAbout(); }},        {"mnuInstallMode", [this] { core_->ToggleInstallMode(); }},
        {"mnuTurnOff", [this] { core_->TurnOff(); }},
    };
    // menuTexts_ keeps every item's text, the submenu's title included, so TranslateMenu can redo
    // all texts when the language changes.
    for (const nv::MenuItemText& item : nv::TrayMenuTexts()) {
        menuTexts_[item.name] = item.text;
        if (item.name == "mnuMode") {
            menu_.addMenu(&modeMenu_);
            continue;
        }
        // An item with a mode value becomes a checkable entry of the mode submenu instead of the
        // main menu.
        if (item.mode >= 0) {
            QAction* action = modeMenu_.addAction(QString());
            action->setObjectName(QString::fromStdString(item.name));
            action->setCheckable(true);
            const int mode = item.mode;
            modeItems_[mode] = action;
            connect(action, &QAction::triggered, this, [this, mode] {
                if (!core_) return;
                core_->ChooseMode(mode);
                ShowIconState(core_->IconState());  // a refused password leaves the old mark
            });
            continue;
        }
        // A separator goes before each of these three items, splitting the menu into groups.
        if (item.name == "mnuUpdate" || item.name == "mnuInstallMode" || item.name == "mnuTurnOff") menu_.addSeparator();
        QAction* action = menu_.addAction(QString());
        action->setObjectName(QString::fromStdString(item.name));
        menuItems_[item.name] = action;
        if (auto found = actions.find(item.name); found != actions.end()) {
            // The function is copied into the slot because actions is a local map that is gone
            // once BuildMenu returns.
            const std::function<void()> run = found->second;
            connect(action, &QAction::triggered, this, [this, run] { if (core_) run(); });
        }
        // The open item is the menu's default action, shown in bold, and it does what a double
        // click on the icon does.
        if (item.name == "mnuOpen") {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            menu_.setDefaultAction(action);
        }
    }
    // The new actions get their first texts; iconState_ is still empty here, so the install-mode
    // item shows its menu text.
    TranslateMenu();
}

void TTrayForm::TranslateMenu() {
    modeMenu_.setTitle(Tr(menuTexts_["mnuMode"]));
    // A mode item's text is found under "mnuMode" plus its mode number; mode 3 reads "mnuMode3".
    for (auto& [mode, action] : modeItems_) action->setText(Tr(menuTexts_["mnuMode" + std::to_string(mode)]));
    for (auto& [name, action] : menuItems_) action->setText(Tr(menuTexts_[name]));
    // The install-mode item says what choosing it does.
    if (!iconState_.installModeItem.Empty()) menuItems_["mnuInstallMode"]->setText(Tr(iconState_.installModeItem));
}

win::LRESULT TTrayForm::OnMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) {
    // Other messages get 0. The zero test keeps a failed registration from matching a message of
    // number 0.
    if (msg != msgTray_ || msgTray_ == 0) return 0;
    // The sender has its answer at once; the work follows from the event loop.
    QMetaObject::invokeMethod(
        this,
        [this, wParam, lParam] {
            // Anything the logic throws is logged and stops here instead of escaping into the
            // event loop.
            try {
                if (wParam == nv::kTrayEnd) {
                    Quit();
                } else if (core_) {
                    core_->OnTrayMessage(wParam, lParam);
                }
            } catch (...) {
                nv::LogError("TTrayForm.OnMessage wParam=" + std::to_string(wParam) + " " +
                             nv::ExceptionText(std::current_exception()));
            }
        },
        Qt::QueuedConnection);
    // 1 tells the sender the message was taken, before its work has run.
    return 1;
}

void TTrayForm::PostTrayMessage(win::WPARAM wParam, win::LPARAM lParam) {
    // Without a valid window nothing is posted and nothing is logged.
    if (window_->IsValid() && !win::PostMessage(window_->Handle(), msgTray_, wParam, lParam)) {
        nv::LogError("TTrayForm.PostTrayMessage wParam=" + std::to_string(wParam) + " could not be posted");
    }
}

int TTrayForm::ShowServiceDialog(const nv::ServiceDialogModel& model) {
    {
        std::lock_guard lock(dialogLock_);
        // Clears an earlier answer so that the wait below cannot return a stale choice.
        dialogResult_.reset();
    }
    QMetaObject::invokeMethod(
        this,
        [this, model] {
            int choice = nv::kServiceDialogExit;
            // Once ending, no dialog opens, and Exit is stored so that the waiter returns.
            if (!ending_) {
                TSrvErrDlg dialog(model);
                dialog.exec();
                choice = dialog.Choice();
            }
            std::lock_guard lock(dialogLock_);
            dialogResult_ = choice;
            dialogDone_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(dialogLock_);
    // Wakes on a stored choice or on Stop; after Stop without a choice, value_or gives Exit.
    dialogDone_.wait(lock, [this] { return dialogResult_.has_value() || ending_; });
    return dialogResult_.value_or(nv::kServiceDialogExit);
}

nv::WindowResult TTrayForm::ShowWindow(const nv::WindowModel& model) {
    auto* form = new TNotifyForm(model);
    // A start-up form deletes itself on close. Any other form is deleted below after exec, so its
    // Result can still be read.
    form->setAttribute(Qt::WA_DeleteOnClose, model.kind == nv::WindowKind::Startup);
    connect(form, &TNotifyForm::linkOpened, this, [this](const QString& url, int topic) {
        if (!url.isEmpty()) {
            OpenUrl(url.toStdString());
        } else if (topic > 0) {
            nv::ShowHelp(topic, nullptr, true);
        }
    });
    connect(form, &TNotifyForm::detailRequested, this, [this, form, model](bool process) {
        // The model is copied because a start-up form outlives this call.
        ShowDetail(process ? model.process : model.file, form);
    });
    if (model.kind == nv::WindowKind::Startup) {
        connect(form, &QDialog::finished, this, [this] { startupOpen_ = false; });
        form->show();
        // The start-up form is not modal, so its result is empty.
        return {};
    }
    form->exec();
    const nv::WindowResult result = form->Result();
    delete form;
    return result;
}

void TTrayForm::ShowDetail(const nv::TFileDetailedInfo& info, QWidget* owner) {
    // Before Start there is no core, and the detail form gets default settings.
    const nv::TraySettings settings = core_ ? core_->Settings() : nv::TraySettings{};
    TDetailForm detail(nv::MakeDetailModel(info, settings, nv::LanguageCode().toStdString()), owner);
    connect(&detail, &TDetailForm::linkOpened, this, [this](const QString& url) { OpenUrl(url.toStdString()); });
    detail.exec();
}

void TTrayForm::ShowIconState(const nv::TrayIconState& state) {
    // Only a change of picture is logged, not every refresh.
    if (state.icon != iconState_.icon) nv::LogInfo("TTrayForm.ShowIconState icon " + state.icon);
    iconState_ = state;
    icon_.setIcon(TrayIcon(state.icon));
    icon_.setToolTip(Tr(state.hint));
    // The one mode equal to checkedMode is checked; if none matches, no item is checked.
    for (auto& [mode, item] : modeItems_) item->setChecked(mode == state.checkedMode);
    // Retranslating lets the install-mode item take its text from the new state.
    TranslateMenu();
}

void TTrayForm::ShowBalloon(const nv::TrText& title, const nv::TrText& text, int milliseconds) {
    nv::LogInfo("TTrayForm.ShowBalloon " + title.english + ": " + text.english);
    // The balloon is logged even when no icon can show it.
    if (iconVisible_) icon_.showMessage(Tr(title), Tr(text), QSystemTrayIcon::Information, milliseconds);
}

std::optional<std::string> TTrayForm::PromptPassword(bool invalidBefore) {
    return nv::PromptPassword(nullptr, invalidBefore);
}

std::optional<int> TTrayForm::ShowInstallModeDialog(const nv::InstallModeModel& model) {
    TInstallMode dialog(model);
    // Cancel, Escape or closing the dialog gives no period.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.PeriodIndex();
}

void TTrayForm::Quit() {
    nv::LogInfo("TTrayForm.Quit");
    QApplication::quit();
}

void TTrayForm::OpenUrl(const std::string& url) {
    const QString address = QString::fromStdString(url);
    // Any thread may ask; the browser starts from the GUI thread.
    QMetaObject::invokeMethod(qApp, [address] { nv::OpenAddress(address); });
}

}  // namespace nvtray
