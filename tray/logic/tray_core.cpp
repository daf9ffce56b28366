/*
 * Holds the tray's window-free logic. Free functions build the translatable texts and dialog
 * models: the icon and hint choice, the service dialog, the install-mode dialog and the period
 * tables. TTrayCore holds the state that the GUI thread and TTrayMainThr share. Start writes the
 * Run value, loads the settings, shows the first icon and then starts the main thread; Stop joins
 * that thread. Service bits, mode changes and install-mode changes all lead to RefreshMode, which
 * builds IconState under stateLock_ and hands it to the view. mode_, installMode_ and installEnd_
 * are atomics read without the lock, while settings_, the hints and the service flags are read and
 * written under stateLock_.
 */
#include "tray/logic/tray_core.h"

#include <exception>
#include <string_view>

#include "common/log/log.h"
#include "common/settings/settings.h"
#include "common/sys/process_utils.h"
#include "common/sys/system_paths.h"
#include "common/sys/sync.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/registry/registry.h"
#include "tray/logic/tray_main_thread.h"

namespace nv {
namespace {

// Every tray text key gets the "TrayForm." prefix, e.g. Tray("Hint.Active", ...) gives the key
// "TrayForm.Hint.Active".
TrText Tray(const std::string& name, std::string english) { return TrText{"TrayForm." + name, std::move(english)}; }

// Drops every trailing backslash from kRunKey before the key is opened, e.g. "A\\B\\" becomes
// "A\\B".
std::string RunKeyPath() {
    std::string key = kRunKey;
    while (!key.empty() && key.back() == '\\') key.pop_back();
    return key;
}

// An exception from opening or setting the event is logged and not rethrown, so callers such as
// RefreshMode and TurnOff still run their remaining steps.
void SetEvent(const std::string& name) {
    try {
        TEvent event(name);
        event.Set();
    } catch (const std::exception& e) {
        LogError("TTrayCore cannot set " + name + ": " + e.what());
    }
}

// When FindCenterWindow finds no window, the message is dropped without an error. The message id
// is registered from kMsgCenter on each post.
void PostToCenter(win::WPARAM wParam, win::LPARAM lParam) {
    if (win::HWND center = FindCenterWindow()) {
        win::PostMessage(center, win::RegisterWindowMessage(kMsgCenter), wParam, lParam);
    }
}

}  // namespace

// Needs exactly one argument after the program name, so "/debug" or "/DEBUG x" does not count.
bool IsDebugCommandLine(int argc, const char* const* argv) {
    return argc == 2 && std::string_view(argv[1]) == "/DEBUG";
}

// The branches are checked in order, so not installed beats not running, which beats install mode,
// which beats the mode, e.g. installMode with notRunning gives "TRAY_WARN". The menu item text
// follows installMode in every branch.
TrayIconState ChooseIconState(const IconInputs& in) {
    TrayIconState s;
    s.checkedMode = in.mode;
    s.installModeItem = in.installMode ? Tray("mnuInstallMode.On", "Re-enable Protection")
                                       : Tray("mnuInstallMode.Off", "Switch to Install/Modify Mode");
    const TrText active = Tray("Hint.Active", "Norvane is active");
    if (in.notInstalled) {
        s.icon = "TRAY_ERR";
        // A stored hint is used only when it is not empty; before StoreServiceHint runs, even the
        // error icon shows the "active" hint.
        s.hint = in.notInstalledHint.Empty() ? active : in.notInstalledHint;
    } else if (in.notRunning) {
        s.icon = "TRAY_WARN";
        s.hint = in.notRunningHint.Empty() ? active : in.notRunningHint;
    } else if (in.installMode) {
        s.icon = "TRAY_DIS";
        s.hint = Tray("Hint.InstallMode", "Norvane is in Install/Modify mode - file protection is temporarily disabled");
    } else if (in.mode > 0) {
        s.icon = "TRAY_ICON";
        s.hint = active;
    } else {
        s.icon = "TRAY_DIS";
        s.hint = Tray("Hint.Disabled", "Protection of system and custom files is disabled");
    }
    return s;
}

TrText ServiceHintText(bool notInstalled) {
    return notInstalled ? Tray("Hint.NotInstalled", "Deletion prevention service is not installed!")
                        : Tray("Hint.NotRunning", "Deletion prevention service is not running!");
}

TrText UpdateBalloonTitle() { return Tray("Balloon.Title", "Norvane Update"); }

TrText UpdateBalloonText(bool installed) {
    return installed ? Tray("Balloon.Installed", "Norvane has been successfully updated.")
                     : Tray("Balloon.Installing", "Norvane will now install application and database updates.");
}

// Each variant sets the title, text, question and action button; only StillNotRunning turns on
// redLook, and all variants share the Exit button.
ServiceDialogModel MakeServiceDialogModel(ServiceDialogVariant variant) {
    auto T = [](const std::string& name, std::string english) { return TrText{"SrvErrDlg." + name, std::move(english)}; };
    ServiceDialogModel m;
    m.variant = variant;
    m.exitButton = T("btnExit", "Exit");
    switch (variant) {
        case ServiceDialogVariant::NotActive:
            m.title = T("lblTitle.NotActive", "Deletion Prevention Service Is Not Active");
            m.text = T("lblText.NotActive", "Norvane requires activation of the Deletion Prevention service to protect your system and files from unwanted deletion.");
            m.question = T("lblQuestion.NotActive", "Do you want to activate the service?");
            m.actionButton = T("btnAction.NotActive", "Install");
            break;
        case ServiceDialogVariant::NotRunning:
            m.title = T("lblTitle.NotRunning", "Deletion Prevention Service Is Not Running");
            m.text = T("lblText.NotRunning", "The Deletion Prevention service needs to run in order to protect your system and files from deletion. ");
            m.question = T("lblQuestion.NotRunning", "Do you want to start the service now?");
            m.actionButton = T("btnAction.NotRunning", "Start");
            break;
        case ServiceDialogVariant::StillNotRunning:
            m.title = T("lblTitle.StillNotRunning", "Deletion Prevention Service Is Still Not Running");
            m.text = T("lblText.StillNotRunning", "An attempt to start/activate the Deletion Prevention service failed. We recommend that you reinstall the Norvane application to ensure effective protection of your system and files.");
            m.question = T("lblQuestion.StillNotRunning", "Do you want to reinstall Norvane?");
            m.actionButton = T("btnAction.StillNotRunning", "Reinstall");
            m.redLook = true;
            break;
    }
    return m;
}

InstallModeModel MakeInstallModeModel() {
    auto T = [](const std::string& name, std::string english) { return TrText{"InstallMode." + name, std::move(english)}; };
    InstallModeModel m;
    m.title = T("lblTitle", "Install/Modify Mode (Protection disabled)");
    m.warning = T("lblWarning", "Your system and files will not be protected against deletion/modification!");
    m.choiceLine = T("lblChoice", "Re-enable system and files protection:");
    m.note = T("lblNote", "Protection of your system and selected files will resume in the time period you have selected.");
    m.okButton = T("btnOK", "OK");
    m.cancelButton = T("btnCancel", "Cancel");
    const char* periods[] = {"In 1 minute", "In 2 minutes", "In 3 minutes", "In 4 minutes", "In 5 minutes",
                             "In 10 minutes", "In 15 minutes", "In 30 minutes", "After restart"};
    // The nine labels get the keys cbPeriod.1 to cbPeriod.9. List index i is what
    // InstallPeriodDays(i) converts, so this array, the count 9 and that table must stay in step.
    for (int i = 0; i < 9; ++i) m.periods.push_back(T("cbPeriod." + std::to_string(i + 1), periods[i]));
    return m;
}

// Converts minutes into days, the unit of now(), e.g. index 5 is 10 minutes, which is 10/1440 ≈
// 0.00694 days. Index 8 gives 1000 days and any other index gives 0.
double InstallPeriodDays(int index) {
    static const int kMinutes[] = {1, 2, 3, 4, 5, 10, 15, 30};
    if (index >= 0 && index < 8) return kMinutes[index] / (24.0 * 60);
    return index == 8 ? 1000 : 0;
}

// This table differs from the install list at index 6 (20 minutes) and index 8 (60 minutes). An
// index out of range gives 0.
int TurnOffPeriodMinutes(int index) {
    static const int kMinutes[] = {1, 2, 3, 4, 5, 10, 20, 30, 60};
    return index >= 0 && index < 9 ? kMinutes[index] : 0;
}

// Each missing option is filled with its default before the desk context copies now, language and
// translate. If the application-data folder cannot be found, that is logged and userDir stays
// empty. The desk reads mode, install mode and settings through lambdas that capture this, so it
// always sees current values.
TTrayCore::TTrayCore(TrayView& view, TrayOptions options) : view_(view), options_(std::move(options)) {
    if (!options_.now) options_.now = NowAsDateTime;
    if (!options_.tickCount) options_.tickCount = win::TickCount;
    if (!options_.language) options_.language = [] { return std::string("en"); };
    if (options_.trayPath.empty()) options_.trayPath = TrayPath();
    if (options_.sid.empty()) options_.sid = CurrentUserSidText();
    if (options_.userDir.empty()) {
        try {
            options_.userDir = InitSystemPaths()->appData;
        } catch (const std::exception& e) {
            LogWarning(std::string("TTrayCore the application-data folder is unknown: ") + e.what());
        }
    }
    DeskContext context;
    context.mode = [this] { return mode_.load(); };
    context.installMode = [this] { return installMode_.load(); };
    context.now = options_.now;
    context.language = options_.language;
    context.settings = [this] { return Settings(); };
    context.translate = options_.translate;
    desk_ = std::make_unique<TQuestionDesk>(view_, std::move(context));
}

// TTrayMainThr is given *this in Start, so it is stopped and joined here before the members it
// uses are destroyed.
TTrayCore::~TTrayCore() { Stop(); }

// The settings are loaded before the first RefreshMode so that mode_ holds the saved mode. The
// icon is shown before the main thread starts, and the statistics are loaded last.
void TTrayCore::Start() {
    WriteRunValue();
    ReloadSettings();
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        // Outside debug runs the service counts as not installed, so the error icon shows until
        // the main thread reports the service state through ApplyServiceState.
        serviceNotInstalled_ = !options_.debug;
    }
    RefreshMode(mode_, false);
    mainThread_ = std::make_unique<TTrayMainThr>(*this);
    mainThread_->Start();
    startupStats_ = desk_->LoadStatistics();
}

