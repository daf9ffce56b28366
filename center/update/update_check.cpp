/*
 * Checks a version service for newer application and definition packages and installs them, for a
 * center window's worker thread and for a windowless silent update. TUpdater keeps one CheckResult
 * behind a mutex. Check reads the installed versions, fills the query, downloads the answer and
 * records the offered versions and addresses. KeepOnly then Install fetch what is left and report
 * through an optional UpdateSink. TCheckVerUpdateThr's thread takes queued requests and runs
 * Check, then KeepOnly and Install. RunAutoUpdate runs the same sequence once, only when no center
 * window is found.
 */
#include "center/update/update_check.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "center/logic/center_settings.h"
#include "center/logic/proxy_secret.h"
#include "center/update/package.h"
#include "center/update/version_answer.h"
#include "center/update/version_query.h"
#include "common/version/version_text.h"
#include "common/defs/def_file.h"
#include "common/defs/safe_list.h"
#include "common/http/http_download.h"
#include "common/log/log.h"
#include "common/settings/settings.h"
#include "common/sys/resource.h"
#include "common/sys/sync.h"
#include "platform/drives/drives.h"

namespace nv {
namespace fs = std::filesystem;
namespace {

// The host path of a file of the program folder (the drive path itself when unmapped).
std::string HostPath(const std::string& drivePath) {
    auto host = win::DrivePathToHost(drivePath);
    return host ? host->string() : drivePath;
}

// The "Global\" prefix names the event in the machine-wide kernel namespace, so processes in other
// sessions can wait on it. A failure to set it is only logged and never stops the update.
void SetGlobalEvent(const char* name) {
    if (!TEvent(std::string("Global\\") + name).Set()) LogError(std::string("TUpdater cannot set ") + name);
}

}  // namespace

TWindowUpdateSink::TWindowUpdateSink(win::HWND window)
    : window_(window), message_(win::RegisterWindowMessage(kMsgCenter)) {}

void TWindowUpdateSink::Post(int wParam, int lParam) {
    if (!win::PostMessage(window_, message_, static_cast<win::WPARAM>(wParam), lParam))
        LogWarning("TCheckVerUpdateThr the window did not take message " + std::to_string(wParam));
}

void TWindowUpdateSink::Status(const std::string& text, bool red) {
    // A leading 0x01 byte marks a red line; plain lines are sent unprefixed.
    const std::string bytes = (red ? std::string("\x01") : std::string()) + text;
    // The size counts the terminating zero of c_str(), so the window receives a complete C string;
    // 5 is the copy-data kind the page reads as a status line.
    win::COPYDATASTRUCT data{5, static_cast<uint32_t>(bytes.size() + 1), bytes.c_str()};
    uintptr_t result = 0;
    // Bounded: the window may be closing and waiting for this thread.
    if (win::SendMessageTimeout(window_, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data),
                                win::SMTO_ABORTIFHUNG, 5000, &result) == 0)
        LogWarning("TCheckVerUpdateThr the window did not take the status line");
}

UpdateContext UpdateContext::FromSettings() {
    const CenterSettings settings = CenterSettings::Load();
    UpdateContext context;
    context.programFolder = ProgramFolder();
    // The installation writes the address; without it there is no service to ask.
    context.configUrl = settings.configUrl;
    // An empty DISTID falls back to "1", the same value as the struct's default.
    context.distId = settings.distId.empty() ? "1" : settings.distId;
    context.userId = InstallationId();
    context.installed = settings.installed;
    context.proxy = DownloadProxy(settings);
    return context;
}

std::optional<THTTPSettings> DownloadProxy(const CenterSettings& settings) {
    std::optional<ProxyValues> proxy = ProxyForDownloads(settings);
    // Without a proxy the download calls below get a null settings pointer.
    if (!proxy) return std::nullopt;
    THTTPSettings http;
    http.proxyServer = proxy->server;
    http.proxyPort = proxy->port;
    http.proxyUser = proxy->user;
    http.proxyPassword = proxy->password;
    return http;
}

std::string CurrentApplicationVersion(const std::string& programFolder) {
    TFileVersion version;
    // kNoVersion is returned when the executable's version resource cannot be read, so the query
    // still has a value to send.
    return version.Read(HostPath(programFolder + kCenterExe)) ? version.VersionText() : kNoVersion;
}

std::string CurrentDefinitionVersion(const std::string& programFolder) {
    TSafeList definitions;
    if (!definitions.LoadFromFile(HostPath(programFolder + kSystemDataFile), false)) return kNoVersion;
    return definitions.Version();
}

