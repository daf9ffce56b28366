/*
 * Lays out the filter manager's run folders and wraps the Unix socket calls both sides use.
 * ListenUnix and ConnectUnix open the folder as a descriptor and address the socket through
 * /proc/self/fd, so only that short form has to fit sun_path. SendDatagram and ReceiveDatagram
 * move one SOCK_SEQPACKET datagram, optionally with one descriptor, and PollTimeout turns a
 * Deadline into poll's milliseconds.
 */
#include "platform/fltmgr/wire/fltmgr_sockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/root/machine_root.h"

namespace win::flt {
namespace fs = std::filesystem;

fs::path FltmgrDir() { return RunDir() / "fltmgr"; }
fs::path PortsDir() { return FltmgrDir() / "ports"; }
fs::path ControlSocketPath() { return FltmgrDir() / "control"; }

std::string PortFileName(std::string_view portName) {
    std::string out;
    for (char raw : portName) {
        auto c = static_cast<unsigned char>(raw);
        // Only ASCII upper case is folded; bytes above 0x7F are escaped, not changed.
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        // A '.' is kept only after some output, so '.' or '..' never appear as names: '..' becomes
        // '%2e.'. '%' itself is escaped as '%25', so an escaped name cannot match a plain one.
        bool safe = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                    (c == '.' && !out.empty());
        if (safe) {
            out.push_back(static_cast<char>(c));
        } else {
            // Four bytes hold '%', two hex digits and the NUL; an unsigned char never needs more.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", c);
            out += escaped;
        }
    }
    return out;
}

namespace {

// "/proc/self/fd/N/name" for the folder's descriptor, short enough for sun_path.
bool AddressIn(int dirFd, const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // For dirFd 5 and name "control" the address is "/proc/self/fd/5/control".
    int n = std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", dirFd, name.c_str());
    // snprintf returns the untruncated length, so a result reaching the buffer size means the path
    // was cut.
    if (n < 0 || static_cast<size_t>(n) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// A SOCK_SEQPACKET socket at `name` below dir, made ready by ready(dirFd, fd, address) (a
// bind or a connect); -1 with errno when any step fails.
template <class Ready>
int SocketIn(const fs::path& dir, const std::string& name, Ready ready) {
    // O_PATH is enough: the folder serves only as the base of the /proc path and of unlinkat and
    // fchmodat.
    int dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    sockaddr_un address{};
    int fd = -1;
    if (AddressIn(dirFd, name, address)) {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd >= 0 && !ready(dirFd, fd, address)) {
            // close may overwrite errno, so the failure of ready is kept for the caller.
            int saved = errno;
            close(fd);
            fd = -1;
            errno = saved;
        }
    }
    // The folder descriptor is needed only while binding or connecting; the socket outlives it.
    int saved = errno;
    close(dirFd);
    errno = saved;
    return fd;
}

}  // namespace

int ListenUnix(const fs::path& dir, const std::string& name, mode_t mode) {
    return SocketIn(dir, name, [&](int dirFd, int fd, const sockaddr_un& address) {
        // The result is ignored: with no file there, bind proceeds anyway.
        unlinkat(dirFd, name.c_str(), 0);  // a socket file left by an earlier listener
        // bind creates the socket file with a mode shaped by the umask, so fchmodat sets the
        // wanted mode afterwards; if any step fails, SocketIn closes fd.
        return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               fchmodat(dirFd, name.c_str(), mode, 0) == 0 && listen(fd, 64) == 0;
    });
}

int ConnectUnix(const fs::path& dir, const std::string& name) {
    return SocketIn(dir, name, [](int, int fd, const sockaddr_un& address) {
        return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    });
}

std::optional<PeerCredentials> PeerOf(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    // SO_PEERCRED reports the credentials of the peer process as they were when the connection was
    // made.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

int PollTimeout(const Deadline& deadline) {
    if (!deadline) return -1;
    // Rounded up so a wait never wakes before the deadline: 1.2 ms left gives 2. A passed deadline
    // gives a negative count, clamped to 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

bool SendDatagram(int fd, std::span<const uint8_t> header, std::span<const uint8_t> payload, int pass) {
    // iovec takes non-const pointers; sendmsg only reads through them.
    iovec parts[2] = {{const_cast<uint8_t*>(header.data()), header.size()},
                      {const_cast<uint8_t*>(payload.data()), payload.size()}};
    msghdr message{};
    message.msg_iov = parts;
    // An empty payload is left out of the vector rather than sent as a zero-length part.
    message.msg_iovlen = payload.empty() ? 1 : 2;
    // alignas keeps the buffer fit for cmsghdr; it has room for exactly one descriptor.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pass >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* item = CMSG_FIRSTHDR(&message);
        item->cmsg_level = SOL_SOCKET;
        item->cmsg_type = SCM_RIGHTS;
        item->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(item), &pass, sizeof(int));
    }
    while (true) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        // True only when every byte of header and payload was accepted.
        if (sent >= 0) return static_cast<size_t>(sent) == header.size() + payload.size();
        if (errno != EINTR) return false;
    }
}

ssize_t ReceiveDatagram(int fd, std::span<uint8_t> buffer, int* passed, bool wait) {
    if (passed != nullptr) *passed = -1;
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for four descriptors; a datagram carrying more sets MSG_CTRUNC and is refused below.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    while (true) {
        // Reset on each pass because recvmsg rewrites msg_controllen.
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
        if (got < 0 && errno == EINTR) continue;
        // Descriptors that came along are taken (the first one, if wanted) or closed, so a
        // peer cannot fill this process's descriptor table.
        int first = -1;
        for (cmsghdr* item = got >= 0 ? CMSG_FIRSTHDR(&message) : nullptr; item != nullptr;
             item = CMSG_NXTHDR(&message, item)) {
            if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
            // cmsg_len includes the header, so subtracting CMSG_LEN(0) leaves the descriptor
            // bytes: 16 bytes give 4 descriptors.
            size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(item) + i * sizeof(int), sizeof(int));
                if (first < 0 && passed != nullptr) {
                    first = received;
                } else {
                    close(received);
                }
            }
        }
        if (got < 0) return -1;
        // A datagram longer than buffer was cut by the kernel and its rest is lost, so the call
        // fails with EMSGSIZE and closes the descriptor it kept.
        if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
            if (first >= 0) close(first);
            errno = EMSGSIZE;
            return -1;
        }
        if (passed != nullptr) *passed = first;
        return got;
    }
}

}  // namespace win::flt
