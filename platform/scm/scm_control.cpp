// QueryServiceStatus(Ex) and ControlService. Status is read from the service's record (any
// user); controls go over the service's control socket (root only).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "platform/scm/scm_internal.h"
#include "platform/text/char_case.h"

namespace win {
namespace {

// Closes its descriptor at scope exit, so every early return in SendControl releases the directory
// and the socket. Copies are deleted, so a descriptor is closed only once.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The registered driver control decides while its query returns a status. With no query, or a
// nullopt result, the driver reads STOPPED with the never-started exit code and the type from its
// configuration.
ServiceStatusProcess DriverStatus(const std::string& name, uint32_t type) {
    DriverControl drivers = scm::CurrentDriverControl();
    if (drivers.query) {
        if (auto status = drivers.query(name)) return *status;
    }
    ServiceStatusProcess s;
    s.serviceType = type;
    s.currentState = kServiceStopped;
    s.win32ExitCode = kScErrorServiceNeverStarted;
    return s;
}

uint32_t CurrentStatus(const ScServiceHandle& service, ServiceStatusProcess& status) {
    try {
        auto config = scm::ReadServiceConfig(service.name());
        // A deleted service's handle still reads: STOPPED.
        uint32_t type = config ? config->serviceType : 0;
        // Drivers take their status from the driver control. Every other type goes to the recorded
        // status, and so does a handle whose service is gone (type 0).
        if (config && scm::IsDriverType(type)) {
            status = DriverStatus(service.name(), type);
            return kErrorSuccess;
        }
        status = scm::EffectiveStatus(service.name(), type);
        // A service marked for deletion is removed once it is seen stopped, so a status query can
        // complete a pending DeleteService.
        if (status.currentState == kServiceStopped) scm::FinishPendingDelete(service.name());
    } catch (const RegistryError& e) {
        // Registry failures carry their Windows error number, which is returned as is.
        return static_cast<uint32_t>(e.code());
    }
    return kErrorSuccess;
}

// The access a control needs, 0 for a control that does not exist.
uint32_t AccessForControl(uint32_t control) {
    // For example, a control of 200 lies in the user range 128..255 and needs the
    // user-defined-control right. A control of 300 yields 0, which ControlService turns into
    // ERROR_INVALID_PARAMETER.
    switch (control) {
        case kServiceControlStop:
        case kServiceControlShutdown:
            return kServiceStop;
        case kServiceControlPause:
        case kServiceControlContinue:
        case kServiceControlParamChange:
            return kServicePauseContinue;
        case kServiceControlInterrogate:
            return kServiceInterrogate;
        default:
            return control >= kServiceControlUserFirst && control <= kServiceControlUserLast
                       ? kServiceUserDefinedControl
                       : 0;
    }
}

// Another service that runs and depends on this one.
bool DependentRunning(std::string_view name) {
    // Scans every service key, and a missing Services key means no dependents. Driver services are
    // skipped, names compare without letter case, and the first dependent found running ends the
    // scan.
    auto services = RegistryKey::Open(Hive::LocalMachine, kServicesKey);
    if (!services) return false;
    for (const auto& other : services->SubKeyNames()) {
        auto config = scm::ReadServiceConfig(other);
        if (!config || scm::IsDriverType(config->serviceType)) continue;
        bool depends = false;
        for (const auto& d : config->dependencies) depends = depends || EqualsIgnoreCase(d, name);
        if (!depends) continue;
        bool running = false;
        scm::EffectiveStatus(other, config->serviceType, &running);
        if (running) return true;
    }
    return false;
}

void CopyStatus(const scm::ControlReply& reply, ServiceStatus& status) {
    status.serviceType = reply.serviceType;
    status.currentState = reply.currentState;
    status.controlsAccepted = reply.controlsAccepted;
    status.win32ExitCode = reply.win32ExitCode;
    status.serviceSpecificExitCode = reply.serviceSpecificExitCode;
    status.checkPoint = reply.checkPoint;
    status.waitHint = reply.waitHint;
}

// Sends one control to the service's dispatcher and takes its reply.
uint32_t SendControl(const std::string& name, const ServiceStatusProcess& expected, uint32_t control,
                     ServiceStatus& status) {
    // Without the service's directory there is no control socket to reach, so the service counts
    // as not active.
    Fd dir(open(scm::ServiceDir(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return kScErrorServiceNotActive;
    Fd sock(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return scm::ErrnoToWinError(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = scm::ControlSocketPath(dir.get());
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The socket goes away when the service stops.
        return kScErrorServiceCannotAcceptCtrl;
    }
    // The dispatcher must be root's and the service's own process.
    ucred peer{};
    socklen_t length = sizeof peer;
    // The peer's pid must equal the one in the status record, so a socket bound by a different or
    // later process is refused as not active.
    if (getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0 ||
        static_cast<uint32_t>(peer.pid) != expected.processId) {
        return kScErrorServiceNotActive;
    }
    scm::ControlRequest request;
    request.control = control;
    // MSG_NOSIGNAL turns a closed peer into a send error instead of a SIGPIPE that would end the
    // caller.
    if (send(sock.get(), &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        return kScErrorServiceNotActive;
    }
    pollfd wait{sock.get(), POLLIN, 0};
    int ready;
    // poll is restarted when a signal interrupts it. If no reply arrives within kServiceTimeoutMs,
    // the result is ERROR_SERVICE_REQUEST_TIMEOUT.
    while ((ready = poll(&wait, 1, scm::kServiceTimeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready == 0) return kScErrorServiceRequestTimeout;
    scm::ControlReply reply;
    ssize_t n = recv(sock.get(), &reply, sizeof reply, 0);
    // A seqpacket socket delivers the reply as one message. A short message, 0 bytes from a closed
    // peer, or a wrong magic means there is no valid reply.
    if (n != static_cast<ssize_t>(sizeof reply) || reply.magic != scm::kControlMagic) {
        // The process ended while handling the control.
        return kScErrorServiceNotActive;
    }
    CopyStatus(reply, status);
    // status is filled even when the dispatcher reports an error, as the header promises.
    return reply.error;
}

}  // namespace

uint32_t QueryServiceStatusEx(const ScServiceHandle& service, ServiceStatusProcess& status) {
    if (!service.valid()) return kScErrorInvalidHandle;
    if ((service.access() & kServiceQueryStatus) == 0) return kScErrorAccessDenied;
    return CurrentStatus(service, status);
}

uint32_t QueryServiceStatus(const ScServiceHandle& service, ServiceStatus& status) {
    ServiceStatusProcess full;
    uint32_t error = QueryServiceStatusEx(service, full);
    // The caller's status is left untouched on failure.
    if (error == kErrorSuccess) status = full;
    return error;
}

uint32_t ControlService(const ScServiceHandle& service, uint32_t control, ServiceStatus& status) {
    if (!service.valid()) return kScErrorInvalidHandle;
    uint32_t needed = AccessForControl(control);
    if (needed == 0) return kScErrorInvalidParameter;
    // Both the handle's rights and an effective uid of 0 are required, since the dispatcher
    // accepts only root peers.
    if ((service.access() & needed) == 0 || geteuid() != 0) return kScErrorAccessDenied;
    try {
        auto config = scm::ReadServiceConfig(service.name());
        if (!config) return kScErrorServiceDoesNotExist;
        if (scm::IsDriverType(config->serviceType)) {
            DriverControl drivers = scm::CurrentDriverControl();
            ServiceStatusProcess current = DriverStatus(service.name(), config->serviceType);
            status = current;
            // A driver is controlled only while it is loaded and a control callback is registered;
            // status holds the driver's state before the call and after it.
            if (current.currentState == kServiceStopped || !drivers.control) return kScErrorServiceNotActive;
            uint32_t error = drivers.control(service.name(), control, current);
            status = current;
            return error;
        }
        bool running = false;
        ServiceStatusProcess current = scm::EffectiveStatus(service.name(), config->serviceType, &running);
        status = current;
        if (!running) return kScErrorServiceNotActive;
        // A pending start or stop refuses every control, INTERROGATE included.
        if (current.currentState == kServiceStartPending || current.currentState == kServiceStopPending) {
            return kScErrorServiceCannotAcceptCtrl;
        }
        const uint32_t accepted = current.controlsAccepted;
        bool allowed = true;
        // The control is checked against the controls the service declared: a service that accepts
        // only STOP and gets PAUSE returns ERROR_INVALID_SERVICE_CONTROL with status already
        // filled. INTERROGATE and user-defined controls pass unchecked.
        switch (control) {
            case kServiceControlStop:
                allowed = accepted & kServiceAcceptStop;
                break;
            case kServiceControlPause:
            case kServiceControlContinue:
                allowed = accepted & kServiceAcceptPauseContinue;
                break;
            case kServiceControlShutdown:
                allowed = accepted & kServiceAcceptShutdown;
                break;
            case kServiceControlParamChange:
                allowed = accepted & kServiceAcceptParamChange;
                break;
            default:
                break;
        }
        if (!allowed) return kScErrorInvalidServiceControl;
        // STOP is refused while any non-driver service that depends on this one still runs.
        if (control == kServiceControlStop && DependentRunning(service.name())) {
            return kScErrorDependentServicesRunning;
        }
        uint32_t error = SendControl(service.name(), current, control, status);
        // Both errors can mean the process ended during the control. Re-reading the status turns
        // that case into NOT_ACTIVE with a STOPPED status, while a service that still runs keeps
        // the original error.
        if (error == kScErrorServiceNotActive || error == kScErrorServiceCannotAcceptCtrl) {
            // The service may have stopped meanwhile; report what it is now.
            status = scm::EffectiveStatus(service.name(), config->serviceType, &running);
            if (!running) return kScErrorServiceNotActive;
        }
        return error;
    } catch (const RegistryError& e) {
        return static_cast<uint32_t>(e.code());
    }
}

}  // namespace win