// Check resets appVersion to currentApp and clears appUrl unless the answer offered a package, so
// with no offer this is false without comparing anything.
bool CheckResult::AppNewer() const { return !appUrl.empty() && IsNewer(currentApp, appVersion); }
bool CheckResult::DefNewer() const { return !defUrl.empty() && IsNewer(currentDef, defVersion); }

TUpdater::TUpdater(UpdateContext context, UpdateSink* sink) : context_(std::move(context)), sink_(sink) {}

// A copy is returned under the lock, so another thread gets a consistent snapshot and never a
// half-updated result.
CheckResult TUpdater::Result() const {
    std::lock_guard guard(lock_);
    return result_;
}

// change runs while lock_ is held; it must not call Result or Update, since std::mutex is not
// recursive and that would deadlock.
void TUpdater::Update(const std::function<void(CheckResult&)>& change) {
    std::lock_guard guard(lock_);
    change(result_);
}

void TUpdater::Post(int wParam, int lParam) {
    if (sink_ != nullptr) sink_->Post(wParam, lParam);
}

void TUpdater::Status(const std::string& text, bool red) {
    if (sink_ != nullptr) sink_->Status(text, red);
    // Red texts are logged even when there is no sink, so the silent update still records
    // refusals.
    if (red) LogWarning("TUpdater " + text);
}

void TUpdater::ReadCurrentVersions() {
    // The file reads happen outside the lock; only the assignment is guarded.
    const std::string app = CurrentApplicationVersion(context_.programFolder);
    const std::string def = CurrentDefinitionVersion(context_.programFolder);
    Update([&](CheckResult& r) {
        r.currentApp = app;
        r.currentDef = def;
    });
}

bool TUpdater::Check() {
    try {
        ReadCurrentVersions();
        // Offered versions start equal to the current ones with empty addresses, so a failed or
        // partial answer offers nothing.
        Update([](CheckResult& r) {
            r.completed = r.succeeded = r.finished = r.appUpdated = false;
            r.appVersion = r.currentApp;
            r.defVersion = r.currentDef;
            r.appUrl.clear();
            r.defUrl.clear();
            r.failure.clear();
        });
        Post(kCenterVersionProgress, 1);
        if (context_.startPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(context_.startPauseMs));

        if (context_.configUrl.empty()) {
            LogWarning("TCheckVerUpdateThr no version service is configured (\"ConfigURL\")");
            Update([](CheckResult& r) { r.completed = true; });
            Post(kCenterVersionCheckFailed, 0);
            return false;
        }
        const CheckResult now = Result();
        const VersionQueryInput input{context_.configUrl, context_.distId, context_.userId,
                                      now.currentApp, now.currentDef, context_.installed};
        const std::string query = BuildVersionQuery(input);
        LogInfo("TCheckVerUpdateThr query " + query);
        // An empty answer, whether from a download error or an empty body, counts as a failed
        // check.
        const std::string answer = DownloadToText(query, context_.proxy ? &*context_.proxy : nullptr);
        if (answer.empty()) {
            Update([](CheckResult& r) { r.completed = true; });
            Post(kCenterVersionCheckFailed, 0);
            return false;
        }
        // The flag is stored once the service has answered, even if the answer does not parse; the
        // context copy also changes, so later checks in this run omit ",INST=1".
        if (!context_.installed) {
            WriteString(kValInstalled, "1");  // the first-run report went out once
            context_.installed = true;
        }
        const VersionAnswer offer = ParseVersionAnswer(answer);
        // A part absent from the answer keeps its current version and empty address from the reset
        // above.
        Update([&](CheckResult& r) {
            if (offer.application) {
                r.appVersion = offer.application->version;
                r.appUrl = offer.application->url;
            }
            if (offer.definitions) {
                r.defVersion = offer.definitions->version;
                r.defUrl = offer.definitions->url;
            }
            r.completed = r.succeeded = true;
        });
        Post(kCenterVersionChecked, 0);
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("TCheckVerUpdateThr.Check EXCEPTION ") + e.what());
        Update([](CheckResult& r) { r.completed = true; });
        Post(kCenterVersionCheckFailed, 0);
        return false;
    }
}

// Install only fetches parts whose address is non-empty, so clearing an address here is what
// excludes that part.
void TUpdater::KeepOnly(bool application, bool definitions) {
    Update([&](CheckResult& r) {
        if (!application) r.appUrl.clear();
        if (!definitions) r.defUrl.clear();
    });
}

