/*
 * Keeps the host's waiting control connections in the order they were accepted, each with its
 * peer's credentials and a deadline. The host loop calls AcceptWaiting on the listening socket,
 * AddPollFds before poll, PollTimeout for poll's time-out, then ServeReady with the filled entries
 * and DropExpired. ServeReady finds each connection's entry by position from firstPollIndex_, so
 * no connection may be added between AddPollFds and ServeReady.
 */
#include "platform/fltmgr/host/control_connections.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fltmgr/kernel/flt_core.h"

namespace win::flt {

ControlConnections::~ControlConnections() {
    // Connections still open at destruction are closed unanswered.
    for (const Connection& c : open_) close(c.fd);
}

void ControlConnections::AcceptWaiting(int listenFd) {
    for (;;) {
        // Accepted sockets are nonblocking, so a receive on one that is not ready fails with
        // EAGAIN and never stalls the loop.
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The loop ends only when accept fails with another error; EAGAIN means nothing more
            // waits and is not logged, while interrupted or aborted accepts are retried.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN) Log("control socket: accept failed: %s", std::strerror(errno));
            return;
        }
        auto peer = PeerOf(fd);
        // A connection whose credentials cannot be read is refused like a non-root one and logged
        // with uid -1.
        if (!peer || peer->uid != 0) {
            Log("control socket: refused a connection of uid %d", peer ? static_cast<int>(peer->uid) : -1);
            close(fd);
            continue;
        }
        // With kMaxWaiting 64 and 64 waiting, the 65th evicts open_.front(), which is the oldest
        // because open_ is in connection order.
        if (open_.size() >= kMaxWaiting) {
            Log("control socket: %zu connections wait; dropping the oldest", open_.size());
            close(open_.front().fd);
            open_.erase(open_.begin());
        }
        open_.push_back({fd, *peer, std::chrono::steady_clock::now() + kRequestTime});
    }
}

void ControlConnections::AddPollFds(std::vector<pollfd>& fds) {
    // Recording the start lets ServeReady find connection i at fds[firstPollIndex_ + i].
    firstPollIndex_ = fds.size();
    for (const Connection& c : open_) fds.push_back({c.fd, POLLIN, 0});
}

int ControlConnections::PollTimeout() const {
    // -1 makes poll wait with no time-out.
    if (open_.empty()) return -1;
    Deadline nearest = open_.front().deadline;
    for (const Connection& c : open_) nearest = std::min(*nearest, c.deadline);
    return win::flt::PollTimeout(nearest);
}

void ControlConnections::ServeReady(const std::vector<pollfd>& fds, const Handler& handle) {
    std::vector<uint8_t> buffer(4 + kMaxControlArgument + 1);
    std::vector<Connection> still;
    for (std::size_t i = 0; i < open_.size(); ++i) {
        const Connection& c = open_[i];
        const std::size_t at = firstPollIndex_ + i;
        // Entries beyond fds' end or with no events keep their connection for the next round.
        if (at >= fds.size() || fds[at].revents == 0) {
            still.push_back(c);
            continue;
        }
        ssize_t n = ReceiveDatagram(c.fd, buffer, nullptr, false);
        // A readiness with nothing to read leaves the connection waiting.
        if (n < 0 && errno == EAGAIN) {
            still.push_back(c);
            continue;
        }
        // A request that does not parse, or a receive error other than EAGAIN (n < 0), is answered
        // E_INVALIDARG; n == 0 gets no answer.
        auto request = n > 0 ? ParseRequest(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)))
                             : std::nullopt;
        if (n != 0) {  // 0: the client went without asking
            std::optional<ControlAnswer> answer = request ? handle(*request, c.peer) : ControlAnswer{E_INVALIDARG, {}};
            // The answer fits the fresh socket's send buffer; a full one drops it, never waits.
            if (answer && !SendDatagram(c.fd, EncodeAnswer(*answer), {})) {
                Log("control socket: cannot answer pid %d: %s", static_cast<int>(c.peer.pid), std::strerror(errno));
            }
        }
        // Every connection that had events is closed after at most one answer; only those pushed
        // to `still` remain.
        close(c.fd);
    }
    open_ = std::move(still);
}

void ControlConnections::DropExpired() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(open_, [&](const Connection& c) {
        // A deadline equal to now counts as expired.
        if (c.deadline > now) return false;
        Log("control socket: pid %d sent no request in time", static_cast<int>(c.peer.pid));
        close(c.fd);
        return true;
    });
}

}  // namespace win::flt
