// The main thread against a real pipe server in the service's place: log-in, questions and
// answers, log-off, the tray events, and a service that is not there.
#include "tray/logic/tray_main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "common/ipc/pipe_ipc_server.h"
#include "common/ipc/pipe_messages.h"
#include "common/settings/settings.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/machine/machine.h"
#include "platform/scm/scm.h"
#include "testing/wait_for.h"
#include "tray/logic/tray_core.h"
#include "tray/logic/test/fake_view.h"

namespace {

// The service's side of "HCService": answers the log-in and records every message.
class ServiceStandIn : public nv::TPipeIPCServer {
public:
    explicit ServiceStandIn(std::string status) : status_(std::move(status)) { SetPipeName("HCService"); }
    // Stops the server before the members its callbacks use are destroyed.
    ~ServiceStandIn() override { Stop(); }

    // Returns a copy taken under the lock, so callers can scan it while the server thread keeps
    // appending.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }
    bool Has(const std::string& type) {
        for (const auto& m : Messages()) {
            if (nv::MessageValue(m, "type") == type) return true;
        }
        return false;
    }
    bool Ask(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock_);
        // Fails when no client has sent anything yet or the last one has disconnected. This is why
        // a test wraps it in WaitFor when the connection may not be ready.
        return client_ != nullptr && client_->QueueMessage(text);
    }

protected:
    void OnMessage(nv::TPipeIPCServerClient& c, const std::string& text) override {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.push_back(text);
        // The last client that sent a message is remembered as the target for Ask.
        client_ = &c;
        if (nv::MessageValue(text, "type") == "login") {
            // Only a login gets a reply. Its cid 17 is the value the tray must echo in its later
            // answers and in its logoff.
            c.QueueMessage("type=login_answer\r\nstatus=" + status_ + "\r\ncid=17\r\nserverName=RSSC_CServer2_1");
        }
    }
    void OnClientDisconnect(nv::TPipeIPCServerClient&) override {
        std::lock_guard<std::mutex> hold(lock_);
        client_ = nullptr;
    }

private:
    const std::string status_;
    std::mutex lock_;  // guards messages_ and client_
    std::vector<std::string> messages_;
    nv::TPipeIPCServerClient* client_ = nullptr;
};

class MainThreadTest : public ::testing::Test {
protected:
    std::unique_ptr<nv::TTrayCore> MakeCore(bool debug) {
        nv::TrayOptions o;
        // now is atomic because the core's main thread reads the clock while the test thread moves
        // it.
        o.now = [this] { return now.load(); };
        o.debug = debug;
        o.trayPath = "C:\\Norvane\\Norvane_Tray.exe";
        o.userDir = "C:\\Users\\u\\AppData";
        o.sid = "S-1-5-21-1-2-3-1000";
        // Kept off so that a service failure cannot end the test process; the tests look for a
        // posted kTrayEnd instead.
        o.exitProcessOnServiceFailure = false;
        o.tickCount = [] { return 3600000u; };  // long after boot
        return std::make_unique<nv::TTrayCore>(view, o);
    }
    traytest::TrayRoot root;
    traytest::FakeView view;
    std::atomic<double> now{45000.5};
};