bool TUpdater::DownloadApplication(const std::string& url, const std::string& updateFolder) {
    Update([&](CheckResult& r) { r.downloading = PackageFileName(url); });
    TPackageDownload download(updateFolder, context_.proxy ? &*context_.proxy : nullptr,
                              [this](const std::string& text) { Status(text, false); });
    std::string why;
    // The signed cabinet and its signature stay in "Update\": the service verifies them
    // again and takes the program from them.
    if (download.Fetch(url, kCenterExe, why)) return true;
    Update([&](CheckResult& r) { r.failure = PackageFileName(url) + ": " + why; });
    Status(PackageFileName(url) + ": " + why, true);
    return false;
}

bool TUpdater::InstallDefinitions(const std::string& url, const std::string& updateFolder) {
    Update([&](CheckResult& r) { r.downloading = PackageFileName(url); });
    TPackageDownload download(updateFolder, context_.proxy ? &*context_.proxy : nullptr,
                              [this](const std::string& text) { Status(text, false); });
    std::string why;
    std::optional<FetchedPackage> package = download.Fetch(url, kSystemDataFile, why);
    if (!package) {
        Update([&](CheckResult& r) { r.failure = PackageFileName(url) + ": " + why; });
        Status(PackageFileName(url) + ": " + why, true);
        return false;
    }
    try {
        // The verified bytes go in place in one step; readers see the old file or the new.
        WriteFileAtomically(HostPath(context_.programFolder + kSystemDataFile), package->member);
    } catch (const std::system_error& e) {
        // Permission errors mean the folder cannot be written by this process, so the service is
        // asked to install; any other error leaves the package in place and reports it.
        if (e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted)
            return HandDefinitionsToService(*package);
        return DefinitionsNotReplaced(e.what());
    } catch (const std::exception& e) {
        return DefinitionsNotReplaced(e.what());
    }
    // The package file is removed only after the definitions were written. Re-reading makes
    // currentDef show the new version, and the event tells readers to reload.
    TPackageDownload::Remove(package->file);
    ReadCurrentVersions();
    SetGlobalEvent(kEvRefreshSystemData);
    return true;
}

bool TUpdater::DefinitionsNotReplaced(const std::string& why) {
    LogError("TUpdater cannot install the definitions: " + why);
    Update([&](CheckResult& r) { r.failure = std::string(kSystemDataFile) + ": " + why; });
    Status(std::string(kSystemDataFile) + " could not be replaced", true);
    return false;  // the package stays in "Update\"
}

