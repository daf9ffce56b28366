// TTrayCore: the tray agent without its windows. The Qt program creates one on the GUI
// thread with its TrayView, calls Start, passes every "wmNorvaneTray" to OnTrayMessage and
// every menu choice to the matching operation. TTrayMainThr (started by Start) waits for the
// service, logs in and runs the 10 ms loop.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/password/password.h"
#include "tray/logic/question_desk.h"
#include "tray/logic/tray_settings.h"
#include "tray/logic/tray_view.h"

namespace nv {

class TTrayMainThr;

struct TrayOptions {
    bool debug = false;         // "/DEBUG": skip every service check
    std::string trayPath;       // drive path of the running tray (the Run value); default TrayPath()
    std::string userDir;        // "userDir" of the log-in; default the user's application data
    std::string sid;            // default: the calling user's SID
    std::function<double()> now;  // default NowAsDateTime
    std::function<uint32_t()> tickCount;  // default win::TickCount (system up-time)
    std::function<std::string()> language;  // default "en"
    // The translator's lookup, for texts the logic itself puts into data ("Folder").
    std::function<std::string(const TrText&)> translate;  // default: the English text
    // A failed service wait ends the process 500 ms after posting wParam 0 (tests: false).
    bool exitProcessOnServiceFailure = true;
};

// "/DEBUG" as the one and only argument (exact, case-sensitive).
bool IsDebugCommandLine(int argc, const char* const* argv);

// The icon and hint for the state, first match wins.
struct IconInputs {
    bool notInstalled = false, notRunning = false, installMode = false;
    int mode = 1;
    TrText notInstalledHint, notRunningHint;  // empty: not stored
};
TrayIconState ChooseIconState(const IconInputs& in);

// The stored service hints, and the update balloons (wParam 10 and 11).
TrText ServiceHintText(bool notInstalled);
TrText UpdateBalloonTitle();
TrText UpdateBalloonText(bool installed);

// The TSrvErrDlg texts of each variant.
ServiceDialogModel MakeServiceDialogModel(ServiceDialogVariant variant);
InstallModeModel MakeInstallModeModel();
// Install-mode periods in days ("After restart": 1000 days), by list index; 0 for others.
double InstallPeriodDays(int index);
// Turn Off periods in minutes by list index 0..8.
int TurnOffPeriodMinutes(int index);
// The Turn Off window (kind 5).
WindowModel TurnOffModel();

// What Turn Off did.
enum class TurnOffOutcome { Refused, Cancelled, Reboot, Timed, UserRequest };

class TTrayCore {
public:
    TTrayCore(TrayView& view, TrayOptions options);
    ~TTrayCore();  // Stop()
    TTrayCore(const TTrayCore&) = delete;
    TTrayCore& operator=(const TTrayCore&) = delete;

    // GUI thread: the tray window's creation steps: the Run value, the settings, the icon,
    // and TTrayMainThr; then the start-up statistics are loaded.
    void Start();
    // GUI thread: stops the main thread (logging off) and clears the cache. Idempotent.
    void Stop();

    // GUI thread, after Start: whether the start-up window is due ("ShowStartupScreen" on,
    // mode above 0, the session not marked; marks it). When it is not due the view clears
    // its start-up window flag. StartupModel: that window, from the statistics of Start.
    bool StartupWindowDue();
    WindowModel StartupModel();

    // GUI thread: one "wmNorvaneTray"; the tray window answers 1.
    win::LRESULT OnTrayMessage(win::WPARAM wParam, win::LPARAM lParam);

    // Menu (GUI thread).
    void OpenCenter();                   // "Open Norvane Center", double click
    bool ChooseMode(int mode);           // password check, then set and save; false when refused
    void CheckForUpdate();               // "/showupdate"
    void OpenSettings();                 // "/showsettings"
    void OpenHelp();                     // "HelpURL"
    void OpenAbout();                    // "AboutURL"
    void ToggleInstallMode();            // "Install Mode"
    TurnOffOutcome TurnOff();            // ends with view.Quit() unless refused or cancelled

    // Refresh of icon, hint and menu for a mode; with save the mode is written and signalled.
    void RefreshMode(int mode, bool save);
    // Re-reads the settings (evNorvaneRefreshConfigTray).
    void ReloadSettings();
    // Install mode; end 0 = none.
    void SetInstallMode(bool on, double end);
    // Ends install mode when its time has come; true when it ended (main thread).
    bool EndInstallModeIfDue();
    // The daily "/autoupdate" start; true when it started (main thread).
    bool AutoUpdateIfDue();
    // The password check: true when no password is set, it was entered before, or the user
    // enters it now.
    bool PasswordCheck();

    int Mode() const { return mode_; }
    bool InstallMode() const { return installMode_; }
    double InstallModeEnd() const { return installEnd_; }
    TrayIconState IconState() const;
    TraySettings Settings() const;
    TQuestionDesk& Desk() { return *desk_; }
    TrayView& View() { return view_; }
    const TrayOptions& Options() const { return options_; }
    // Main thread: the stored service state hints.
    void StoreServiceHint(bool notInstalled);
    // True once the main thread has logged in.
    bool LoggedIn() const;

private:
    friend class TTrayMainThr;
    void WriteRunValue();
    void ApplyServiceState(int bits);

    TrayView& view_;
    TrayOptions options_;
    std::unique_ptr<TQuestionDesk> desk_;
    std::unique_ptr<TTrayMainThr> mainThread_;

    mutable std::mutex stateLock_;  // guards settings_, the hints and the service flags
    TraySettings settings_;
    TrText notInstalledHint_, notRunningHint_;
    bool serviceNotInstalled_ = true, serviceNotRunning_ = false;
    std::atomic<int> mode_{1};
    std::atomic<bool> installMode_{false};
    std::atomic<double> installEnd_{0};
    TPasswordCheck password_;  // GUI thread only
    StartupStats startupStats_;  // GUI thread only
};

}  // namespace nv
