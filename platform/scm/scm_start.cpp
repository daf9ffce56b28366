// StartService: the service's image runs detached, as root, in a session of its own, with
// its standard input on /dev/null and its output in run/scm/<key>/output.log. The command
// line is split by the Windows rules and run directly, never through a shell.
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"
#include "platform/scm/scm.h"
#include "platform/scm/scm_internal.h"

namespace win {
namespace {
namespace fs = std::filesystem;

constexpr off_t kMaxOutputLog = 1 << 20;
constexpr auto kConnectPoll = std::chrono::milliseconds(10);

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A service runs with the environment Windows gives services, not its starter's: the
// machine root, session 0, a fixed PATH, and its service name for the dispatcher.
std::vector<std::string> ServiceEnvironment(std::string_view name) {
    std::vector<std::string> env = {
        "NORVANE_ROOT=" + MachineRoot().string(),
        "NORVANE_SESSION=0",
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME=/root",
        "LANG=C.UTF-8",
        std::string(scm::kServiceNameEnv) + "=" + std::string(name),
    };
    // Sanitizer settings pass through so that checked builds check their services too.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
    }
    return env;
}

// The image must be a regular file that only root can change: a service runs as root, so a
// program another user could replace would hand that user the machine.
uint32_t CheckImage(const std::string& program) {
    struct stat st {};
    if (stat(program.c_str(), &st) != 0) return scm::ErrnoToWinError(errno);
    if (!S_ISREG(st.st_mode)) return kScErrorAccessDenied;
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return kScErrorAccessDenied;
    return kErrorSuccess;
}

bool WriteArgs(std::string_view name, const std::vector<std::string>& args) {
    fs::path path = scm::ServiceDir(name) / "args";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::string data;
    for (const auto& a : args) {
        data += a;
        data.push_back('\0');
    }
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return close(fd) == 0 && ok;
}

int OpenOutputLog(std::string_view name) {
    fs::path path = scm::ServiceDir(name) / "output.log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > kMaxOutputLog && ftruncate(fd, 0) != 0) {
        std::perror("scm: truncating the service output log");
    }
    return fd;
}

bool ReadAll(int fd, void* buffer, size_t size) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

struct Launched {
    pid_t pid = 0;
    int goFd = -1;      // one byte here lets the process exec
    int reportFd = -1;  // EOF: exec succeeded; an int: the errno of a failed exec
};

