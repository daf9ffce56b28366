/*
 * Starts child processes for tests in two ways. SpawnToFile launches a program with posix_spawnp
 * and sends its standard output and error to one appended file; the caller then polls it with
 * WaitExit or ends it with KillChild, and both set the caller's pid to 0 once the child is
 * collected. RunProcess forks, can drop to another uid, execs a path, and reads the child's output
 * and error through two pipes until both close before it waits for the exit status. BecomeNobody
 * and IsRoot serve tests that switch users.
 */
#include "testing/process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <stdexcept>

// SpawnToFile copies every entry of environ after the caller's entries.
extern char** environ;

namespace nvtest {

pid_t SpawnToFile(const std::vector<std::string>& argv, const std::string& output, std::vector<std::string> env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in order in the child: first the file opens as descriptor 1, created
    // with mode 0644 and appended to, then descriptor 2 is made a copy of it, so both streams
    // share one file position.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawnp takes non-const char pointers, so the strings are copied, and data() of the
    // copies stays valid until the call returns.
    std::vector<std::string> argStore = argv;
    std::vector<char*> args;
    for (auto& a : argStore) args.push_back(a.data());
    args.push_back(nullptr);
    // env arrives by value so the inherited environment can be appended to it; when a name appears
    // twice, the caller's entry comes first in envp.
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks args[0] up in PATH when it has no slash; any nonzero error result becomes
    // -1.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Checks with WNOHANG every 10 ms until the deadline; a pid of 0 or less skips the loop, and with
// ms of zero or less the body never runs, so the result is -1 and pid is unchanged.
int WaitExit(pid_t& pid, int ms) {
    using Clock = std::chrono::steady_clock;
    for (auto end = Clock::now() + std::chrono::milliseconds(ms); pid > 0 && Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            // The same encoding as RunProcess: for example, a child ended by signal 9 gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return -1;
}

void KillChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    // The blocking waitpid collects the killed child, so it does not linger as a zombie; zeroing
    // pid makes repeated calls do nothing.
    waitpid(pid, nullptr, 0);
    pid = 0;
}

bool IsRoot() { return geteuid() == 0; }

ProcessResult RunProcess(const std::vector<std::string>& argv, std::optional<uid_t> uid) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC closes the pipe ends in the child at exec; the copies that dup2 makes on 1 and 2
    // do not carry the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    // The argument array is built before fork, so the child only calls dup2, the id switches and
    // exec.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (uid) {
            gid_t gid = static_cast<gid_t>(*uid);
            // The order matters: setgroups and setresgid need root, which setresuid takes away, so
            // the uid changes last; 126 marks a failed drop and 127 a failed exec.
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(*uid, *uid, *uid) != 0) {
                _exit(126);
            }
        }
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent's write ends must be closed, or read would never see end of file once the child
    // exits.
    close(outPipe[1]);
    close(errPipe[1]);
    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    // Counts the pipes not yet at end of file; both streams are drained together, so a child that
    // fills one pipe never blocks while the other is read.
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else {
                // A read of 0 (end of file) or -1 closes that pipe, and a negative fd makes the
                // loop skip it from then on.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Same order as in RunProcess: groups, then gid, then uid; the && stops at the first failure.
bool BecomeNobody() {
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
}

}  // namespace nvtest