TEST_F(MainThreadTest, LogsInAnswersQuestionsByModeAndLogsOff) {
    ServiceStandIn service("OK");  // any letter case counts
    ASSERT_TRUE(service.Start());
    // Mode 3 is stored before the core starts, and under it question 41 gets the answer protect.
    nv::WriteInt("ProtectionMode", 3);
    auto core = MakeCore(true);
    core->Start();
    ASSERT_TRUE(nvtest::WaitFor([&] { return core->LoggedIn(); }));
    // The first message must be the login, giving the sid, the userDir and this process's id, with
    // every line ending in CRLF, the last one included.
    auto login = service.Messages().at(0);
    EXPECT_EQ(login, "type=login\r\nsid=S-1-5-21-1-2-3-1000\r\nuserDir=C:\\Users\\u\\AppData\r\nclientPID=" +
                         std::to_string(getpid()) + "\r\n");
    EXPECT_TRUE(view.WasPosted(nv::kTrayServiceState, 0));
    ASSERT_TRUE(service.Ask("type=question\r\nqid=41\r\nFILE_NAME=a.doc\r\nFILE_PATH=C:\\\r\nPROCESS_NAME=rm"));
    ASSERT_TRUE(nvtest::WaitFor([&] { return service.Has("question_answer"); }));
    // The answer carries cid 17 from the login answer, the tray's sid and the question's qid.
    EXPECT_EQ(service.Messages().back(), "type=question_answer\r\ncid=17\r\nsid=S-1-5-21-1-2-3-1000\r\nqid=41\r\nanswer=protect");
    core->Stop();
    EXPECT_TRUE(nvtest::WaitFor([&] { return service.Has("logoff"); }));
    // Every recorded message is searched for the exact logoff text, with the same sid and cid as
    // the login.
    bool sawLogoff = false;
    for (const auto& m : service.Messages()) {
        if (m == "type=logoff\r\nsid=S-1-5-21-1-2-3-1000\r\ncid=17\r\n") sawLogoff = true;
    }
    EXPECT_TRUE(sawLogoff);
}

TEST_F(MainThreadTest, TheLoopEndsInstallModeAtItsEnd) {
    ServiceStandIn service("ok");
    ASSERT_TRUE(service.Start());
    auto core = MakeCore(true);
    core->Start();
    ASSERT_TRUE(nvtest::WaitFor([&] { return core->LoggedIn(); }));
    // Install mode is set to end one minute from now. While it lasts, a question is answered
    // ignore.
    core->SetInstallMode(true, now + 1.0 / (24 * 60));
    ASSERT_TRUE(service.Ask("type=question\r\nqid=8"));
    ASSERT_TRUE(nvtest::WaitFor([&] { return service.Has("question_answer"); }));
    EXPECT_EQ(nv::MessageValue(service.Messages().back(), "answer"), "ignore");
    EXPECT_TRUE(core->InstallMode());
    // Moving the clock 1.5 minutes ahead puts the end in the past. The main thread, not the test,
    // must notice this and leave install mode.
    now = now + 1.5 / (24 * 60);
    ASSERT_TRUE(nvtest::WaitFor([&] { return !core->InstallMode(); }));
    EXPECT_TRUE(view.WasPosted(nv::kTrayShowMode, core->Mode()));
    core->Stop();
}

TEST_F(MainThreadTest, ARefusedLoginLeavesTheTrayRunningAndStillAnswering) {
    ServiceStandIn service("dberror");
    ASSERT_TRUE(service.Start());
    nv::WriteInt("ProtectionMode", 0);
    auto core = MakeCore(true);
    core->Start();
    ASSERT_TRUE(nvtest::WaitFor([&] { return service.Has("login"); }));
    ASSERT_TRUE(nvtest::WaitFor([&] { return service.Ask("type=question\r\nqid=3"); }));
    ASSERT_TRUE(nvtest::WaitFor([&] { return service.Has("question_answer"); }));
    // A refused login leaves cid empty, yet the question is still answered; with mode 0 stored,
    // the answer is ignore.
    EXPECT_EQ(service.Messages().back(), "type=question_answer\r\ncid=\r\nsid=S-1-5-21-1-2-3-1000\r\nqid=3\r\nanswer=ignore");
    EXPECT_FALSE(core->LoggedIn());
    core->Stop();
}

TEST_F(MainThreadTest, TheTrayEventsStopAndRefresh) {
    ServiceStandIn service("ok");
    ASSERT_TRUE(service.Start());
    auto core = MakeCore(true);
    core->Start();
    ASSERT_TRUE(nvtest::WaitFor([&] { return core->LoggedIn(); }));
    // The new mode is written only after login. Setting the refresh event must make the thread
    // reread it and post kTrayShowMode with 2.
    nv::WriteInt("ProtectionMode", 2);
    win::Event refresh("evNorvaneRefreshConfigTray");
    refresh.Set();
    ASSERT_TRUE(nvtest::WaitFor([&] { return view.WasPosted(nv::kTrayShowMode, 2); }));
    // The event is expected to be cleared once handled.
    EXPECT_TRUE(nvtest::WaitFor([&] { return !refresh.IsSet(); }));
    EXPECT_EQ(core->Mode(), 2);
    win::Event stop("evNorvaneStopTray");
    // The stop event alone ends the tray: kTrayEnd is posted and a logoff is sent before the test
    // calls Stop.
    stop.Set();
    ASSERT_TRUE(nvtest::WaitFor([&] { return view.WasPosted(nv::kTrayEnd, 0); }));
    EXPECT_TRUE(nvtest::WaitFor([&] { return service.Has("logoff"); }));
    core->Stop();
}