// Forks twice so the service is no child of ours and leads a new session; the grandchild
// waits for the go byte so that its first status record is in place before it runs.
uint32_t Launch(const std::vector<std::string>& args, const std::vector<std::string>& env, int logFd,
                Launched& out) {
    std::vector<std::string> argvStore = args, envStore = env;
    std::vector<char*> argv, envp;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devNull.get() < 0) return scm::ErrnoToWinError(errno);
    int report[2], go[2];
    if (pipe2(report, O_CLOEXEC) != 0) return scm::ErrnoToWinError(errno);
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
        close(report[0]);
        close(report[1]);
        return scm::ErrnoToWinError(errno);
    }
    const char* program = argv[0];
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        for (int fd : {report[0], report[1], go[0], go[1]}) close(fd);
        return scm::ErrnoToWinError(err);
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        close(report[0]);
        close(go[1]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0) {
            int message = grandchild > 0 ? grandchild : -errno;
            ssize_t w = write(report[1], &message, sizeof message);
            (void)w;
            _exit(0);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
        }
        dup2(devNull.get(), 0);
        dup2(logFd >= 0 ? logFd : devNull.get(), 1);
        dup2(logFd >= 0 ? logFd : devNull.get(), 2);
        // Nothing else of the starter's reaches the service.
        syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        umask(022);
        if (chdir("/") != 0) _exit(126);
        char byte = 0;
        ssize_t n;
        while ((n = read(go[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) _exit(126);
        execve(program, argv.data(), envp.data());
        int err = errno;
        ssize_t w = write(report[1], &err, sizeof err);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    close(go[0]);
    int message = 0;
    bool got = ReadAll(report[0], &message, sizeof message);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!got || message <= 0) {
        close(report[0]);
        close(go[1]);
        return scm::ErrnoToWinError(got ? -message : ECHILD);
    }
    out.pid = message;
    out.goFd = go[1];
    out.reportFd = report[0];
    return kErrorSuccess;
}

// Lets the launched process exec; its errno when the exec failed, 0 otherwise.
int Release(Launched& launched) {
    char byte = 1;
    // A socket, not a pipe: a starter whose process was killed meanwhile must not get SIGPIPE.
    ssize_t w = send(launched.goFd, &byte, 1, MSG_NOSIGNAL);
    int err = w == 1 ? 0 : (errno != 0 ? errno : EPIPE);
    close(launched.goFd);
    if (err == 0 && !ReadAll(launched.reportFd, &err, sizeof err)) err = 0;  // EOF: it runs
    close(launched.reportFd);
    return err;
}

scm::StatusRecord StoppedRecord(uint32_t type, uint32_t exitCode) {
    scm::StatusRecord r;
    r.status.serviceType = type;
    r.status.currentState = kServiceStopped;
    r.status.win32ExitCode = exitCode;
    return r;
}

uint32_t StartProcessService(const std::string& name, const ServiceConfig& config,
                             const std::vector<std::string>& startArgs) {
    if (!scm::PrepareServiceDir(name)) return scm::ErrnoToWinError(errno);
    // One start at a time per service: the second starter finds the first one's record.
    Fd guard(open((scm::ServiceDir(name) / "start.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (guard.get() < 0 || flock(guard.get(), LOCK_EX) != 0) return scm::ErrnoToWinError(errno);
    bool running = false;
    scm::EffectiveStatus(name, config.serviceType, &running);
    if (running) return kScErrorServiceAlreadyRunning;
    std::vector<std::string> argv = ServiceImageArgv(config.binaryPathName);
    if (argv.empty()) return kScErrorFileNotFound;
    if (uint32_t error = CheckImage(argv[0])) return error;
    if (!WriteArgs(name, startArgs)) return scm::ErrnoToWinError(errno);
    Fd log(OpenOutputLog(name));
    Launched launched;
    if (uint32_t error = Launch(argv, ServiceEnvironment(name), log.get(), launched)) return error;
    scm::StatusRecord record;
    record.status.serviceType = config.serviceType;
    record.status.currentState = kServiceStartPending;
    record.status.waitHint = 2000;
    record.status.processId = static_cast<uint32_t>(launched.pid);
    auto startTime = scm::LiveStartTime(launched.pid);
    record.startTime = startTime.value_or(0);
    if (!startTime || !scm::WriteStatusRecord(name, record)) {
        uint32_t error = scm::ErrnoToWinError(errno);
        kill(launched.pid, SIGKILL);
        close(launched.goFd);
        close(launched.reportFd);
        return error ? error : kScErrorGenFailure;
    }
    if (int err = Release(launched)) {
        uint32_t error = scm::ErrnoToWinError(err);
        scm::WriteStatusRecord(name, StoppedRecord(config.serviceType, error));
        return error;
    }
    guard.reset();
    // Started: now wait for its dispatcher, as Windows does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scm::kServiceTimeoutMs);
    while (true) {
        auto current = scm::ReadStatusRecord(name);
        if (current && current->status.processId == record.status.processId && current->startTime == record.startTime) {
            if (current->connected || current->status.currentState == kServiceStopped) return kErrorSuccess;
        }
        if (!scm::RecordedProcessAlive(record)) {
            scm::WriteStatusRecord(name, StoppedRecord(config.serviceType, kScErrorProcessAborted));
            return kScErrorProcessAborted;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(launched.pid, SIGKILL);
            scm::WriteStatusRecord(name, StoppedRecord(config.serviceType, kScErrorServiceRequestTimeout));
            return kScErrorServiceRequestTimeout;
        }
        std::this_thread::sleep_for(kConnectPoll);
    }
}

}  // namespace

uint32_t StartService(const ScServiceHandle& service, const std::vector<std::string>& args) {
    if (!service.valid()) return kScErrorInvalidHandle;
    if ((service.access() & kServiceStart) == 0 || geteuid() != 0) return kScErrorAccessDenied;
    try {
        scm::FinishPendingDelete(service.name());
        bool marked = false;
        auto config = scm::ReadServiceConfig(service.name(), &marked);
        if (!config) return kScErrorServiceDoesNotExist;
        if (marked) return kScErrorServiceMarkedForDelete;
        if (config->startType == kServiceDisabled) return kScErrorServiceDisabled;
        if (scm::IsDriverType(config->serviceType)) {
            DriverControl drivers = scm::CurrentDriverControl();
            if (!drivers.start) return kScErrorNotSupported;
            if (drivers.query && drivers.query(service.name())) return kScErrorServiceAlreadyRunning;
            return drivers.start(service.name(), *config);
        }
        if (scm::DatabaseLocked()) return kScErrorServiceDatabaseLocked;
        std::vector<std::string> startArgs = {service.name()};
        startArgs.insert(startArgs.end(), args.begin(), args.end());
        return StartProcessService(service.name(), *config, startArgs);
    } catch (const RegistryError& e) {
        return static_cast<uint32_t>(e.code());
    }
}

}  // namespace win
