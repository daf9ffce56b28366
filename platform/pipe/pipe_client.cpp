/*
 * Connects a client to a named pipe server. The Windows-style name becomes a socket path in the
 * pipe directory. Each pass makes a fresh non-blocking SOCK_SEQPACKET socket with SO_PASSCRED set
 * and tries to connect. A failure that may clear by itself is retried every few milliseconds until
 * the deadline. On success the server's pid, uid and gid from SO_PEERCRED go into the
 * PipeConnection.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/pipe/named_pipe.h"
#include "platform/pipe/pipe_internal.h"

namespace win {

using pipe_detail::Deadline;
using pipe_detail::FromErrno;

PipeError ConnectPipe(std::string_view fullName, int timeoutMs, PipeConnection* connection) {
    auto name = LocalPipeName(fullName);
    if (!name) return PipeError::InvalidName;
    sockaddr_un address;
    if (!pipe_detail::MakeAddress(PipeDir() / *name, &address)) return PipeError::InvalidName;

    Deadline deadline(timeoutMs);
    for (;;) {
        // A new socket each pass, because the one whose connect failed is closed below.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return FromErrno(errno);
        int one = 1;
        // Set before connecting, so that every datagram read on this socket carries credentials,
        // and Read can tell an empty message from the end of the stream.
        if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof(one)) != 0) {
            int err = errno;
            close(fd);
            return FromErrno(err);
        }
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            ucred cred{};
            socklen_t len = sizeof(cred);
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
                int err = errno;
                close(fd);
                return FromErrno(err);
            }
            *connection = PipeConnection(fd, PipePeer{cred.pid, cred.uid, cred.gid});
            return PipeError::Success;
        }
        int err = errno;
        close(fd);
        // No server yet (no socket, or a dead server's socket), or its backlog is full:
        // those are worth waiting for; anything else is not.
        bool waitable = err == ENOENT || err == ECONNREFUSED || err == EAGAIN;
        if (!waitable || deadline.Passed()) return FromErrno(err);
        int left = deadline.RemainingMs();
        // Sleep at most 10 ms per pass, or just what is left. With 4 ms left the step is 4. An
        // endless time-out (-1) gives 10.
        int step = (left < 0 || left > 10) ? 10 : left;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
}

}  // namespace win
