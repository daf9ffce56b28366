// The host's control connections, served side by side from the host's one poll loop: each
// connection has a short time to send its one request, so a client that connects and says
// nothing holds up no other. Only root's connections are taken (SO_PEERCRED); the socket
// file is root's alone as well.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "platform/fltmgr/wire/control_protocol.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"

namespace win::flt {

class ControlConnections {
public:
    // The answer to a request; nothing to close the connection unanswered (its client then
    // asks again, as when no host listens).
    using Handler = std::function<std::optional<ControlAnswer>(const ControlRequest&, const PeerCredentials&)>;

    // How long a connection may take to send its request; how many may wait at once (the
    // oldest is dropped for a new one beyond that).
    static constexpr std::chrono::milliseconds kRequestTime{10000};
    static constexpr std::size_t kMaxWaiting = 64;

    ControlConnections() = default;
    ~ControlConnections();
    ControlConnections(const ControlConnections&) = delete;
    ControlConnections& operator=(const ControlConnections&) = delete;

    // Takes every connection waiting on the listening socket; refuses (closes) any peer but
    // root's.
    void AcceptWaiting(int listenFd);
    // Adds a POLLIN entry per open connection, after the entries already in fds.
    void AddPollFds(std::vector<pollfd>& fds);
    // poll's time-out until the nearest connection's deadline; -1 without connections.
    int PollTimeout() const;
    // Answers every connection whose request has come (fds as filled by AddPollFds and
    // poll, with no connection taken in between), one datagram each, and closes it.
    void ServeReady(const std::vector<pollfd>& fds, const Handler& handle);
    // Closes the connections whose time is up.
    void DropExpired();

private:
    struct Connection {
        int fd;
        PeerCredentials peer;
        std::chrono::steady_clock::time_point deadline;
    };
    std::size_t firstPollIndex_ = 0;  // where AddPollFds put the first connection
    std::vector<Connection> open_;    // in the order of connection (host loop thread only)
};

}  // namespace win::flt
