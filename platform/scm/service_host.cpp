// The service side: the dispatcher with its control socket, the handler registration and
// the status reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/scm/scm_internal.h"
#include "platform/scm/service_host.h"
#include "platform/text/char_case.h"

namespace win {
namespace {

// The only handle RegisterServiceCtrlHandlerEx hands out; SetServiceStatus rejects every other
// value with kScErrorInvalidHandle.
constexpr ServiceStatusHandle kStatusHandle = 0x5C0001;
// ServeConnection waits this long for a request after accepting; a client that stays silent is
// dropped without a reply, so it stalls the control loop for at most one second.
constexpr int kRequestTimeoutMs = 1000;

// The one dispatcher of the process. `lock` guards every field.
struct Dispatcher {
    std::mutex lock;
    bool started = false;    // StartServiceCtrlDispatcher was called
    bool listening = false;  // controls are accepted
    bool stopped = false;    // the service reported STOPPED
    bool shareProcess = false;
    std::string name;
    HandlerExFunction handler;
    // The status record as last written; ControlAllowed checks its status and every reply reports
    // it.
    scm::StatusRecord record;
    int wakeFd = -1;  // eventfd: wakes the control loop when the service stops
    int dirFd = -1;   // O_PATH descriptor of the service's runtime folder
};

// A function-local static: it is created on first use, there is one per process, and it lives for
// the whole run, which the ServiceMain thread relies on when it captures it by reference.
Dispatcher& TheDispatcher() {
    static Dispatcher dispatcher;
    return dispatcher;
}

// The args file holds NUL-terminated strings: "svc\0-v\0" gives {"svc", "-v"}, because the loop
// stops once start passes the last NUL instead of adding an empty tail. A missing or empty file
// gives just the service name.
std::vector<std::string> ReadArgs(const std::string& name) {
    std::ifstream in(scm::ServiceDir(name) / "args", std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        args.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    if (args.empty()) args.push_back(name);
    return args;
}

// Adds 1 to the eventfd counter, which makes it readable and ends the control loop's poll.
void Wake(Dispatcher& d) {
    uint64_t one = 1;
    if (write(d.wakeFd, &one, sizeof one) != sizeof one) std::perror("scm: waking the dispatcher");
}

// Checks a control against the state, as the manager does, for controls that raced a change.
uint32_t ControlAllowed(const ServiceStatusProcess& s, uint32_t control) {
    // A pending start, a pending stop or a stopped state takes no control at all, not even
    // interrogate.
    if (s.currentState == kServiceStopped || s.currentState == kServiceStartPending ||
        s.currentState == kServiceStopPending) {
        return kScErrorServiceCannotAcceptCtrl;
    }
    switch (control) {
        case kServiceControlStop:
            return s.controlsAccepted & kServiceAcceptStop ? 0 : kScErrorInvalidServiceControl;
        case kServiceControlPause:
        case kServiceControlContinue:
            return s.controlsAccepted & kServiceAcceptPauseContinue ? 0 : kScErrorInvalidServiceControl;
        case kServiceControlShutdown:
            return s.controlsAccepted & kServiceAcceptShutdown ? 0 : kScErrorInvalidServiceControl;
        case kServiceControlParamChange:
            return s.controlsAccepted & kServiceAcceptParamChange ? 0 : kScErrorInvalidServiceControl;
        case kServiceControlInterrogate:
            return 0;
        default:
            return control >= kServiceControlUserFirst && control <= kServiceControlUserLast ? 0
                                                                                          : kScErrorInvalidParameter;
    }
}

scm::ControlReply ReplyWith(uint32_t error, const ServiceStatusProcess& s) {
    scm::ControlReply reply;
    reply.error = error;
    reply.serviceType = s.serviceType;
    reply.currentState = s.currentState;
    reply.controlsAccepted = s.controlsAccepted;
    reply.win32ExitCode = s.win32ExitCode;
    reply.serviceSpecificExitCode = s.serviceSpecificExitCode;
    reply.checkPoint = s.checkPoint;
    reply.waitHint = s.waitHint;
    reply.processId = s.processId;
    return reply;
}

// One connection: one control from root, handled on this thread, one reply.
void ServeConnection(Dispatcher& d, int conn) {
    pollfd wait{conn, POLLIN, 0};
    // A timeout or a poll error returns without replying; the caller still closes the connection.
    if (poll(&wait, 1, kRequestTimeoutMs) <= 0) return;
    scm::ControlRequest request;
    // The socket is SOCK_SEQPACKET, so one recv returns one whole message; a shorter message or a
    // wrong magic is dropped without a reply.
    ssize_t n = recv(conn, &request, sizeof request, 0);
    if (n != static_cast<ssize_t>(sizeof request) || request.magic != scm::kControlMagic) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    // SO_PEERCRED gives the credentials of the process that connected; only uid 0 may send
    // controls, and any other peer gets kScErrorAccessDenied with an all-zero status.
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0) {
        std::fprintf(stderr, "scm: control from uid %u refused\n", static_cast<unsigned>(peer.uid));
        ServiceStatusProcess none;
        scm::ControlReply reply = ReplyWith(kScErrorAccessDenied, none);
        if (send(conn, &reply, sizeof reply, MSG_NOSIGNAL) < 0) std::perror("scm: refusing a control");
        return;
    }
    HandlerExFunction handler;
    uint32_t error;
    {
        // The handler is copied under the lock and called after the lock is released: a handler
        // that calls SetServiceStatus takes the same non-recursive mutex and would otherwise
        // deadlock.
        std::lock_guard guard(d.lock);
        error = ControlAllowed(d.record.status, request.control);
        if (error == 0 && !d.handler) error = kScErrorServiceCannotAcceptCtrl;
        handler = d.handler;
    }
    if (error == 0) {
        try {
            error = handler(request.control, 0, nullptr);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "scm: control handler of %s failed: %s\n", d.name.c_str(), e.what());
            error = kScErrorExceptionInService;
        }
    }
    ServiceStatusProcess now;
    {
        // This is read after the handler returns, so the reply shows any state the handler
        // reported, such as STOP_PENDING.
        std::lock_guard guard(d.lock);
        now = d.record.status;
    }
    scm::ControlReply reply = ReplyWith(error, now);
    if (send(conn, &reply, sizeof reply, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof reply)) {
        std::perror("scm: replying to a control");
    }
}

int Listen(Dispatcher& d) {
    int sock = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    std::string path = scm::ControlSocketPath(d.dirFd);
    // Removes a socket left by an earlier run; bind fails with EADDRINUSE on an existing path.
    unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 ||
        listen(sock, 16) != 0) {
        // errno is saved across close so that the caller converts the bind, chmod or listen error.
        int err = errno;
        close(sock);
        errno = err;
        return -1;
    }
    return sock;
}

}  // namespace