// Terminate and Join finish the thread before its object is destroyed. A second call finds
// mainThread_ null and only clears the cache again.
void TTrayCore::Stop() {
    if (mainThread_) {
        mainThread_->Terminate();
        mainThread_->Join();
        mainThread_.reset();
    }
    desk_->ClearCache();
}

// False before Start and after Stop, when there is no thread.
bool TTrayCore::LoggedIn() const { return mainThread_ && mainThread_->LoggedIn(); }

// Create is used, so the key is made if it is absent. A failure is logged only at info level, and
// Start continues.
void TTrayCore::WriteRunValue() {
    try {
        win::RegistryKey::Create(win::Hive::LocalMachine, RunKeyPath()).WriteString(kRunValue, options_.trayPath);
    } catch (const std::exception& e) {
        LogInfo(std::string("TTrayCore the Run value cannot be written: ") + e.what());
    }
}

// Load runs outside the lock; only the copy into settings_ and mode_ is done under it. mode_
// changes here without a cache clear or icon refresh.
void TTrayCore::ReloadSettings() {
    TraySettings loaded = TraySettings::Load();
    std::lock_guard<std::mutex> hold(stateLock_);
    settings_ = loaded;
    mode_ = loaded.protectionMode;
}

TraySettings TTrayCore::Settings() const {
    std::lock_guard<std::mutex> hold(stateLock_);
    return settings_;
}

