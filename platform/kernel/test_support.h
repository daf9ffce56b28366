// Helpers of the kernel-object tests: child processes, a pipe to pace them, timing.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/process_runner.h"

namespace kerneltest {

// Tests that switch users need root; they fail (never skip) without it.
#define NV_REQUIRE_ROOT()                                                                   \
    do {                                                                                    \
        if (geteuid() != 0) {                                                               \
            FAIL() << "this test needs root: it checks access by another user (uid 65534)"; \
        }                                                                                   \
    } while (0)

inline double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

inline void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A one-way channel of single bytes between processes.
class Pipe {
  public:
    Pipe() {
        if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    }
    ~Pipe() {
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    void Send(char c = '!') {
        if (write(fds_[1], &c, 1) != 1) std::perror("pipe write");
    }
    // The next byte, or '\0' when none came within timeoutMs.
    char Receive(int timeoutMs = 10000) {
        pollfd p{fds_[0], POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return '\0';
        char c = '\0';
        return read(fds_[0], &c, 1) == 1 ? c : '\0';
    }
    // How many bytes arrive within timeoutMs (stops early once `upTo` arrived).
    int Count(int timeoutMs, int upTo) {
        int n = 0;
        auto start = std::chrono::steady_clock::now();
        while (n < upTo) {
            int left = timeoutMs - static_cast<int>(MsSince(start));
            if (left <= 0) break;
            if (Receive(left) == '\0') break;
            ++n;
        }
        return n;
    }

  private:
    int fds_[2] = {-1, -1};
};

// Runs body in a forked child; its return value is the child's exit status (an exception
// gives 99). The child leaves with _exit, so the test framework's state is not torn down.
inline pid_t Fork(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        _exit(status);
    }
    return pid;
}

// The child's exit status; -signal when it was killed; -1000 when it did not end within
// timeoutMs (it is killed then).
inline int WaitChild(pid_t pid, int timeoutMs = 20000) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return -WTERMSIG(status);
            return -999;
        }
        if (r < 0) return -998;
        if (MsSince(start) > timeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1000;
        }
        SleepMs(2);
    }
}

inline void KillChild(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

using nvtest::BecomeNobody;

// Waits until path exists (a waiter in another process has opened its object).
inline bool WaitForFile(const std::filesystem::path& path, int timeoutMs = 10000) {
    auto start = std::chrono::steady_clock::now();
    std::error_code ec;
    while (!std::filesystem::exists(path, ec)) {
        if (MsSince(start) > timeoutMs) return false;
        SleepMs(2);
    }
    return true;
}

// Starts a program with arguments (argv[0] = path) and returns its pid.
inline pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

inline int RunProgram(const std::vector<std::string>& argv, int timeoutMs = 20000) {
    return WaitChild(Spawn(argv), timeoutMs);
}

}  // namespace kerneltest
