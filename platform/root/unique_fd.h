// A file descriptor that closes itself, shared by the modules that hold descriptors.
#pragma once

#include <unistd.h>

namespace win {

// Owns one descriptor, with -1 meaning none, and closes it in Reset or the destructor. A move
// leaves the source at -1, and the declared moves suppress the implicit copies, so copying cannot
// duplicate ownership. Release hands the descriptor out unclosed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    int Get() const { return fd_; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool IsOpen() const { return fd_ >= 0; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace win