TEST_F(MainThreadTest, NoServiceShowsTheNotActiveDialogAndExitEndsTheTray) {
    auto core = MakeCore(false);
    view.serviceDialogAnswer = nv::kServiceDialogExit;
    core->Start();
    ASSERT_TRUE(nvtest::WaitFor([&] { return view.WasPosted(nv::kTrayEnd, 0); }));
    core->Stop();
    EXPECT_EQ(view.serviceDialogs, std::vector<nv::ServiceDialogVariant>{nv::ServiceDialogVariant::NotActive});
    EXPECT_TRUE(view.WasPosted(nv::kTrayServiceState, nv::kServiceNotInstalled));
    EXPECT_TRUE(view.centerStarts.empty());
}

TEST_F(MainThreadTest, TheStartupWindowHoldsBackTheDialogAndAStopEndsTheWait) {
    auto core = MakeCore(false);
    view.startupOpen = true;
    core->Start();
    ASSERT_TRUE(nvtest::WaitFor([&] { return view.WasPosted(nv::kTrayServiceState, nv::kServiceNotInstalled); }));
    core->Stop();  // returns promptly: the 500 ms polls end on the stop request
    // While the startup window counts as open, neither the dialog nor a quit happens.
    EXPECT_TRUE(view.serviceDialogs.empty());
    EXPECT_FALSE(view.WasPosted(nv::kTrayEnd, 0) && view.Quits() > 0);
}

// "NV_Service" registered but never started.
void InstallStoppedService() {
    // ASSERT inside a void helper is allowed by gtest. A failure returns from this helper only,
    // not from the calling test.
    win::ScManagerHandle manager;
    ASSERT_EQ(win::OpenSCManager({}, {}, win::kScManagerAllAccess, manager), 0u);
    win::ServiceConfig config;
    config.binaryPathName = "C:\\Norvane\\Norvane_srv.exe";
    win::ScServiceHandle service;
    ASSERT_EQ(win::CreateService(manager, "NV_Service", config, win::kServiceAllAccess, service), 0u);
}

TEST_F(MainThreadTest, AStoppedServiceShowsTheNotRunningDialogAndExitEndsTheTray) {
    win::InitMachineRoot();
    InstallStoppedService();
    auto core = MakeCore(false);
    core->Start();
    ASSERT_TRUE(nvtest::WaitFor([&] { return view.WasPosted(nv::kTrayEnd, 0); }));
    core->Stop();
    EXPECT_EQ(view.serviceDialogs, std::vector<nv::ServiceDialogVariant>{nv::ServiceDialogVariant::NotRunning});
    EXPECT_TRUE(view.WasPosted(nv::kTrayServiceState, nv::kServiceNotRunning));
}

TEST_F(MainThreadTest, StartChoiceStartsTheCenterAndKeepsWaitingUntilStopped) {
    win::InitMachineRoot();
    InstallStoppedService();
    // The action answer starts the center with /startsrv, elevated only when not root. The thread
    // then goes on waiting instead of ending the tray.
    view.serviceDialogAnswer = nv::kServiceDialogAction;
    auto core = MakeCore(false);
    core->Start();
    ASSERT_TRUE(nvtest::WaitFor([&] { return view.DialogCount() > 0; }));
    core->Stop();  // ends the 1000 ms pause or the 500 ms polls at once
    EXPECT_FALSE(view.WasPosted(nv::kTrayEnd, 0));
    EXPECT_EQ(view.centerStarts, std::vector<std::string>{"/startsrv"});
    EXPECT_EQ(view.centerElevations, std::vector<nv::Elevation>{nv::Elevation::WhenNotRoot});
}

}  // namespace
