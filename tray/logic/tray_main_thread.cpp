/*
 * Runs the tray's worker thread: Start launches Execute, which waits for the service in
 * WaitForService, then logs in with a ThcIPCClient and runs Loop until told to stop. Every wait
 * also watches stop_, so Terminate ends sleeps, polls, the ready wait and the loop alike. The
 * thread reaches the windows only through the view: posted tray messages, the modal service
 * dialog, and starting the center or a browser. The destructor terminates and joins.
 */
#include "tray/logic/tray_main_thread.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <unistd.h>

#include "common/log/log.h"
#include "common/settings/settings.h"
#include "common/sys/service.h"
#include "common/sys/sync.h"
#include "tray/logic/tray_core.h"

namespace nv {
namespace {

using Clock = std::chrono::steady_clock;
// The first update check comes 60 s after Loop starts; each later one 120 s after the previous
// check.
constexpr auto kFirstUpdateCheck = std::chrono::milliseconds(60000);
constexpr auto kUpdateCheckInterval = std::chrono::milliseconds(120000);

}  // namespace

TTrayMainThr::TTrayMainThr(TTrayCore& core) : core_(core), stop_("", true, false) {}

TTrayMainThr::~TTrayMainThr() {
    Terminate();
    Join();
}

void TTrayMainThr::Start() { thread_ = std::thread([this] { Execute(); }); }

void TTrayMainThr::Terminate() { stop_.Set(); }

void TTrayMainThr::Join() {
    // Not joining from the worker itself avoids std::thread::join throwing a deadlock error; a
    // thread never started is not joinable.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TTrayMainThr::LoggedIn() const { return loggedIn_; }

bool TTrayMainThr::Sleep(uint32_t ms) { return stop_.Wait(ms) == win::WaitResult::Signaled; }

// Polls every 500 ms until ready() or the stop request; at most `passes` times (0: no limit).
bool TTrayMainThr::PollUntil(const std::function<bool()>& ready, int passes) {
    // With passes 60 this polls 60 times about 500 ms apart, roughly 30 s, then gives ready() one
    // last try.
    for (int pass = 0; passes == 0 || pass < passes; ++pass) {
        if (ready()) return true;
        // A stop during the pause returns false even if ready() would now hold.
        if (Sleep(500)) return false;
    }
    return ready();
}

bool TTrayMainThr::WaitForService() {
    // Debug runs skip the whole service check.
    if (core_.Options().debug) return true;
    TrayView& view = core_.View();
    TService service(kServiceName);
    auto installed = [&] { return service.IsInstalled(); };
    auto running = [&] { return service.IsInstalled() && service.IsRunning(); };
    auto startupOpen = [&] { return view.StartupWindowOpen(); };
    auto postState = [&](bool notInstalled) {
        core_.StoreServiceHint(notInstalled);
        view.PostTrayMessage(kTrayServiceState, notInstalled ? kServiceNotInstalled : kServiceNotRunning);
    };

    // While the start-up window is on screen no dialog covers it.
    if (!installed()) {
        postState(true);
        // Polls without limit until the start-up window closes; false only on a stop request.
        if (!PollUntil([&] { return !startupOpen(); }, 0)) return false;
    } else if (!running()) {
        postState(false);
        // This wait also ends as soon as the service runs.
        if (!PollUntil([&] { return !startupOpen() || running(); }, 0)) return false;
    }
    // Shortly after boot the service may still be starting.
    if (core_.Options().tickCount() < 60000 && installed() && !running()) {
        postState(false);
        // A timeout without a stop request falls through to the dialogs below.
        if (!PollUntil(running, 60) && stop_.IsSet()) return false;
    }
    if (!installed()) {
        postState(true);
        // Any answer but the action button ends the tray.
        if (view.ShowServiceDialog(MakeServiceDialogModel(ServiceDialogVariant::NotActive)) != kServiceDialogAction) {
            return false;
        }
        // Starts the center with "/service", elevated unless root, then waits 2 s and polls
        // without limit until the service is installed.
        view.StartCenter("/service", Elevation::WhenNotRoot);
        if (Sleep(2000) || !PollUntil(installed, 0)) return false;
    }
    if (!running()) {
        postState(false);
        if (view.ShowServiceDialog(MakeServiceDialogModel(ServiceDialogVariant::NotRunning)) != kServiceDialogAction) {
            return false;
        }
        view.StartCenter("/startsrv", Elevation::WhenNotRoot);
        if (Sleep(1000) || !PollUntil(running, 0)) return false;
    }
    // Still missing or stopped after the dialogs: the tray ends either way, optionally opening the
    // install address.
    if (!installed() || !running()) {
        if (view.ShowServiceDialog(MakeServiceDialogModel(ServiceDialogVariant::StillNotRunning)) == kServiceDialogAction) {
            view.OpenUrl(WithLanguage(core_.Settings().installUrl, core_.Options().language()));
        }
        return false;
    }
    try {
        TGlobalEvent ready(kEvSrvReady);
        if (!ready.HasHandle()) return false;
        std::array<win::WaitableObject*, 2> objects{&stop_, ready.Handle()};
        // Index 0 is stop_ and index 1 the ready event, so only readiness returns true; 601 waits
        // of 110 ms give up after about 66 s.
        for (int pass = 0; pass < 601; ++pass) {
            win::WaitAnyResult r = win::WaitForAny(objects, 110);
            if (r.result == win::WaitResult::Signaled) return r.index == 1;
        }
    } catch (const std::exception& e) {
        LogError(std::string("TTrayMainThr.WaitForService ") + e.what());
    }
    return false;
}

void TTrayMainThr::Execute() {
    try {
        if (!WaitForService()) {
            if (stop_.IsSet()) return;  // the tray is ending already
            core_.View().PostTrayMessage(kTrayEnd, 0);
            // Ends the process with code 0 unless a stop arrives within 500 ms; std::_Exit runs no
            // destructors or atexit handlers.
            if (core_.Options().exitProcessOnServiceFailure && !Sleep(500)) std::_Exit(0);
            return;
        }
        core_.View().PostTrayMessage(kTrayServiceState, 0);
        client_ = std::make_unique<ThcIPCClient>(core_.Options().sid, core_.Options().userDir, &core_.Desk());
        // The predicate lets the login give up on a stop request; the result is what LoggedIn
        // reports to other threads.
        loggedIn_ = client_->Login([this] { return stop_.IsSet(); });
        Loop();
        // Logs off while the client still runs, stops it, waits for it, and only then reports not
        // logged in.
        client_->Logoff();
        client_->Stop();
        client_->WaitFor();
        loggedIn_ = false;
    } catch (const std::exception& e) {
        LogError(std::string("TTrayMainThr.Execute ") + e.what());
    }
}

void TTrayMainThr::Loop() {
    TEvent stopTray(kEvStopTray);
    TEvent refreshConfig(kEvRefreshConfigTray);
    // The events are optional, so indices shift; the signalled object is matched by pointer below.
    std::vector<win::WaitableObject*> objects{&stop_};
    if (stopTray.HasHandle()) objects.push_back(stopTray.Handle());
    if (refreshConfig.HasHandle()) objects.push_back(refreshConfig.Handle());
    auto nextUpdateCheck = Clock::now() + kFirstUpdateCheck;
    while (true) {
        // One wait per pass: the stop request, the two events, or the 10 ms pause.
        win::WaitAnyResult r = win::WaitForAny(objects, 10);
        if (r.result == win::WaitResult::Signaled) {
            win::WaitableObject* hit = objects[r.index];
            if (hit == &stop_) return;
            if (stopTray.HasHandle() && hit == stopTray.Handle()) {
                core_.View().PostTrayMessage(kTrayEnd, 0);
                return;
            }
            // Any other signalled object is the refresh event; it is reset only after the reload
            // and the mode message.
            core_.ReloadSettings();
            core_.View().PostTrayMessage(kTrayShowMode, core_.Mode());
            refreshConfig.Reset();
        }
        if (Clock::now() >= nextUpdateCheck) {
            // The deadline counts from now, so a slow update pushes later checks back.
            nextUpdateCheck = Clock::now() + kUpdateCheckInterval;
            core_.AutoUpdateIfDue();
        }
        core_.EndInstallModeIfDue();
    }
}

}  // namespace nv
