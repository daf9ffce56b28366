// Services as real processes: start, status, controls, death, deletion while running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "platform/scm/scm_internal.h"
#include "platform/scm/test/scm_test_support.h"

namespace {
namespace fs = std::filesystem;
using scmtest::ScmTest;
using ::testing::Contains;
using ::testing::ElementsAre;

// One service taken through every state in turn; the record file at the end shows that each
// control reached the service's handler, in the order it was sent.
TEST_F(ScmTest, LifecycleStartPauseContinueStop) {
    ASSERT_EQ(Create("Lifecycle", TestImage("Lifecycle")), 0u);
    EXPECT_EQ(Query("Lifecycle").currentState, win::kServiceStopped);
    // A service that was created but never started reports the never-started exit code, which sets
    // it apart from one that ran and stopped with 0.
    EXPECT_EQ(Query("Lifecycle").win32ExitCode, win::kScErrorServiceNeverStarted);

    // The second argument holds a blank and is still one argument; the record joins the service
    // name and every argument with single blanks, so it reads "main Lifecycle one two words".
    ASSERT_EQ(Start("Lifecycle", {"one", "two words"}), 0u);
    win::ServiceStatusProcess running = WaitForState("Lifecycle", win::kServiceRunning);
    ASSERT_EQ(running.currentState, win::kServiceRunning);
    EXPECT_EQ(running.serviceType, win::kServiceWin32OwnProcess);
    // The test program accepts stop, shutdown and pause/continue unless it is given --no-pause,
    // and the manager reports what the running service declared.
    EXPECT_EQ(running.controlsAccepted,
              win::kServiceAcceptStop | win::kServiceAcceptPauseContinue | win::kServiceAcceptShutdown);
    ASSERT_NE(running.processId, 0u);
    // The service runs in a session of its own, not its starter's.
    EXPECT_NE(getsid(static_cast<pid_t>(running.processId)), getsid(0));
    // The process group differs as well, so a signal sent to the starter's group does not reach
    // the service.
    EXPECT_NE(getpgid(static_cast<pid_t>(running.processId)), getpgid(0));
    EXPECT_EQ(Start("Lifecycle"), win::kScErrorServiceAlreadyRunning);

    win::ServiceStatus status;
    // Pause is answered at once: the handler reports PAUSED before it returns, so the status
    // handed back by Control already shows it, and so does a fresh query.
    ASSERT_EQ(Control("Lifecycle", win::kServiceControlPause, &status), 0u);
    EXPECT_EQ(status.currentState, win::kServicePaused);
    EXPECT_EQ(Query("Lifecycle").currentState, win::kServicePaused);
    ASSERT_EQ(Control("Lifecycle", win::kServiceControlContinue, &status), 0u);
    EXPECT_EQ(status.currentState, win::kServiceRunning);
    // Interrogate makes the handler report its current state again without changing it, here
    // RUNNING after the continue.
    ASSERT_EQ(Control("Lifecycle", win::kServiceControlInterrogate, &status), 0u);
    EXPECT_EQ(status.currentState, win::kServiceRunning);
    // A control the handler does not know comes back with the handler's answer.
    EXPECT_EQ(Control("Lifecycle", 200), win::kScErrorCallNotImplemented);

    // Stop answers with STOP_PENDING because the handler only reports that and wakes ServiceMain;
    // STOPPED is reported later by ServiceMain, hence the wait.
    ASSERT_EQ(Control("Lifecycle", win::kServiceControlStop, &status), 0u);
    EXPECT_EQ(status.currentState, win::kServiceStopPending);
    win::ServiceStatusProcess stopped = WaitForState("Lifecycle", win::kServiceStopped);
    EXPECT_EQ(stopped.currentState, win::kServiceStopped);
    EXPECT_EQ(stopped.win32ExitCode, 0u);
    EXPECT_EQ(stopped.processId, 0u);
    // Stopping a service that is already stopped fails with not-active.
    EXPECT_EQ(Control("Lifecycle", win::kServiceControlStop), win::kScErrorServiceNotActive);

    // There is one "control N" line per control in the order sent, including the unknown one the
    // handler refused, then "stopped", which ServiceMain writes after its wait ends.
    EXPECT_THAT(RecordLines("Lifecycle"),
                ElementsAre("main Lifecycle one two words", "control 2", "control 3", "control 4", "control 200",
                            "control 1", "stopped"));
}

TEST_F(ScmTest, StartArgumentsReachServiceMain) {
    ASSERT_EQ(Create("ArgsSvc", TestImage("ArgsSvc")), 0u);
    // The arguments reach ServiceMain after the service's own name, with the slash and the inner
    // blank kept.
    ASSERT_EQ(Start("ArgsSvc", {"/L", "x y"}), 0u);
    WaitForState("ArgsSvc", win::kServiceRunning);
    ASSERT_FALSE(RecordLines("ArgsSvc").empty());
    EXPECT_EQ(RecordLines("ArgsSvc")[0], "main ArgsSvc /L x y");
}

TEST_F(ScmTest, ControlsRefusedByState) {
    // --no-pause makes the service leave pause/continue out of the controls it accepts.
    ASSERT_EQ(Create("NoPause", TestImage("NoPause", "--no-pause")), 0u);
    EXPECT_EQ(Control("NoPause", win::kServiceControlStop), win::kScErrorServiceNotActive);
    ASSERT_EQ(Start("NoPause"), 0u);
    ASSERT_EQ(WaitForState("NoPause", win::kServiceRunning).currentState, win::kServiceRunning);
    win::ServiceStatus status;
    // Pause is refused because the running service does not accept it, yet the status is still
    // filled in and shows RUNNING.
    EXPECT_EQ(Control("NoPause", win::kServiceControlPause, &status), win::kScErrorInvalidServiceControl);
    EXPECT_EQ(status.currentState, win::kServiceRunning);
    // Unlike 200 in the lifecycle test, which reached the handler, this code is turned away with
    // invalid parameter.
    EXPECT_EQ(Control("NoPause", 77), win::kScErrorInvalidParameter);
    // Shutdown is still accepted: the handler treats it like stop, so the service goes on to
    // STOPPED.
    EXPECT_EQ(Control("NoPause", win::kServiceControlShutdown, &status), 0u);
    EXPECT_EQ(WaitForState("NoPause", win::kServiceStopped).currentState, win::kServiceStopped);
}

TEST_F(ScmTest, ServiceSpecificExitCodeIsKept) {
    // With --stop-code 42 the service reports the service-specific-error code plus 42 in its final
    // STOPPED status, and the manager keeps both once the service has stopped.
    ASSERT_EQ(Create("ExitCode", TestImage("ExitCode", "--stop-code 42")), 0u);
    ASSERT_EQ(Start("ExitCode"), 0u);
    WaitForState("ExitCode", win::kServiceRunning);
    ASSERT_EQ(Control("ExitCode", win::kServiceControlStop), 0u);
    win::ServiceStatusProcess stopped = WaitForState("ExitCode", win::kServiceStopped);
    EXPECT_EQ(stopped.win32ExitCode, win::kScErrorServiceSpecificError);
    EXPECT_EQ(stopped.serviceSpecificExitCode, 42u);
}

TEST_F(ScmTest, KilledServiceReadsStopped) {
    ASSERT_EQ(Create("Victim", TestImage("Victim")), 0u);
    ASSERT_EQ(Start("Victim"), 0u);
    win::ServiceStatusProcess running = WaitForState("Victim", win::kServiceRunning);
    ASSERT_EQ(running.currentState, win::kServiceRunning);
    // SIGKILL gives the service no chance to report STOPPED; the manager finds the process gone
    // and reports it as aborted, with no process id.
    ASSERT_EQ(kill(static_cast<pid_t>(running.processId), SIGKILL), 0);
    win::ServiceStatusProcess after = WaitForState("Victim", win::kServiceStopped);
    EXPECT_EQ(after.currentState, win::kServiceStopped);
    EXPECT_EQ(after.win32ExitCode, win::kScErrorProcessAborted);
    EXPECT_EQ(after.processId, 0u);
    EXPECT_EQ(Control("Victim", win::kServiceControlStop), win::kScErrorServiceNotActive);
    // And it can be started again.
    ASSERT_EQ(Start("Victim"), 0u);
    EXPECT_EQ(WaitForState("Victim", win::kServiceRunning).currentState, win::kServiceRunning);
}

TEST_F(ScmTest, RecordOfAnotherProcessIsNotTakenForTheService) {
    // A record naming a live process with another start time (a reused pid) reads STOPPED.
    ASSERT_EQ(Create("Reused", TestImage("Reused")), 0u);
    ASSERT_TRUE(win::scm::PrepareServiceDir("Reused"));
    win::scm::StatusRecord record;
    record.status.currentState = win::kServiceRunning;
    // The record names this test's own live process as the service's process.
    record.status.processId = static_cast<uint32_t>(getpid());
    // The start time is one unit past the real start time of that process: the pid is alive but
    // the times differ, so the record is not believed and the service reads STOPPED. value()
    // throws if the start time cannot be read.
    record.startTime = win::scm::LiveStartTime(getpid()).value() + 1;
    record.connected = true;
    ASSERT_TRUE(win::scm::WriteStatusRecord("Reused", record));
    EXPECT_EQ(Query("Reused").currentState, win::kServiceStopped);
    // With the start time matching, the same record reads RUNNING, so only the start time told the
    // two cases apart.
    record.startTime -= 1;
    ASSERT_TRUE(win::scm::WriteStatusRecord("Reused", record));
    EXPECT_EQ(Query("Reused").currentState, win::kServiceRunning);
    // The record names this test's process: leave it stopped so the clean-up kills nothing.
    record.status.currentState = win::kServiceStopped;
    ASSERT_TRUE(win::scm::WriteStatusRecord("Reused", record));
}

TEST_F(ScmTest, DeleteWhileRunningRemovesOnStop) {
    ASSERT_EQ(Create("Doomed", TestImage("Doomed")), 0u);
    ASSERT_EQ(Start("Doomed"), 0u);
    ASSERT_EQ(WaitForState("Doomed", win::kServiceRunning).currentState, win::kServiceRunning);
    // Deleting a running service succeeds but only marks it; the key and the process remain until
    // the service stops.
    ASSERT_EQ(win::DeleteService(Open("Doomed")), 0u);
    const std::string key = win::scm::ServiceKeyPath("Doomed");
    // Marked, still there and running.
    EXPECT_TRUE(win::RegistryKey::Exists(win::Hive::LocalMachine, key));
    EXPECT_EQ(Query("Doomed").currentState, win::kServiceRunning);
    // While the service is marked, both a second delete and a create under the same name fail with
    // marked-for-delete.
    EXPECT_EQ(win::DeleteService(Open("Doomed")), win::kScErrorServiceMarkedForDelete);
    EXPECT_EQ(Create("Doomed", TestImage("Doomed")), win::kScErrorServiceMarkedForDelete);
    // Once it stops it is gone.
    ASSERT_EQ(Control("Doomed", win::kServiceControlStop), 0u);
    // Removal follows the stop rather than the control call, so the key is polled for up to 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (win::RegistryKey::Exists(win::Hive::LocalMachine, key) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, key));
    win::ScServiceHandle gone;
    // After removal the name is unknown to OpenService and is free for a new service.
    EXPECT_EQ(win::OpenService(manager_, "Doomed", win::kServiceQueryStatus, gone), win::kScErrorServiceDoesNotExist);
    EXPECT_EQ(Create("Doomed", TestImage("Doomed")), 0u);
}

TEST_F(ScmTest, KilledServiceMarkedForDeleteIsRemoved) {
    ASSERT_EQ(Create("Crashed", TestImage("Crashed")), 0u);
    ASSERT_EQ(Start("Crashed"), 0u);
    win::ServiceStatusProcess running = WaitForState("Crashed", win::kServiceRunning);
    ASSERT_EQ(win::DeleteService(Open("Crashed")), 0u);
    // The service is killed after it was marked, so it never reports STOPPED itself.
    ASSERT_EQ(kill(static_cast<pid_t>(running.processId), SIGKILL), 0);
    // The first root caller that finds it dead finishes the deletion.
    win::ScServiceHandle service;
    uint32_t error = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each OpenService is such a caller; the loop ends as soon as one fails or after 20 s.
    while ((error = win::OpenService(manager_, "Crashed", win::kServiceQueryStatus, service)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(error, win::kScErrorServiceDoesNotExist);
}

TEST_F(ScmTest, DeleteStoppedServiceRemovesKeyAtOnce) {
    ASSERT_EQ(Create("Idle", TestImage("Idle")), 0u);
    // A stopped service has no process to wait for, so deleting it removes the key within the
    // call.
    ASSERT_EQ(win::DeleteService(Open("Idle")), 0u);
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, win::scm::ServiceKeyPath("Idle")));
}

TEST_F(ScmTest, ImageProblemsFailTheStart) {
    struct Case {
        std::string name;
        std::string image;
        uint32_t error;
    };
    // A program that anyone may rewrite would run as root: refused.
    fs::path writable = root_->path() / "writable_service";
    fs::copy_file(TestServiceProgram(), writable);
    // perms::all adds write permission for group and others, which the start refuses with access
    // denied.
    fs::permissions(writable, fs::perms::all);
    fs::path text = root_->path() / "not_a_program";
    std::ofstream(text) << "plain text\n";
    // The file is executable by its owner but is plain text, so the start fails on its format.
    fs::permissions(text, fs::perms::owner_all);
    // MissingDrive names a drive letter with nothing behind it. EndsAtOnce passes --exit-now, so
    // the program returns before it connects and the start reports it aborted.
    const Case cases[] = {
        {"Missing", "\"" + (root_->path() / "no_such_program").string() + "\"", win::kScErrorFileNotFound},
        {"MissingDrive", "Q:\\nothing\\svc.exe", win::kScErrorFileNotFound},
        {"Writable", "\"" + writable.string() + "\"", win::kScErrorAccessDenied},
        {"NotElf", "\"" + text.string() + "\"", win::kScErrorBadExeFormat},
        {"EndsAtOnce", TestImage("EndsAtOnce", "--exit-now"), win::kScErrorProcessAborted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Create(c.name, c.image), 0u);
        EXPECT_EQ(Start(c.name), c.error);
        // Every failed start leaves the service STOPPED.
        EXPECT_EQ(Query(c.name).currentState, win::kServiceStopped);
    }
}

TEST_F(ScmTest, DisabledServiceDoesNotStart) {
    win::ServiceConfig config;
    config.binaryPathName = TestImage("Off");
    config.startType = win::kServiceDisabled;
    win::ScServiceHandle service;
    ASSERT_EQ(win::CreateService(manager_, "Off", config, win::kServiceAllAccess, service), 0u);
    EXPECT_EQ(win::StartService(service), win::kScErrorServiceDisabled);
}

TEST_F(ScmTest, ImageOnTheCDriveWithBlanks) {
    // Paths under drive_c in the temporary root are what the C: drive letter in the image path
    // resolves to.
    fs::path dir = root_->path() / "drive_c" / "Program Files" / "Scm Test";
    fs::create_directories(dir);
    fs::copy_file(TestServiceProgram(), dir / "svc.exe");
    // Only the program is given as a drive path; the record file stays a host path in quotes.
    std::string image = "\"C:\\Program Files\\Scm Test\\svc.exe\" --record \"" + RecordFile("OnC").string() + "\"";
    ASSERT_EQ(Create("OnC", image), 0u);
    ASSERT_EQ(Start("OnC"), 0u);
    EXPECT_EQ(WaitForState("OnC", win::kServiceRunning).currentState, win::kServiceRunning);
    // Unquoted, the first blank ends the program's name: nothing is probed or run by a shell.
    ASSERT_EQ(Create("Unquoted", "C:\\Program Files\\Scm Test\\svc.exe"), 0u);
    // The unquoted path is cut at "C:\Program", which does not exist, so the start fails with
    // file-not-found.
    EXPECT_EQ(Start("Unquoted"), win::kScErrorFileNotFound);
}

TEST_F(ScmTest, NvadmDrivesAService) {
    ASSERT_EQ(Create("ByNvadm", TestImage("ByNvadm")), 0u);
    auto query = nvtest::RunProcess({Nvadm(), "sc", "query", "ByNvadm"});
    EXPECT_EQ(query.exitCode, 0) << query.err;
    // nvadm sc query prints the state word alone on a line and exits 0.
    EXPECT_EQ(query.out, "STOPPED\n");

    auto start = nvtest::RunProcess({Nvadm(), "sc", "start", "ByNvadm"});
    ASSERT_EQ(start.exitCode, 0) << start.err;
    query = nvtest::RunProcess({Nvadm(), "sc", "query", "ByNvadm"});
    EXPECT_EQ(query.out, "RUNNING\n");
    // Every user may query.
    auto asNobody = nvtest::RunProcess({Nvadm(), "sc", "query", "ByNvadm"}, nvtest::kNobody);
    EXPECT_EQ(asNobody.exitCode, 0) << asNobody.err;
    EXPECT_EQ(asNobody.out, "RUNNING\n");
    ASSERT_EQ(Control("ByNvadm", win::kServiceControlPause), 0u);
    asNobody = nvtest::RunProcess({Nvadm(), "sc", "query", "ByNvadm"}, nvtest::kNobody);
    EXPECT_EQ(asNobody.out, "PAUSED\n");
    ASSERT_EQ(Control("ByNvadm", win::kServiceControlContinue), 0u);

    auto again = nvtest::RunProcess({Nvadm(), "sc", "start", "ByNvadm"});
    // Starting again fails, and stderr carries the manager's error number.
    EXPECT_NE(again.exitCode, 0);
    EXPECT_THAT(again.err, ::testing::HasSubstr("1056"));

    auto stop = nvtest::RunProcess({Nvadm(), "sc", "stop", "ByNvadm"});
    ASSERT_EQ(stop.exitCode, 0) << stop.err;
    query = nvtest::RunProcess({Nvadm(), "sc", "query", "ByNvadm"});
    EXPECT_EQ(query.out, "STOPPED\n");

    auto del = nvtest::RunProcess({Nvadm(), "sc", "delete", "ByNvadm"});
    ASSERT_EQ(del.exitCode, 0) << del.err;
    query = nvtest::RunProcess({Nvadm(), "sc", "query", "ByNvadm"});
    // Once the service is deleted, query exits non-zero with the error number on stderr and
    // nothing on stdout.
    EXPECT_NE(query.exitCode, 0);
    EXPECT_THAT(query.err, ::testing::HasSubstr("1060"));
    EXPECT_EQ(query.out, "");

    auto usage = nvtest::RunProcess({Nvadm(), "sc", "frobnicate", "ByNvadm"});
    EXPECT_EQ(usage.exitCode, 2);
}

// What the machine does at boot and at shutdown: the automatic services start and stop, a
// demand-start service is left alone, one already running counts as started.
TEST_F(ScmTest, NvadmStartsAndStopsTheAutomaticServices) {
    // CreateService is called directly here, so each name is pushed to started_ by hand for
    // TearDown to kill.
    for (const char* name : {"AutoA", "AutoB", "ByHand"}) {
        win::ServiceConfig config;
        config.binaryPathName = TestImage(name);
        config.startType = std::string(name) == "ByHand" ? win::kServiceDemandStart : win::kServiceAutoStart;
        win::ScServiceHandle service;
        started_.push_back(name);
        ASSERT_EQ(win::CreateService(manager_, name, config, win::kServiceAllAccess, service), 0u) << name;
    }
    ASSERT_EQ(win::StartService(Open("AutoB")), 0u);
    WaitForState("AutoB", win::kServiceRunning);

    auto boot = nvtest::RunProcess({Nvadm(), "sc", "autostart"});
    EXPECT_EQ(boot.exitCode, 0) << boot.err;
    // autostart prints only the services it had to start: AutoB was already running and ByHand is
    // demand-start, so the output is only AutoA.
    EXPECT_EQ(boot.out, "AutoA\n");
    EXPECT_EQ(Query("AutoA").currentState, win::kServiceRunning);
    EXPECT_EQ(Query("AutoB").currentState, win::kServiceRunning);
    EXPECT_EQ(Query("ByHand").currentState, win::kServiceStopped);

    auto shutdown = nvtest::RunProcess({Nvadm(), "sc", "autostop"});
    EXPECT_EQ(shutdown.exitCode, 0) << shutdown.err;
    EXPECT_EQ(shutdown.out, "AutoA\nAutoB\n");
    EXPECT_EQ(Query("AutoA").currentState, win::kServiceStopped);
    EXPECT_EQ(Query("AutoB").currentState, win::kServiceStopped);
}

TEST_F(ScmTest, ServiceProgramRunByHandCannotConnect) {
    // Not started by the manager: the dispatcher refuses, as on Windows.
    auto run = nvtest::RunProcess({TestServiceProgram()});
    // The dispatcher fails when the manager did not start the program, and main then exits 2 with
    // the error on stderr.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, ::testing::HasSubstr("1063"));
}

}  // namespace