// All inputs are taken under one lock, so the icon and the hint come from the same state.
TrayIconState TTrayCore::IconState() const {
    std::lock_guard<std::mutex> hold(stateLock_);
    IconInputs in;
    in.notInstalled = serviceNotInstalled_;
    in.notRunning = serviceNotRunning_;
    in.installMode = installMode_;
    in.mode = mode_;
    in.notInstalledHint = notInstalledHint_;
    in.notRunningHint = notRunningHint_;
    return ChooseIconState(in);
}

void TTrayCore::StoreServiceHint(bool notInstalled) {
    std::lock_guard<std::mutex> hold(stateLock_);
    (notInstalled ? notInstalledHint_ : notRunningHint_) = ServiceHintText(notInstalled);
}

// Both flags are replaced by the bits, so a bit that is cleared clears its flag. The lock is
// released before RefreshMode because IconState takes it again.
void TTrayCore::ApplyServiceState(int bits) {
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        serviceNotRunning_ = (bits & kServiceNotRunning) != 0;
        serviceNotInstalled_ = (bits & kServiceNotInstalled) != 0;
    }
    RefreshMode(mode_, false);
}

// A mode outside 0..3 is ignored completely, with no icon refresh. The cache is cleared only on a
// real change, e.g. ChooseMode(2) from 1 clears it, shows the icon, writes 2, posts
// kCenterShowMode with 2 and sets both events.
void TTrayCore::RefreshMode(int mode, bool save) {
    if (mode < 0 || mode > 3) return;
    if (mode != mode_) desk_->ClearCache();
    mode_ = mode;
    view_.ShowIconState(IconState());
    if (!save) return;
    WriteInt(kValProtectionMode, mode);
    {
        std::lock_guard<std::mutex> hold(stateLock_);
        settings_.protectionMode = mode;
    }
    PostToCenter(kCenterShowMode, mode);
    SetEvent(kEvRefreshConfigCenter);
    SetEvent(std::string("Global\\") + kEvRefreshConfigService);
}

