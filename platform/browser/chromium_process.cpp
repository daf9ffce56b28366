#include "platform/browser/chromium_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace win {
namespace {

std::filesystem::path MakeTemporaryProfile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nv-chromium-XXXXXX";
    if (!mkdtemp(pattern.data())) throw BrowserStartError(std::string("mkdtemp: ") + std::strerror(errno));
    return pattern;
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// In the child after fork: only async-signal-safe calls. Puts the pipe ends on 3 and 4 (by way
// of descriptors above them, so that an end already numbered 3 or 4 is not lost), sends
// stderr to the log file, and runs Chromium in its own group.
[[noreturn]] void RunChild(int commands, int messages, int logFd, char* const* argv) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int highCommands = fcntl(commands, F_DUPFD, 10);
    const int highMessages = fcntl(messages, F_DUPFD, 10);
    if (highCommands < 0 || highMessages < 0) _exit(126);
    if (dup2(highCommands, 3) < 0 || dup2(highMessages, 4) < 0) _exit(126);
    if (logFd >= 0) {
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
    }
    const int nullFd = open("/dev/null", O_RDONLY);
    if (nullFd >= 0) dup2(nullFd, STDIN_FILENO);
    // Nothing but 0 to 4 goes to Chromium.
    for (int fd = 5; fd < 1024; ++fd) close(fd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv);
    _exit(127);
}

}  // namespace

bool ChromiumProcess::DisplayAvailable() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

std::vector<std::string> ChromiumProcess::BuildArguments(const ChromiumOptions& options) const {
    std::vector<std::string> args{options.executable.string(),
                                  "--remote-debugging-pipe",
                                  "--user-data-dir=" + profile_.string(),
                                  // A closed network: no first-run pages, no background fetches.
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-default-apps",
                                  "--password-store=basic",
                                  "--use-mock-keychain"};
    if (headless_) {
        args.push_back("--headless");
        args.push_back("--window-size=1280,900");
    }
    // Chromium's sandbox refuses to run as root; any other user keeps it.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    if (!options.hostResolverRules.empty()) args.push_back("--host-resolver-rules=" + options.hostResolverRules);
    args.insert(args.end(), options.extraArguments.begin(), options.extraArguments.end());
    args.push_back(options.startUrl);
    return args;
}

ChromiumProcess::ChromiumProcess(const ChromiumOptions& options)
    : headless_(options.headless.value_or(!DisplayAvailable())) {
    if (access(options.executable.c_str(), X_OK) != 0) {
        throw BrowserStartError("Chromium is not installed: " + options.executable.string() +
                                " cannot be run (install the package chromium)");
    }
    if (options.profile.empty()) {
        profile_ = MakeTemporaryProfile();
        temporaryProfile_ = true;
    } else {
        profile_ = options.profile;
        std::error_code ec;
        std::filesystem::create_directories(profile_, ec);
        if (ec) throw BrowserStartError("cannot create the profile folder " + profile_.string() + ": " + ec.message());
    }
    arguments_ = BuildArguments(options);

    // Socket pairs rather than pipes: writing to a vanished browser then fails with an error
    // (MSG_NOSIGNAL) instead of raising SIGPIPE in the host.
    int commands[2], messages[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) {
        throw BrowserStartError(std::string("socketpair: ") + std::strerror(errno));
    }
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, messages) != 0) {
        close(commands[0]);
        close(commands[1]);
        throw BrowserStartError(std::string("socketpair: ") + std::strerror(errno));
    }
    UniqueFd childCommands(commands[1]), childMessages(messages[1]);
    toBrowser_ = UniqueFd(commands[0]);
    fromBrowser_ = UniqueFd(messages[0]);
    UniqueFd log(open((profile_ / "chromium.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));

    std::vector<char*> argv;
    for (auto& arg : arguments_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw BrowserStartError(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) RunChild(childCommands.Get(), childMessages.Get(), log.Get(), argv.data());
    // Also from here, so that a kill of the group never races the child's own setpgid.
    setpgid(pid_, pid_);
}

ChromiumProcess::~ChromiumProcess() {
    Kill();
    if (temporaryProfile_) {
        std::error_code ec;
        std::filesystem::remove_all(profile_, ec);
    }
}

std::optional<std::string> ChromiumProcess::Reap(bool block) {
    std::lock_guard guard(reapLock_);
    if (end_ || pid_ <= 0) return end_;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done == pid_) {
        end_ = DescribeStatus(status);
    } else if (done < 0 && errno == ECHILD) {
        end_ = "collected elsewhere";
    }
    return end_;
}

std::optional<std::string> ChromiumProcess::WaitForEnd(std::chrono::milliseconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (auto done = Reap(false)) return done;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChromiumProcess::Kill() {
    if (pid_ <= 0) return;
    // The group outlives its leader when helpers linger: kill it even after the leader ended.
    kill(-pid_, SIGKILL);
    Reap(true);
}

}  // namespace win
