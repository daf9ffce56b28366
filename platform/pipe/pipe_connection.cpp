#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/pipe/named_pipe.h"
#include "platform/pipe/pipe_internal.h"

namespace win {

using pipe_detail::Deadline;
using pipe_detail::FromErrno;

namespace {

// Waits until fd is ready for events; Success, SemTimeout, or the error of poll.
PipeError WaitReady(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd pfd{fd, events, 0};
        int n = poll(&pfd, 1, deadline.RemainingMs());
        if (n > 0) return PipeError::Success;  // ready, or an error/hang-up the call will report
        if (n == 0) return PipeError::SemTimeout;
        if (errno != EINTR) return FromErrno(errno);
    }
}

// Every socket of ours has SO_PASSCRED set, so every datagram, even an empty one, comes with
// SCM_CREDENTIALS; the end of the stream comes with none. That tells an empty message from
// the peer's close, which both read as 0 bytes.
bool HasCredentials(const msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg), c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) return true;
    }
    return false;
}

// recvmsg of the next datagram into [buffer, size). Returns the datagram's full length (with
// MSG_TRUNC), -1 for the end of the stream, or -2 with errno set.
ssize_t ReceiveOne(int fd, void* buffer, std::size_t size, int flags) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    for (;;) {
        iovec iov{buffer, size};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(fd, &msg, flags | MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            // ECONNRESET: the peer closed with our messages unread. It is reported once,
            // ahead of what the peer had sent before; those messages are still to be read.
            if (errno == EINTR || errno == ECONNRESET) continue;
            return -2;
        }
        if (n == 0 && !HasCredentials(msg)) return -1;
        return n;
    }
}

}  // namespace

PipeConnection::~PipeConnection() { Close(); }

PipeConnection::PipeConnection(PipeConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      peer_(other.peer_),
      disconnected_(other.disconnected_.exchange(false)),
      pending_(std::move(other.pending_)),
      pendingPos_(std::exchange(other.pendingPos_, 0)) {}

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        peer_ = other.peer_;
        disconnected_ = other.disconnected_.exchange(false);
        pending_ = std::move(other.pending_);
        pendingPos_ = std::exchange(other.pendingPos_, 0);
    }
    return *this;
}

PipeError PipeConnection::ReadPending(void* buffer, std::size_t size, std::size_t* bytesRead) {
    std::size_t left = pending_.size() - pendingPos_;
    std::size_t n = left < size ? left : size;
    if (n > 0) std::memcpy(buffer, pending_.data() + pendingPos_, n);
    pendingPos_ += n;
    *bytesRead = n;
    if (pendingPos_ < pending_.size()) return PipeError::MoreData;
    pending_.clear();
    pendingPos_ = 0;
    return PipeError::Success;
}

PipeError PipeConnection::Read(void* buffer, std::size_t size, std::size_t* bytesRead, int timeoutMs) {
    *bytesRead = 0;
    if (fd_ < 0) return PipeError::InvalidHandle;
    if (disconnected_) return PipeError::PipeNotConnected;
    if (!pending_.empty()) return ReadPending(buffer, size, bytesRead);

    Deadline deadline(timeoutMs);
    for (;;) {
        PipeError waited = WaitReady(fd_, POLLIN, deadline);
        if (disconnected_) return PipeError::PipeNotConnected;
        if (waited != PipeError::Success) return waited;

        // Learn the length of the next message without taking it.
        ssize_t length = ReceiveOne(fd_, nullptr, 0, MSG_PEEK);
        if (length == -1) return PipeError::BrokenPipe;
        if (length == -2) {
            if (errno == EAGAIN) continue;  // woken without a message; wait again
            return FromErrno(errno);
        }
        if (static_cast<std::size_t>(length) <= size) {
            ssize_t n = ReceiveOne(fd_, buffer, size, 0);
            if (n < 0) return n == -1 ? PipeError::BrokenPipe : FromErrno(errno);
            *bytesRead = static_cast<std::size_t>(n);
            return PipeError::Success;
        }
        // Longer than the buffer: keep the whole message and hand it out piece by piece.
        pending_.resize(static_cast<std::size_t>(length));
        ssize_t n = ReceiveOne(fd_, pending_.data(), pending_.size(), 0);
        if (n < 0) {
            pending_.clear();
            return n == -1 ? PipeError::BrokenPipe : FromErrno(errno);
        }
        pending_.resize(static_cast<std::size_t>(n));
        pendingPos_ = 0;
        return ReadPending(buffer, size, bytesRead);
    }
}

PipeError PipeConnection::Write(const void* data, std::size_t size, int timeoutMs) {
    if (fd_ < 0) return PipeError::InvalidHandle;
    if (size > kPipeMessageMax) return PipeError::InvalidParameter;
    static const char kNothing = 0;
    if (data == nullptr) data = &kNothing;  // an empty message still needs a valid address

    Deadline deadline(timeoutMs);
    for (;;) {
        if (disconnected_) return PipeError::PipeNotConnected;
        // MSG_NOSIGNAL: a vanished peer is an error to report, never SIGPIPE.
        ssize_t n = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return PipeError::Success;  // a datagram goes whole or not at all
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            if (disconnected_) return PipeError::PipeNotConnected;
            return FromErrno(errno);
        }
        PipeError waited = WaitReady(fd_, POLLOUT, deadline);
        if (waited != PipeError::Success) return waited;
    }
}

void PipeConnection::Disconnect() {
    if (fd_ < 0) return;
    disconnected_ = true;
    // Wakes every poll on this socket and tells the peer that we are gone.
    shutdown(fd_, SHUT_RDWR);
}

void PipeConnection::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    disconnected_ = false;
    pending_.clear();
    pendingPos_ = 0;
}

}  // namespace win
