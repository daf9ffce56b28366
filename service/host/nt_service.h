// TNTService: the frame of a service program. It reads the program's command line (install,
// uninstall, trace, console run), runs as a service under the service control manager or in
// the console, keeps the service status, answers the manager's controls and runs the
// service's work, Execute, on a worker thread of its own.
//
// Threads: the program's main thread (inside the manager's dispatcher; the control handler
// runs there), the service main thread (the control loop) and the worker thread. The
// control handler and the control loop share the status record under statusLock_.
//
// Pause: Linux cannot stop another thread of the process where it stands without risking a
// lock it holds (malloc, a pipe lock...), so the worker is suspended at its own poll: while
// the service is paused, Terminated() holds the worker until CONTINUE or STOP. Threads that
// the worker started (pipe, filter) go on, as they do on Windows.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "platform/scm/scm.h"
#include "platform/scm/service_host.h"

namespace nv {

class TNTService {
public:
    TNTService(std::string serviceName, std::string displayName);
    virtual ~TNTService();
    TNTService(const TNTService&) = delete;
    TNTService& operator=(const TNTService&) = delete;

    // Handles the command line (the arguments after the program's name) switch by switch,
    // left to right: "/I", "/D", "/L", "/N" (also with "-", any letter case); no argument
    // connects to the service control manager. Raises EServiceError: "Unknown switch %s",
    // "Invalid parameter %s", "Error %d : %s" for a failing manager call.
    void Run(const std::vector<std::string>& args);

    // The service main function: args[0] is the service name (or the program's path in a
    // console run), then the start arguments. Returns once the service has stopped.
    void ServiceMain(const std::vector<std::string>& args);

    // The worker's poll: waits ms milliseconds on the wake event; true while the service is
    // not stopping. While the service is paused it holds the calling worker.
    bool Terminated(uint32_t ms);

    // The control handler: what the manager's controls do (also called for SIGTERM/SIGINT).
    uint32_t Control(uint32_t control);

    // Appends a line to the trace file when the log flag is set.
    void Trace(const std::string& text);

    const std::string& ServiceName() const { return serviceName_; }
    const std::string& DisplayName() const { return displayName_; }
    bool LogFlag() const { return logFlag_; }
    bool ConsoleMode() const { return consoleMode_; }
    bool Stopping() const { return stopping_; }
    // The status as last reported (a copy, under the status lock).
    win::ServiceStatus Status() const;

    // The trace file, a drive path.
    static constexpr const char* kTraceFile = "c:\\svc.log";

protected:
    // Consulted before the control handler is registered; false ends the service main.
    virtual bool BeforeRegisterHandler() { return true; }
    // Consulted before the control loop runs; false ends the service main.
    virtual bool BeforeControlLoop() { return true; }
    // The worker thread's body. The default does nothing but poll until the service stops.
    virtual void Execute();
    // Called with the new service's handle after "/I" created it.
    virtual void AfterInstall(const win::ScServiceHandle&) {}
    // Called after "/D" deleted the service.
    virtual void AfterUninstall() {}

    // The image path "/I" registers: the full path of the running executable.
    virtual std::string BinaryPath() const;

private:
    void Install();
    void Uninstall();
    void RunAsService();
    // Stores the wait hint, counts the check point, and (unless in a console run) sends
    // the status to the manager. The caller holds statusLock_.
    void ReportLocked(uint32_t waitHint);
    void SetState(uint32_t state, uint32_t accepted, uint32_t waitHint);
    void StartWorker();
    void WorkerBody();
    void ControlLoop();

    const std::string serviceName_;
    const std::string displayName_;
    std::atomic<bool> logFlag_{false};
    std::atomic<bool> consoleMode_{false};
    std::atomic<bool> stopping_{false};

    mutable std::mutex statusLock_;  // guards status_, statusHandle_, lastWaitHint_
    win::ServiceStatus status_;
    win::ServiceStatusHandle statusHandle_ = 0;
    uint32_t lastWaitHint_ = 0;

    std::unique_ptr<win::Event> controlEvent_;  // auto-reset, starts signalled
    std::unique_ptr<win::Event> wakeEvent_;     // auto-reset, starts cleared
    std::unique_ptr<win::Event> workerEnded_;   // manual-reset: set when Execute returns

    std::mutex pauseLock_;  // guards paused_
    std::condition_variable pauseChanged_;
    bool paused_ = false;

    std::mutex traceLock_;  // serialises the lines of the trace file
    std::thread worker_;
};

}  // namespace nv