// An unknown wParam is ignored, and every message is answered with 1.
win::LRESULT TTrayCore::OnTrayMessage(win::WPARAM wParam, win::LPARAM lParam) {
    switch (wParam) {
        case kTrayEnd:
            view_.Quit();
            break;
        case kTrayShowMode:
            RefreshMode(static_cast<int>(lParam), false);
            break;
        case kTrayNextQuestion:
            desk_->ShowNext();
            break;
        case kTrayServiceState:
            ApplyServiceState(static_cast<int>(lParam));
            break;
        case kTrayUpdateInstalling:
            view_.ShowBalloon(UpdateBalloonTitle(), UpdateBalloonText(false), 3000);
            break;
        case kTrayUpdateInstalled:
            view_.ShowBalloon(UpdateBalloonTitle(), UpdateBalloonText(true), 3000);
            break;
        default:
            break;
    }
    return 1;
}

// The desktop window property marks the session, so a later call in the same session returns
// false. When GetDesktopWindow gives no window, nothing is marked and the window is due again each
// time.
bool TTrayCore::StartupWindowDue() {
    const TraySettings s = Settings();
    win::HWND desktop = win::GetDesktopWindow();
    const bool marked = desktop != nullptr && win::GetProp(desktop, kPropStartup) != 0;
    if (s.showStartupScreen && mode_ > 0 && !marked) {
        if (desktop != nullptr) win::SetProp(desktop, kPropStartup, 1);
        return true;
    }
    return false;
}

WindowModel TTrayCore::StartupModel() { return desk_->StartupModel(startupStats_); }

// The center's windows run as the desktop user: opening them never asks for a password.
void TTrayCore::OpenCenter() { view_.StartCenter("", Elevation::Never); }
void TTrayCore::CheckForUpdate() { view_.StartCenter("/showupdate", Elevation::Never); }
void TTrayCore::OpenSettings() { view_.StartCenter("/showsettings", Elevation::Never); }
// The language is read at each call, so a language change applies to the next URL.
void TTrayCore::OpenHelp() { view_.OpenUrl(WithLanguage(Settings().helpUrl, options_.language())); }
void TTrayCore::OpenAbout() { view_.OpenUrl(WithLanguage(Settings().aboutUrl, options_.language())); }

