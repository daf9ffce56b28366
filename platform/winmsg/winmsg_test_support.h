// Child processes and line pipes for the window-message tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace winmsgtest {

// A pipe that carries lines from children to the test (or back).
class LinePipe {
public:
    LinePipe() {
        if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~LinePipe() {
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    LinePipe(const LinePipe&) = delete;
    LinePipe& operator=(const LinePipe&) = delete;

    void Write(const std::string& line) const {
        std::string text = line + "\n";
        ssize_t n = write(fds_[1], text.data(), text.size());
        (void)n;
    }
    // A start signal for several children: each takes exactly one byte.
    void WriteBytes(size_t count) const {
        std::string bytes(count, '!');
        ssize_t n = write(fds_[1], bytes.data(), bytes.size());
        (void)n;
    }
    bool ReadByte() const {
        char c = 0;
        return read(fds_[0], &c, 1) == 1;
    }
    // The next line; nullopt when none comes within the guard time (the test fails then;
    // the guard only keeps a broken test from hanging).
    std::optional<std::string> Read(int guardMs = 20000) {
        while (true) {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd p{fds_[0], POLLIN, 0};
            int r = poll(&p, 1, guardMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = read(fds_[0], buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int fds_[2];
    std::string buffer_;
};

// A forked child running body; its result is the exit status. Killed when still running
// at destruction.
class Child {
public:
    explicit Child(const std::function<int()>& body) {
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            int code = 99;
            try {
                code = body();
            } catch (...) {
                code = 98;
            }
            _exit(code);
        }
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    // The exit status, 128 + signal when killed.
    int Wait() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        reaped_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace winmsgtest
