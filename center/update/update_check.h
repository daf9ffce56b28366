// The version check and the installation of updates (TUpdater), and the check thread of the
// center window (TCheckVerUpdateThr) that runs them on request. Results reach the window as
// "wmNorvaneCenter" messages and status texts through an UpdateSink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/http/http_settings.h"
#include "platform/winmsg/winmsg.h"

namespace nv {

struct FetchedPackage;

// What the updater tells the window. Calls come on the updater's thread.
class UpdateSink {
public:
    virtual ~UpdateSink() = default;
    // "wmNorvaneCenter" with this wParam and lParam.
    virtual void Post(int wParam, int lParam) = 0;
    // The status line (progress texts, why a package was refused).
    virtual void Status(const std::string& text, bool red) = 0;
};

// Posts to a center window and sends it status lines as copy-data messages of kind 5.
class TWindowUpdateSink : public UpdateSink {
public:
    explicit TWindowUpdateSink(win::HWND window);
    void Post(int wParam, int lParam) override;
    void Status(const std::string& text, bool red) override;

private:
    win::HWND window_;
    win::UINT message_;
};

// Where the updater works and what it asks with.
struct UpdateContext {
    std::string programFolder;   // drive path with a trailing backslash
    std::string configUrl;       // "ConfigURL"
    std::string distId = "1";    // "DISTID"
    std::string userId;          // "UID"
    bool installed = false;      // "Installed" is "1"
    std::optional<THTTPSettings> proxy;  // with "UseProxy" on
    int startPauseMs = 1000;     // after "check started", so the window shows it
    int serviceWaitMs = 60000;   // for the service to install definitions the center may not write

    // From the settings, for the program folder of this program.
    static UpdateContext FromSettings();
};

struct CenterSettings;
// The proxy downloads use: the settings' proxy with "UseProxy" on, else none.
std::optional<THTTPSettings> DownloadProxy(const CenterSettings& settings);

// The versions the program folder holds now: "N/A" when unreadable.
std::string CurrentApplicationVersion(const std::string& programFolder);
std::string CurrentDefinitionVersion(const std::string& programFolder);

struct CheckResult {
    bool completed = false;
    bool succeeded = false;
    std::string currentApp, currentDef;   // re-read at each check and after an update
    std::string appVersion, appUrl;       // offered; the current version and no address when none
    std::string defVersion, defUrl;
    bool appUpdated = false;
    bool finished = false;
    std::string downloading;              // the package being downloaded
    std::string failure;                  // why the last package was not taken; empty: none

    bool AppNewer() const;
    bool DefNewer() const;
};

class TUpdater {
public:
    // sink may be null (the silent update has no window).
    TUpdater(UpdateContext context, UpdateSink* sink);

    // The version check; true when it succeeded.
    bool Check();
    // Keeps only the addresses of the parts wanted.
    void KeepOnly(bool application, bool definitions);
    // Downloads and installs what is left; definitions go in place at once, an application
    // package stays in "Update\" for the service.
    void Install();

    CheckResult Result() const;

private:
    void Update(const std::function<void(CheckResult&)>& change);
    void ReadCurrentVersions();
    void Post(int wParam, int lParam);
    void Status(const std::string& text, bool red);
    bool InstallDefinitions(const std::string& url, const std::string& updateFolder);
    bool DownloadApplication(const std::string& url, const std::string& updateFolder);
    bool HandDefinitionsToService(const FetchedPackage& package);
    bool DefinitionsNotReplaced(const std::string& why);

    UpdateContext context_;
    UpdateSink* sink_;
    mutable std::mutex lock_;  // guards result_
    CheckResult result_;
};

// The check thread of a center window: runs a check when asked (the window asks once at its
// creation) and the installation when the Update button asks, in steps of 100 ms.
class TCheckVerUpdateThr {
public:
    // onFirstSuccess runs on the thread after the first successful check of the run.
    TCheckVerUpdateThr(UpdateContext context, std::unique_ptr<UpdateSink> sink,
                       std::function<void()> onFirstSuccess = {});
    ~TCheckVerUpdateThr();  // ends the thread after its current step
    TCheckVerUpdateThr(const TCheckVerUpdateThr&) = delete;
    TCheckVerUpdateThr& operator=(const TCheckVerUpdateThr&) = delete;

    void RequestCheck();
    void RequestInstall(bool application, bool definitions);
    CheckResult Result() const { return updater_.Result(); }

private:
    void Run();

    std::unique_ptr<UpdateSink> sink_;
    TUpdater updater_;
    std::function<void()> onFirstSuccess_;
    std::mutex lock_;  // guards the requests and stop_
    std::condition_variable wake_;
    bool checkRequested_ = false;
    bool installRequested_ = false;
    bool wantApp_ = false, wantDefs_ = false;
    bool stop_ = false;
    bool checkedOnce_ = false;  // the thread's own
    std::thread thread_;
};

// The silent update ("Norvane.exe autoupdate"): nothing when a center window exists; else a
// check without window, and when something is newer the installation, with the tray told
// before (wParam 10) and after (11). Returns 0, or 1 when the check failed.
int RunAutoUpdate(UpdateContext context);

}  // namespace nv