// Runs the whole service: it validates, opens the control socket, starts ServiceMain on its own
// thread, then serves controls on the calling thread, and returns only after the service reports
// STOPPED and ServiceMain has returned.
uint32_t StartServiceCtrlDispatcher(const std::vector<ServiceTableEntry>& table) {
    if (table.empty()) return kScErrorInvalidParameter;
    const char* envName = std::getenv(scm::kServiceNameEnv);
    if (envName == nullptr || !scm::ValidServiceName(envName)) return kScErrorFailedServiceControllerConnect;
    Dispatcher& d = TheDispatcher();
    std::unique_lock guard(d.lock);
    // Once set, started is never cleared, so any later call in the process returns this.
    if (d.started) return kScErrorServiceAlreadyRunning;
    std::string name = envName;
    // Only the process the manager started, as its record names it, is the service.
    auto record = scm::ReadStatusRecord(name);
    if (!record || record->status.processId != static_cast<uint32_t>(getpid()) ||
        record->status.currentState == kServiceStopped) {
        return kScErrorFailedServiceControllerConnect;
    }
    bool share = false;
    try {
        auto config = scm::ReadServiceConfig(name);
        // A missing config counts as own-process, so the first table entry runs whatever its name.
        share = config && (config->serviceType & kServiceWin32ShareProcess) != 0;
    } catch (const RegistryError& e) {
        return static_cast<uint32_t>(e.code());
    }
    const ServiceTableEntry* entry = &table.front();
    if (share) {
        entry = nullptr;
        for (const auto& e : table) {
            // If several entries match, the last one wins.
            if (EqualsIgnoreCase(e.serviceName, name)) entry = &e;
        }
        if (entry == nullptr) return kScErrorServiceNotInExe;
    }
    if (!entry->serviceMain) return kScErrorInvalidParameter;
    d.dirFd = open(scm::ServiceDir(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    d.wakeFd = eventfd(0, EFD_CLOEXEC);
    if (d.dirFd < 0 || d.wakeFd < 0) return scm::ErrnoToWinError(errno);
    int listenFd = Listen(d);
    if (listenFd < 0) return scm::ErrnoToWinError(errno);
    // These fields are set only after every check and the socket have succeeded, so an earlier
    // failure leaves started false.
    d.started = true;
    d.listening = true;
    d.shareProcess = share;
    d.name = name;
    d.record = *record;
    // StartService's wait loop, once pid and start time match, treats connected as success and
    // returns.
    d.record.connected = true;
    if (!scm::WriteStatusRecord(name, d.record)) std::perror("scm: writing the service status");
    // The lock is released before ServiceMain starts, so RegisterServiceCtrlHandlerEx and
    // SetServiceStatus, which take the same lock, can run on that thread.
    guard.unlock();

    std::vector<std::string> args = ReadArgs(name);
    ServiceMainFunction serviceMain = entry->serviceMain;
    std::thread mainThread([serviceMain, args, &d] {
        try {
            serviceMain(args);
        } catch (const std::exception& e) {
            // An exception ends only this thread; the control loop keeps running until STOPPED is
            // reported.
            std::fprintf(stderr, "scm: ServiceMain of %s failed: %s\n", d.name.c_str(), e.what());
        }
    });

    // The control loop: runs on the caller's thread until the service reports STOPPED.
    while (true) {
        {
            // stopped is checked before each poll; Wake from SetServiceStatus makes a blocked poll
            // return so that this check runs.
            std::lock_guard check(d.lock);
            if (d.stopped) break;
        }
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {d.wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("scm: dispatcher poll");
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            // Without EFD_SEMAPHORE the read resets the counter to 0, so the next poll blocks
            // again.
            if (read(d.wakeFd, &count, sizeof count) < 0) std::perror("scm: dispatcher wake");
        }
        if (fds[0].revents & POLLIN) {
            int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0) {
                // Served inline, so controls run one at a time on this thread and the next one is
                // accepted only after the reply.
                ServeConnection(d, conn);
                close(conn);
            }
        }
    }
    close(listenFd);
    // Waits for ServiceMain to return, even after STOPPED was reported.
    mainThread.join();
    return kErrorSuccess;
}

ServiceStatusHandle RegisterServiceCtrlHandlerEx(const std::string& serviceName, HandlerExFunction handler,
                                                 uint32_t* error) {
    auto fail = [error](uint32_t code) {
        if (error != nullptr) *error = code;
        return ServiceStatusHandle{0};
    };
    if (!handler) return fail(kScErrorInvalidParameter);
    Dispatcher& d = TheDispatcher();
    std::lock_guard guard(d.lock);
    // An own-process service's name is not checked, as on Windows.
    if (!d.started || (d.shareProcess && !EqualsIgnoreCase(serviceName, d.name))) {
        return fail(kScErrorServiceNotInExe);
    }
    d.handler = std::move(handler);
    if (error != nullptr) *error = kErrorSuccess;
    return kStatusHandle;
}

ServiceStatusHandle RegisterServiceCtrlHandler(const std::string& serviceName, HandlerFunction handler,
                                               uint32_t* error) {
    if (!handler) {
        if (error != nullptr) *error = kScErrorInvalidParameter;
        return 0;
    }
    return RegisterServiceCtrlHandlerEx(
        serviceName,
        [handler = std::move(handler)](uint32_t control, uint32_t, void*) {
            handler(control);
            return kErrorSuccess;
        },
        error);
}

uint32_t SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    if (handle != kStatusHandle) return kScErrorInvalidHandle;
    // States outside kServiceStopped..kServicePaused are refused before anything changes.
    if (status.currentState < kServiceStopped || status.currentState > kServicePaused) return kScErrorInvalidData;
    Dispatcher& d = TheDispatcher();
    std::string name;
    {
        std::lock_guard guard(d.lock);
        if (!d.started || !d.handler) return kScErrorInvalidHandle;
        if (d.stopped) return kScErrorServiceNotActive;
        ServiceStatusProcess& s = d.record.status;
        uint32_t type = s.serviceType;
        // Only the ServiceStatus part is overwritten; processId is set just below and serviceFlags
        // keeps its value.
        static_cast<ServiceStatus&>(s) = status;
        if (s.serviceType == 0) s.serviceType = type;
        s.processId = static_cast<uint32_t>(getpid());
        if (status.currentState == kServiceStopped) {
            d.stopped = true;
            d.listening = false;
            d.record.connected = false;
            // No new controls once stopped: the socket goes first.
            unlink(scm::ControlSocketPath(d.dirFd).c_str());
        }
        // A failed write is returned while the service runs, but after STOPPED the stop goes
        // ahead, so the control loop is still woken and ends.
        if (!scm::WriteStatusRecord(d.name, d.record)) {
            uint32_t error = scm::ErrnoToWinError(errno);
            std::perror("scm: writing the service status");
            if (!d.stopped) return error;
        }
        name = d.name;
        if (d.stopped) Wake(d);
    }
    // A service deleted while it ran goes away now that it has stopped.
    if (status.currentState == kServiceStopped) scm::FinishPendingDelete(name);
    return kErrorSuccess;
}

}  // namespace win
