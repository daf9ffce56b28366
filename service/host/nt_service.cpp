/*
 * Reads a service program's command line and runs the service under the manager or in the console
 * with three threads that hand work to each other. Control, the manager's handler, only records a
 * pending state and sets controlEvent_. ControlLoop, on the service main thread, turns each
 * pending state into action: it starts the worker, pauses or resumes it through paused_, or stops
 * it through stopping_ and wakeEvent_. The worker runs Execute, whose polls through Terminated are
 * where a pause holds it and a stop ends it. ServiceMain creates the events first, and after the
 * loop joins the worker, reports the service stopped and frees the events.
 */
#include "service/host/nt_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "common/log/log.h"
#include "platform/drives/drives.h"
#include "service/host/service_error.h"

namespace nv {
namespace {

// SIGTERM and SIGINT ask the service to stop, as the manager's STOP does; the control loop
// picks the request up within one of its 100 ms waits.
volatile sig_atomic_t gStopSignal = 0;

// Only sets the flag, since a signal handler may do little else; ControlLoop turns the flag into a
// STOP control.
extern "C" void OnStopSignal(int) { gStopSignal = 1; }

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that a signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Eight hex digits plus the terminating zero fill the nine-byte buffer exactly: 3 gives
// "00000003".
std::string Hex8(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Only a slash or dash followed by exactly one letter counts as a switch, so "/ix" is refused as
// an invalid parameter.
bool IsSwitch(const std::string& arg) { return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-'); }

// The image path is quoted when it contains a blank, so the manager reads a path with spaces as
// one path.
std::string QuoteWhenBlank(const std::string& path) {
    return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

}  // namespace

TNTService::TNTService(std::string serviceName, std::string displayName)
    : serviceName_(std::move(serviceName)), displayName_(std::move(displayName)) {}

TNTService::~TNTService() {
    // The worker is still joinable only if ServiceMain did not reach its own join. It is unpaused
    // so a worker held in Terminated can see stopping_ and return.
    if (worker_.joinable()) {
        // Only reached when the service main ended abnormally: let the worker finish.
        stopping_ = true;
        {
            std::lock_guard guard(pauseLock_);
            paused_ = false;
        }
        pauseChanged_.notify_all();
        // wakeEvent_ may already be freed when ServiceMain ended, hence the check.
        if (wakeEvent_) wakeEvent_->Set();
        worker_.join();
    }
}

void TNTService::Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        RunAsService();
        return;
    }
    for (const std::string& arg : args) {
        if (!IsSwitch(arg)) throw EServiceError("Invalid parameter " + arg);
        // Switches act in order as they come, so "/L /N" traces the console run while "/N /L"
        // starts it without the trace.
        switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
            case 'I':
                Install();
                break;
            case 'D':
                Uninstall();
                break;
            case 'L':
                logFlag_ = true;
                break;
            case 'N': {
                // consoleMode_ is set before ServiceMain, which then registers no handler, and
                // ReportLocked sends nothing to the manager.
                consoleMode_ = true;
                std::error_code ec;
                ServiceMain({std::filesystem::read_symlink("/proc/self/exe", ec).string()});
                break;
            }
            default:
                throw EServiceError("Unknown switch " + arg);
        }
    }
}

std::string TNTService::BinaryPath() const {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto drive = win::HostToDrivePath(exe);
    return drive ? *drive : exe.string();
}

void TNTService::Install() {
    win::ScManagerHandle manager;
    // The database lock is held through creation and AfterInstall, and the explicit unlock comes
    // last.
    if (uint32_t e = win::OpenSCManager("", "", win::kScManagerCreateService | win::kScManagerLock, manager)) {
        RaiseServiceError(e);
    }
    win::ScLock lock;
    if (uint32_t e = win::LockServiceDatabase(manager, lock)) RaiseServiceError(e);
    win::ServiceConfig config;
    config.serviceType = win::kServiceWin32OwnProcess;
    config.startType = win::kServiceAutoStart;
    config.errorControl = win::kServiceErrorNormal;
    config.binaryPathName = QuoteWhenBlank(BinaryPath());
    config.displayName = displayName_;
    win::ScServiceHandle service;
    if (uint32_t e = win::CreateService(manager, serviceName_, config, win::kServiceAllAccess, service)) {
        RaiseServiceError(e);  // the lock object unlocks the database
    }
    AfterInstall(service);
    if (uint32_t e = win::UnlockServiceDatabase(lock)) RaiseServiceError(e);
}

void TNTService::Uninstall() {
    win::ScManagerHandle manager;
    if (uint32_t e = win::OpenSCManager("", "", win::kScManagerCreateService | win::kScManagerLock, manager)) {
        RaiseServiceError(e);
    }
    win::ScLock lock;
    if (uint32_t e = win::LockServiceDatabase(manager, lock)) RaiseServiceError(e);
    win::ScServiceHandle service;
    if (uint32_t e = win::OpenService(manager, serviceName_, win::kServiceAllAccess, service)) RaiseServiceError(e);
    if (uint32_t e = win::DeleteService(service)) RaiseServiceError(e);
    AfterUninstall();
    if (uint32_t e = win::UnlockServiceDatabase(lock)) RaiseServiceError(e);
}

void TNTService::RunAsService() {
    uint32_t e = win::StartServiceCtrlDispatcher(
        {{serviceName_, [this](const std::vector<std::string>& args) { ServiceMain(args); }}});
    if (e != 0) RaiseServiceError(e);
}

void TNTService::Trace(const std::string& text) {
    if (!logFlag_) return;
    auto host = win::DrivePathToHost(kTraceFile);
    if (!host) return;
    std::lock_guard guard(traceLock_);
    // The service runs as root and C:\ may be open to users: never follow a link planted
    // there, and write only to a plain file.
    int fd = open(host->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string line = text + "\r\n";
        ssize_t written = write(fd, line.data(), line.size());
        (void)written;  // a trace line that cannot be written is lost, nothing more
    }
    close(fd);
}

win::ServiceStatus TNTService::Status() const {
    // Returns a copy under the lock, because Control may change status_ from the handler's thread
    // at any time.
    std::lock_guard guard(statusLock_);
    return status_;
}

void TNTService::ReportLocked(uint32_t waitHint) {
    status_.waitHint = waitHint;
    lastWaitHint_ = waitHint;
    // A nonzero hint counts the check point up and zero resets it. Two pending reports with 1000
    // give check points 1 and 2, and the next SetState with hint 0 sets it to 0.
    status_.checkPoint = waitHint != 0 ? status_.checkPoint + 1 : 0;
    if (consoleMode_ || statusHandle_ == 0) return;
    if (uint32_t e = win::SetServiceStatus(statusHandle_, status_)) {
        LogError("TNTService SetServiceStatus " + ServiceErrorText(e));
    }
}

void TNTService::SetState(uint32_t state, uint32_t accepted, uint32_t waitHint) {
    std::lock_guard guard(statusLock_);
    status_.currentState = state;
    status_.controlsAccepted = accepted;
    ReportLocked(waitHint);
}

uint32_t TNTService::Control(uint32_t control) {
    std::lock_guard guard(statusLock_);
    uint32_t next = 0;
    switch (control) {
        case win::kServiceControlStop:
        case win::kServiceControlShutdown:
            next = win::kServiceStopPending;
            break;
        case win::kServiceControlPause:
            next = win::kServicePausePending;
            break;
        case win::kServiceControlContinue:
            next = win::kServiceContinuePending;
            break;
        // INTERROGATE and anything else: say how things stand; the last hint is sent again, so a
        // pending state's check point still advances.
        default:  // INTERROGATE and anything else: say how things stand
            ReportLocked(lastWaitHint_);
            return win::kErrorSuccess;
    }
    status_.currentState = next;
    // No controls are accepted while a state is pending, so the manager sends no second control
    // before the loop reports the state it reached.
    status_.controlsAccepted = 0;
    ReportLocked(1000);
    if (controlEvent_) controlEvent_->Set();
    return win::kErrorSuccess;
}

void TNTService::ServiceMain(const std::vector<std::string>& args) {
    // Under the manager, Run gets no arguments, so "/L" can only arrive here among the start
    // arguments.
    for (const std::string& arg : args) {
        if (IsSwitch(arg) && std::toupper(static_cast<unsigned char>(arg[1])) == 'L') logFlag_ = true;
    }
    Trace("Service Main Here");
    {
        std::lock_guard guard(statusLock_);
        status_ = win::ServiceStatus{};
        status_.serviceType = win::kServiceWin32OwnProcess;
        status_.currentState = win::kServiceStartPending;
    }
    // controlEvent_ starts signalled so the loop's first pass reads StartPending and starts the
    // worker without any control arriving.
    controlEvent_ = std::make_unique<win::Event>("", false, true);
    wakeEvent_ = std::make_unique<win::Event>("", false, false);
    workerEnded_ = std::make_unique<win::Event>("", true, false);
    InstallStopSignals();

    bool run = BeforeRegisterHandler();
    if (run && !consoleMode_) {
        uint32_t error = 0;
        win::ServiceStatusHandle handle = win::RegisterServiceCtrlHandlerEx(
            serviceName_, [this](uint32_t control, uint32_t, void*) { return Control(control); }, &error);
        if (handle == 0) {
            LogError("TNTService RegisterServiceCtrlHandler " + ServiceErrorText(error));
            return;
        }
        std::lock_guard guard(statusLock_);
        statusHandle_ = handle;
        // Reports StartPending with check point 1 and a 1000 ms hint as soon as the handle exists.
        ReportLocked(1000);
    }
    if (run && BeforeControlLoop()) ControlLoop();
    // A service that does not run its loop still tells the manager that it has stopped, so
    // the dispatcher does not wait for it for ever.
    if (worker_.joinable()) {
        SetState(win::kServiceStopPending, 0, 1000);
        worker_.join();
    }
    SetState(win::kServiceStopped, 0, 0);
    controlEvent_.reset();
    wakeEvent_.reset();
    workerEnded_.reset();
}

void TNTService::ControlLoop() {
    while (!stopping_) {
        if (gStopSignal != 0) {
            gStopSignal = 0;
            uint32_t state = Status().currentState;
            // Skipped when a stop is already under way, so that a repeated signal does not report
            // a fresh StopPending over it.
            if (state != win::kServiceStopPending && state != win::kServiceStopped) Control(win::kServiceControlStop);
        }
        std::array<win::WaitableObject*, 2> objects{controlEvent_.get(), workerEnded_.get()};
        win::WaitAnyResult r = win::WaitForAny(objects, 100);
        if (r.result == win::WaitResult::Timeout) continue;
        if (r.result != win::WaitResult::Signaled) {
            LogError("TNTService control loop: the wait failed");
            stopping_ = true;
            break;
        }
        // workerEnded_ is manual-reset, so it stays set even if this wait missed the moment it was
        // signalled.
        if (r.index == 1) {  // the worker ended by itself
            stopping_ = true;
            break;
        }
        uint32_t state = Status().currentState;
        Trace("Control request received " + Hex8(state));
        switch (state) {
            case win::kServiceStartPending:
            case win::kServiceContinuePending:
                // Start and continue share one branch: the first time it creates the worker, and
                // later it releases a worker held by the pause.
                if (!worker_.joinable()) {
                    StartWorker();
                } else {
                    std::lock_guard guard(pauseLock_);
                    paused_ = false;
                }
                pauseChanged_.notify_all();
                SetState(win::kServiceRunning,
                         win::kServiceAcceptStop | win::kServiceAcceptPauseContinue | win::kServiceAcceptShutdown, 0);
                break;
            case win::kServiceStopPending:
                stopping_ = true;
                {
                    std::lock_guard guard(pauseLock_);
                    paused_ = false;
                }
                pauseChanged_.notify_all();
                // Cuts short the worker's current wait in Terminated instead of letting it run its
                // full time.
                wakeEvent_->Set();
                break;
            case win::kServicePausePending:
                {
                    std::lock_guard guard(pauseLock_);
                    paused_ = true;
                }
                SetState(win::kServicePaused,
                         win::kServiceAcceptStop | win::kServiceAcceptPauseContinue | win::kServiceAcceptShutdown, 0);
                break;
            default:
                break;
        }
    }
    // Wakes a worker still waiting when the loop ends for a reason other than STOP, such as a
    // failed wait.
    wakeEvent_->Set();
}

void TNTService::StartWorker() { worker_ = std::thread(&TNTService::WorkerBody, this); }

void TNTService::WorkerBody() {
    // Every exception is caught so the process does not end, and workerEnded_ is always set, so
    // ControlLoop learns that the worker is gone.
    try {
        Execute();
    } catch (const std::exception& e) {
        LogError(std::string("TNTService worker ended by an error: ") + e.what());
    } catch (...) {
        LogError("TNTService worker ended by an unknown error");
    }
    workerEnded_->Set();
}

// Blocks while paused unless stopping, then waits up to ms on wakeEvent_. Because that event
// auto-resets, one Set ends one wait.
bool TNTService::Terminated(uint32_t ms) {
    {
        std::unique_lock guard(pauseLock_);
        pauseChanged_.wait(guard, [this] { return !paused_ || stopping_; });
    }
    if (!stopping_) wakeEvent_->Wait(ms);
    return !stopping_;
}

void TNTService::Execute() {
    // The frame's own work: none (the Windows frame beeps, which has no counterpart here).
    while (Terminated(2000)) {
    }
}

}  // namespace nv