// The bytes are loaded first to learn the offered version. The event is set, then the installed
// file is polled every 100 ms until its version is no longer older than the offered one. With
// serviceWaitMs 60000 that is about 600 polls before giving up.
bool TUpdater::HandDefinitionsToService(const FetchedPackage& package) {
    // The program folder is root's: the service takes the signed package from "Update\"
    // when it is told to reload the definitions, and checks it again itself.
    TSafeList offered;
    const auto* bytes = reinterpret_cast<const uint8_t*>(package.member.data());
    if (!offered.LoadFromBytes({bytes, package.member.size()}, false)) return DefinitionsNotReplaced("the definitions do not load");
    SetGlobalEvent(kEvRefreshSystemData);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(context_.serviceWaitMs);
    while (IsNewer(CurrentDefinitionVersion(context_.programFolder), offered.Version())) {
        if (std::chrono::steady_clock::now() >= deadline) return DefinitionsNotReplaced("the service did not install them");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ReadCurrentVersions();
    return true;
}

void TUpdater::Install() {
    try {
        const CheckResult start = Result();
        // With nothing to fetch the result is marked finished and no message is posted.
        if (start.appUrl.empty() && start.defUrl.empty()) {
            Update([](CheckResult& r) { r.finished = true; });
            return;
        }
        const std::string updateFolder = HostPath(context_.programFolder + kUpdateFolder);
        std::error_code ec;
        // The error_code overload keeps a failure to create the folder from throwing here.
        fs::create_directories(updateFolder, ec);
        bool appUpdated = false;
        bool defsInstalled = false;
        // The two parts run independently: a failed application download does not stop the
        // definitions, and failure keeps the text of whichever failed last.
        if (!start.appUrl.empty()) appUpdated = DownloadApplication(start.appUrl, updateFolder);
        if (!start.defUrl.empty()) defsInstalled = InstallDefinitions(start.defUrl, updateFolder);
        // Only an update that took place counts as one.
        if (appUpdated || defsInstalled) WriteDateTime(kValLastUpdate, NowAsDateTime());
        Update([&](CheckResult& r) {
            r.appUpdated = appUpdated;
            r.finished = true;
            r.downloading.clear();
        });
        // kCenterDefinitionsUpdated is posted whenever the application was not downloaded,
        // including when both parts failed.
        Post(appUpdated ? kCenterUpdateDownloaded : kCenterDefinitionsUpdated, 0);
    } catch (const std::exception& e) {
        LogError(std::string("TCheckVerUpdateThr.Install EXCEPTION ") + e.what());
        Update([](CheckResult& r) { r.finished = true; });
        // After an exception the window still gets the closing message, and finished is set.
        Post(kCenterDefinitionsUpdated, 0);
    }
}

// sink_ and updater_ are declared before thread_, so both exist before the thread starts Run;
// thread_ must stay the last member.
TCheckVerUpdateThr::TCheckVerUpdateThr(UpdateContext context, std::unique_ptr<UpdateSink> sink,
                                       std::function<void()> onFirstSuccess)
    : sink_(std::move(sink)),
      updater_(std::move(context), sink_.get()),
      onFirstSuccess_(std::move(onFirstSuccess)),
      thread_([this] { Run(); }) {}

// stop_ is set under the lock before notifying, so the waiting thread cannot miss it. join waits
// for a running check or install to finish.
TCheckVerUpdateThr::~TCheckVerUpdateThr() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TCheckVerUpdateThr::RequestCheck() {
    {
        std::lock_guard guard(lock_);
        checkRequested_ = true;
    }
    wake_.notify_all();
}

// Requests made before the thread takes them merge into one, and the last part choice wins.
void TCheckVerUpdateThr::RequestInstall(bool application, bool definitions) {
    {
        std::lock_guard guard(lock_);
        installRequested_ = true;
        wantApp_ = application;
        wantDefs_ = definitions;
    }
    wake_.notify_all();
}

void TCheckVerUpdateThr::Run() {
    for (;;) {
        bool check = false, install = false, app = false, defs = false;
        {
            std::unique_lock guard(lock_);
            // The predicate guards against spurious wakeups. The 100 ms timeout only makes the
            // loop wait again.
            wake_.wait_for(guard, std::chrono::milliseconds(100),
                           [this] { return stop_ || checkRequested_ || installRequested_; });
            if (stop_) return;
            // Each swap takes a flag and clears it in one step under the lock. A request arriving
            // while work runs is kept for the next round.
            std::swap(check, checkRequested_);
            std::swap(install, installRequested_);
            app = wantApp_;
            defs = wantDefs_;
        }
        // checkedOnce_ is read and written only on this thread, so it needs no lock; the callback
        // runs at most once per thread.
        if (check && updater_.Check() && !checkedOnce_) {
            checkedOnce_ = true;
            if (onFirstSuccess_) onFirstSuccess_();
        }
        // When a check and an install are both pending, the check runs first in the same round.
        if (install) {
            updater_.KeepOnly(app, defs);
            updater_.Install();
        }
    }
}

int RunAutoUpdate(UpdateContext context) {
    // An open center window makes this return 0 without checking anything.
    if (FindCenterWindow() != nullptr) {
        LogInfo("AutoUpdate a center window is open; it keeps the product current");
        return 0;
    }
    // There is no window to show the "check started" state, so the pause is dropped.
    context.startPauseMs = 0;
    TUpdater updater(std::move(context), nullptr);
    if (!updater.Check()) {
        LogWarning("AutoUpdate the version check failed");
        return 1;
    }
    const CheckResult offer = updater.Result();
    if (!offer.AppNewer() && !offer.DefNewer()) {
        LogInfo("AutoUpdate nothing newer");
        return 0;
    }
    const win::HWND tray = FindTrayWindow();
    const win::UINT trayMessage = win::RegisterWindowMessage(kMsgTray);
    if (tray != nullptr) win::PostMessage(tray, trayMessage, kTrayUpdateInstalling, 0);
    // Only the newer parts are kept. With the same application version and newer definitions, only
    // the definitions are installed.
    updater.KeepOnly(offer.AppNewer(), offer.DefNewer());
    updater.Install();
    if (tray != nullptr) win::PostMessage(tray, trayMessage, kTrayUpdateInstalled, 0);
    const CheckResult done = updater.Result();
    SetGlobalEvent(done.appUpdated ? kEvUpdateService : kEvRefreshSystemData);
    LogInfo("AutoUpdate done: application " + std::string(done.appUpdated ? "downloaded" : "not updated") +
            ", definitions " + done.currentDef + (done.failure.empty() ? "" : "; " + done.failure));
    // 2 when a package was not taken, else 0.
    return done.failure.empty() ? 0 : 2;
}

}  // namespace nv