// The settings password, as a 64-bit value, is checked by TPasswordCheck; the prompt is told
// whether the previous entry was wrong.
bool TTrayCore::PasswordCheck() {
    return password_.Check(static_cast<uint64_t>(Settings().password),
                           [this](bool invalidBefore) { return view_.PromptPassword(invalidBefore); });
}

// A refused password leaves the mode as it was; otherwise the mode is saved and signalled.
bool TTrayCore::ChooseMode(int mode) {
    if (!PasswordCheck()) return false;
    RefreshMode(mode, true);
    return true;
}

// When install mode goes off, the end becomes 0, so EndInstallModeIfDue sees no deadline.
void TTrayCore::SetInstallMode(bool on, double end) {
    installEnd_ = on ? end : 0;
    installMode_ = on;
    LogInfo(on ? "TTrayCore install mode on until " + std::to_string(end) : std::string("TTrayCore install mode off"));
}

// If install mode is on, it is turned off without a dialog. A cancelled dialog (no period) leaves
// it off. The icon is refreshed in every case, e.g. period 2 sets the end to now + 3/1440 days.
void TTrayCore::ToggleInstallMode() {
    if (installMode_) {
        SetInstallMode(false, 0);
    } else if (auto period = view_.ShowInstallModeDialog(MakeInstallModeModel())) {
        SetInstallMode(true, options_.now() + InstallPeriodDays(*period));
    }
    RefreshMode(mode_, false);
}

// The end is read once. The refresh is posted as kTrayShowMode, not done here, so it runs on the
// GUI thread through OnTrayMessage.
bool TTrayCore::EndInstallModeIfDue() {
    const double end = installEnd_;
    if (!installMode_ || end == 0 || options_.now() <= end) return false;
    SetInstallMode(false, 0);
    view_.PostTrayMessage(kTrayShowMode, mode_);
    return true;
}

// Uses the later of the last update and the last auto-update; it is due once more than one day has
// passed, e.g. last 45000.5 is due after 45001.5. The time is written before the center starts, so
// a failed start is not retried within that day.
bool TTrayCore::AutoUpdateIfDue() {
    if (!Settings().autoUpdate) return false;
    const double last = std::max(ReadDateTime(kValLastUpdate, 0), ReadDateTime(kValLastAutoUpdate, 0));
    const double now = options_.now();
    if (now <= last + 1) return false;
    WriteDateTime(kValLastAutoUpdate, now);
    view_.StartCenter("/autoupdate", Elevation::WhenNotRoot);
    return true;
}

// Results other than reboot, user request and 1..9 count as cancelled and return before the center
// is closed or the tray quits.
TurnOffOutcome TTrayCore::TurnOff() {
    if (!PasswordCheck()) return TurnOffOutcome::Refused;
    const WindowModel model = TurnOffModel();
    const WindowResult result = view_.ShowWindow(model);
    TurnOffOutcome outcome;
    if (result.result == kTurnOffReboot) {
        outcome = TurnOffOutcome::Reboot;
    } else if (result.result == kTurnOffUserRequest) {
        try {
            if (auto key = win::RegistryKey::Open(win::Hive::LocalMachine, RunKeyPath(), win::RegAccess::Write)) {
                // Deletes the Run value that Start writes; a failure is only logged, and the
                // outcome is still UserRequest.
                key->DeleteValue(kRunValue);
            }
        } catch (const std::exception& e) {
            LogWarning(std::string("TTrayCore.TurnOff the Run value cannot be deleted: ") + e.what());
        }
        outcome = TurnOffOutcome::UserRequest;
    } else if (result.result >= 1 && result.result <= 9) {
        // The window result is 1-based, e.g. result 3 is index 2, which is 3 minutes, so the next
        // run is now + 3/1440 days.
        WriteDateTime(kValRunTrayNext, options_.now() + TurnOffPeriodMinutes(result.result - 1) / (24.0 * 60));
        SetEvent(std::string("Global\\") + kEvRefreshTrayStart);
        outcome = TurnOffOutcome::Timed;
    } else {
        return TurnOffOutcome::Cancelled;
    }
    // Reached only for the reboot, user-request and timed outcomes.
    PostToCenter(kCenterClose, 0);
    view_.Quit();
    return outcome;
}

}  // namespace nv
