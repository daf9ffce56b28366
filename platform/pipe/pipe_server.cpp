#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/pipe/named_pipe.h"
#include "platform/pipe/pipe_internal.h"
#include "platform/root/machine_root.h"

namespace win {

using pipe_detail::Deadline;
using pipe_detail::FromErrno;

namespace {

// A directory that every local user may create entries in but not remove others' from
// (mode 1777, as /tmp). Refuses a symbolic link or anything else in its place. Root makes
// it (and run/) its own, repairing or setting aside what another user made there first.
bool MakeSharedDir(const std::filesystem::path& dir) {
    if (geteuid() == 0) return EnsureRootFolder(RunDir(), 0755) && EnsureRootFolder(dir, 01777);
    if (!MakeDirs(dir.parent_path(), 0755)) return false;
    if (mkdir(dir.c_str(), 01777) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // mkdir applied the umask; whoever owns the folder puts the mode right.
    if ((st.st_mode & 07777) != 01777 && st.st_uid == geteuid()) chmod(dir.c_str(), 01777);
    return true;
}

// A lock file root may trust: its own, and no other user may open it (a user who could
// open it could flock it and keep root's server from its name).
bool IsRootsLockFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 077) == 0;
}

// Moves an entry root does not trust out of the way (another user's file, link or folder
// in the sticky folder: root may rename it) and removes it when it is not a folder.
bool SetAsideLockFile(const std::filesystem::path& path) {
    std::filesystem::path aside = path;
    aside += ".untrusted." + std::to_string(getpid());
    std::fprintf(stderr, "pipe: %s is not root's own lock file; set aside\n", path.c_str());
    if (rename(path.c_str(), aside.c_str()) != 0) return errno == ENOENT;
    struct stat st{};
    if (lstat(aside.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(aside.c_str());
    return true;
}

// The lock file of a pipe name, opened for flock. Opened without O_CREAT when it exists,
// because fs.protected_regular refuses O_CREAT on another user's file in a sticky folder,
// and with O_NONBLOCK, so that a FIFO put in its place cannot hold us. Root, whose servers
// (the service's) must not be kept from their names by another user, makes its lock files
// 0600 and sets aside any other entry under the name; any other user refuses what is not
// a regular file, and makes its own 0644.
int OpenLockFile(const std::filesystem::path& path) {
    const bool root = geteuid() == 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            struct stat st{};
            if (fstat(fd, &st) == 0 && (root ? IsRootsLockFile(st) : S_ISREG(st.st_mode))) return fd;
            close(fd);
            if (!root) {
                errno = EACCES;
                return -1;
            }
        } else if (errno != ENOENT && !(root && errno == ELOOP)) {
            return -1;
        }
        if (fd >= 0 || errno == ELOOP) {
            if (!SetAsideLockFile(path)) return -1;
        }
        const mode_t mode = root ? 0600 : 0644;
        fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

PipeServer::PipeServer() : cancelFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PipeServer::~PipeServer() {
    Close();
    if (cancelFd_ >= 0) close(cancelFd_);
}

PipeError PipeServer::Listen(std::string_view fullName) {
    Close();
    auto name = LocalPipeName(fullName);
    if (!name) return PipeError::InvalidName;
    std::filesystem::path path = PipeDir() / *name;
    sockaddr_un address;
    if (!pipe_detail::MakeAddress(path, &address)) return PipeError::InvalidName;

    // Locks live apart from the sockets so that no pipe name can collide with them.
    std::filesystem::path lockDir = RunDir() / "pipe-locks";
    if (!MakeSharedDir(PipeDir()) || !MakeSharedDir(lockDir)) return FromErrno(errno);

    // A server holds its name's lock for as long as it listens. Whoever gets the lock knows
    // that a socket left under the name belongs to a server that has died (or, for root, to
    // another user's server squatting on the name: it is cut off from new clients).
    int lockFd = OpenLockFile(lockDir / *name);
    if (lockFd < 0) return FromErrno(errno);
    while (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        close(lockFd);
        return err == EWOULDBLOCK ? PipeError::AlreadyExists : FromErrno(err);
    }

    auto fail = [&](int err) {
        close(lockFd);
        return FromErrno(err);
    };
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(EACCES);
        if (unlink(path.c_str()) != 0) return fail(errno);  // sticky folder: only the owner's
    }

    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(errno);
    int one = 1;
    // Inherited by the accepted sockets: it tells an empty message from the end of the stream.
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof(one)) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        int err = errno;
        close(fd);
        return fail(err);
    }
    // Every local user may connect. Nobody can connect before listen(), so the moment
    // between bind and chmod exposes nothing.
    if (chmod(path.c_str(), 0666) != 0 || lstat(path.c_str(), &st) != 0 || listen(fd, SOMAXCONN) != 0) {
        int err = errno;
        close(fd);
        unlink(path.c_str());
        return fail(err);
    }
    listenFd_ = fd;
    lockFd_ = lockFd;
    socketPath_ = path;
    socketDev_ = st.st_dev;
    socketIno_ = st.st_ino;
    return PipeError::Success;
}

PipeError PipeServer::Accept(PipeConnection* client, int timeoutMs) {
    if (listenFd_ < 0) return PipeError::InvalidHandle;
    if (cancelFd_ < 0) return PipeError::GenFailure;  // the eventfd could not be made
    Deadline deadline(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{cancelFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        int n = poll(fds, 2, deadline.RemainingMs());
        if (n < 0) {
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        if (fds[0].revents & POLLIN) return PipeError::OperationAborted;
        if (n == 0) return PipeError::SemTimeout;

        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // The client may have gone again before we took it; wait for the next one.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            return FromErrno(errno);
        }
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            int err = errno;
            close(fd);
            return FromErrno(err);
        }
        *client = PipeConnection(fd, PipePeer{cred.pid, cred.uid, cred.gid});
        return PipeError::Success;
    }
}

void PipeServer::Cancel() {
    if (cancelFd_ < 0) return;
    uint64_t one = 1;
    // The counter only grows; a failed write means it is already signalled.
    [[maybe_unused]] ssize_t n = write(cancelFd_, &one, sizeof(one));
}

void PipeServer::Close() {
    if (listenFd_ >= 0) {
        // Remove the socket only while it is still ours, and before giving up the lock.
        struct stat st{};
        if (lstat(socketPath_.c_str(), &st) == 0 && st.st_dev == socketDev_ && st.st_ino == socketIno_) {
            unlink(socketPath_.c_str());
        }
        close(listenFd_);
        listenFd_ = -1;
    }
    if (lockFd_ >= 0) {
        close(lockFd_);
        lockFd_ = -1;
    }
    socketPath_.clear();
}

}  // namespace win
