// FilterLoad and FilterUnload: requests to the filter-manager host of the machine root,
// started by the first load.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/fltmgr/user/fltuser.h"
#include "platform/fltmgr/wire/control_protocol.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"
#include "platform/scm/scm.h"

// Passed to posix_spawn, so the host inherits this process's environment.
extern char** environ;

#ifndef NV_FLTMGR_HOST_PATH
// The fallback path when the build defines none.
#define NV_FLTMGR_HOST_PATH "nv_fltmgr_host"
#endif

namespace win {
namespace flt {
namespace {
namespace fs = std::filesystem;

HRESULT Fail(HRESULT hr) {
    // Keeps the low 16 bits as the thread's error: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) is
    // 0x80070002 and leaves 2.
    SetLastError(static_cast<DWORD>(hr) & 0xFFFF);
    return hr;
}

// The host program: $NV_FLTMGR_HOST, else next to this program, else where the build put it
// (or, in an installed product, where the installation put it).
fs::path HostProgram() {
    if (const char* env = std::getenv("NV_FLTMGR_HOST"); env != nullptr && *env != 0) return env;
    std::error_code ec;
    // /proc/self/exe names the running program; when it cannot be read, the search falls through
    // to the built-in path.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = self.parent_path() / "nv_fltmgr_host";
        // Only a file beside it that may be executed counts.
        if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    return NV_FLTMGR_HOST_PATH;
}

// Starts the host and waits until it listens (or reports that another host does). The host
// detaches itself; its first process ends at once and is reaped here.
bool StartHost() {
    // The folder must exist before the host's log is opened in it.
    if (!EnsureRootFolder(FltmgrDir(), 0755)) return false;
    int ready[2];
    // Both ends carry O_CLOEXEC, so no other child inherits them; the dup2 below gives the host
    // its own copy of the write end.
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    fs::path program = HostProgram();
    std::string readyArg = std::to_string(ready[1]);
    std::string log = (FltmgrDir() / "host.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The host's stdin reads /dev/null, its stdout appends to host.log (created with mode 0600)
    // and its stderr shares stdout.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The readiness pipe survives the exec under its own number.
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session, so the host is not tied to the caller's session or terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string programText = program.string();
    char* argv[] = {programText.data(), const_cast<char*>("--ready-fd"), const_cast<char*>("3"), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, programText.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy of the write end is closed so that, when the host ends without answering,
    // the read below sees end-of-file instead of waiting out the 30 s.
    close(ready[1]);
    if (rc != 0) {
        close(ready[0]);
        // posix_spawn returns its error instead of setting errno, so it is copied for the caller.
        errno = rc;
        return false;
    }
    int status = 0;
    // Reaps the first process, which ends as soon as the host has detached.
    waitpid(pid, &status, 0);
    pollfd fd{ready[0], POLLIN, 0};
    char answer = 0;
    // Up to 30000 ms for one byte; only 'R' or 'B' counts, while a time-out, end-of-file or any
    // other byte is failure.
    bool ok = poll(&fd, 1, 30000) == 1 && read(ready[0], &answer, 1) == 1 && (answer == 'R' || answer == 'B');
    close(ready[0]);
    return ok;
}

// How long the host may take to answer: loading or unloading mounts and starts or ends a
// driver; the queries only read.
std::chrono::milliseconds AnswerTime(ControlOp op) {
    return op == ControlOp::Load || op == ControlOp::Unload ? std::chrono::milliseconds(120000)
                                                             : std::chrono::milliseconds(10000);
}

std::optional<ControlAnswer> AskOnce(const ControlRequest& request) {
    int fd = ConnectUnix(FltmgrDir(), "control");
    if (fd < 0) {
        // The socket is root's alone: another user is refused, not told that no host runs.
        if (errno == EACCES || errno == EPERM) return ControlAnswer{HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), {}};
        return std::nullopt;
    }
    const auto time = std::chrono::duration_cast<std::chrono::microseconds>(AnswerTime(request.op));
    // 120000 ms is 120000000 µs, giving {120, 0}; 10000 ms gives {10, 0}. Bounding both send and
    // receive keeps a stuck host from holding the caller forever.
    timeval limit{static_cast<time_t>(time.count() / 1000000), static_cast<suseconds_t>(time.count() % 1000000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::vector<uint8_t> bytes = EncodeRequest(request);
    std::optional<ControlAnswer> answer;
    if (SendDatagram(fd, bytes, {})) {
        std::vector<uint8_t> buffer(4 + kMaxControlAnswer);
        ssize_t n = ReceiveDatagram(fd, buffer);
        // A failed send, an empty or failed receive, or an answer ParseAnswer rejects all give
        // nullopt, which Ask treats as no host.
        if (n > 0) answer = ParseAnswer(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    }
    close(fd);
    return answer;
}

// Asks the host; with startHost, starts one when none answers. nullopt when no host answers.
std::optional<ControlAnswer> Ask(const ControlRequest& request, bool startHost) {
    // Up to 5 rounds: each asks once and, when nothing answers and starting is allowed, starts a
    // host before asking again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (auto answer = AskOnce(request)) return answer;
        if (!startHost) return std::nullopt;
        // No host, or one that is just ending: start one (a second one steps back).
        if (!StartHost()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // After 5 unanswered tries the caller is told that no host answers.
    return std::nullopt;
}

std::string Narrow(LPCWSTR text) {
    std::string out;
    if (text == nullptr) return out;
    // Each UTF-16 unit below 0x80 is copied; any other becomes '?', so the name café arrives as
    // caf?.
    for (const WCHAR* p = text; *p != 0; ++p) out.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    return out;
}

HRESULT LoadOrUnload(ControlOp op, std::string_view name) {
    if (name.empty()) return Fail(E_INVALIDARG);
    // Only root may load or unload; other users fail here without contacting the host.
    if (geteuid() != 0) return Fail(HRESULT_FROM_WIN32(ERROR_PRIVILEGE_NOT_HELD));
    ControlRequest request{op, std::string(name)};
    // The request is encoded and parsed back; a name the protocol cannot carry fails as not found
    // before any host is started.
    if (!ParseRequest(EncodeRequest(request))) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // Only a load may start the host; an unload never starts one.
    auto answer = Ask(request, op == ControlOp::Load);
    if (!answer) {
        // Unloading with no host running: nothing is loaded.
        return Fail(op == ControlOp::Unload ? FLT_E_FILTER_NOT_FOUND : HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    }
    // A successful answer is returned as given; a failed one also sets the thread's last error.
    return Succeeded(answer->result) ? answer->result : Fail(answer->result);
}

DWORD Win32Of(HRESULT hr) {
    if (Succeeded(hr)) return 0;
    // Facility-Win32 HRESULTs give back their code: 0x80070005 becomes 5.
    if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u) return static_cast<DWORD>(hr) & 0xFFFF;
    // A filter that is not loaded reads as a service not active; any other failure maps to the
    // generic service error.
    if (hr == FLT_E_FILTER_NOT_FOUND) return kScErrorServiceNotActive;
    return kScErrorExceptionInService;
}

}  // namespace
}  // namespace flt

HRESULT FilterLoad(std::string_view filterName) { return flt::LoadOrUnload(flt::ControlOp::Load, filterName); }
HRESULT FilterLoad(LPCWSTR filterName) { return FilterLoad(flt::Narrow(filterName)); }
HRESULT FilterUnload(std::string_view filterName) { return flt::LoadOrUnload(flt::ControlOp::Unload, filterName); }
HRESULT FilterUnload(LPCWSTR filterName) { return FilterUnload(flt::Narrow(filterName)); }

HRESULT FilterListVolumes(std::vector<AttachedVolume>& volumes) {
    volumes.clear();
    // A listing never starts a host.
    auto answer = flt::Ask({flt::ControlOp::Volumes, {}}, false);
    if (!answer) return S_OK;  // no host: nothing attached
    if (!Succeeded(answer->result)) return answer->result;
    std::string_view text = answer->text;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        // Lines without two tabs, or with an empty first field, are skipped.
        if (tab2 == std::string_view::npos || tab1 < 1) continue;
        // A line C<tab>abc<tab>def gives 'C', "abc" and "def"; only the first character of the
        // first field is kept.
        volumes.push_back({line[0], std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)), std::string(line.substr(tab2 + 1))});
    }
    return S_OK;
}

HRESULT FilterListPorts(std::vector<PortClient>& clients) {
    clients.clear();
    auto answer = flt::Ask({flt::ControlOp::Ports, {}}, false);
    if (!answer) return S_OK;  // no host: no ports
    if (!Succeeded(answer->result)) return answer->result;
    std::istringstream lines(answer->text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        PortClient client;
        // A name up to the first tab, then four whitespace-separated numbers; a line that does not
        // parse is skipped.
        if (std::getline(fields, client.portName, '\t') && fields >> client.pid >> client.messagesAnswered >>
                                                                   client.roundTripP50Us >> client.roundTripP99Us) {
            clients.push_back(std::move(client));
        }
    }
    return S_OK;
}

void RegisterFilterDriverControl() {
    DriverControl control;
    control.start = [](const std::string& name, const ServiceConfig&) -> uint32_t {
        HRESULT hr = FilterLoad(name);
        // A filter already loaded reports the error for an already running service.
        if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) return kScErrorServiceAlreadyRunning;
        return flt::Win32Of(hr);
    };
    control.query = [](const std::string& name) -> std::optional<ServiceStatusProcess> {
        auto answer = flt::Ask({flt::ControlOp::Query, name}, false);
        // No host, a failed query or an empty answer all mean the filter is not running.
        if (!answer || !Succeeded(answer->result) || answer->text.empty()) return std::nullopt;
        ServiceStatusProcess status;
        status.serviceType = kServiceFileSystemDriver;
        status.currentState = kServiceRunning;
        status.controlsAccepted = kServiceAcceptStop;
        // The answer's text is read as a decimal process id; text that does not start with digits
        // gives 0.
        status.processId = static_cast<uint32_t>(std::strtoul(answer->text.c_str(), nullptr, 10));
        return status;
    };
    // Captures its own copy of query, so it stays usable after control is moved into the
    // registration.
    control.control = [query = control.query](const std::string& name, uint32_t code,
                                              ServiceStatusProcess& status) -> uint32_t {
        // The current status is filled in first, so an interrogate returns it unchanged.
        auto current = query(name);
        if (!current) return kScErrorServiceNotActive;
        status = *current;
        if (code == kServiceControlInterrogate) return 0;
        if (code != kServiceControlStop) return kScErrorInvalidServiceControl;
        uint32_t error = flt::Win32Of(FilterUnload(name));
        // Only a successful unload marks the service stopped; on failure status keeps the running
        // state.
        if (error == 0) {
            status.currentState = kServiceStopped;
            status.processId = 0;
        }
        return error;
    };
    RegisterDriverControl(std::move(control));
}

}  // namespace win
