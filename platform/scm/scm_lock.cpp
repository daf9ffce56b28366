// The database lock: an open-file-description write lock on run/scm/dblock. The kernel drops
// it when its holder closes the file or dies, so a lock never outlives its holder. The file
// names the holder and the time it was taken, for QueryServiceLockStatus.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/process/process.h"
#include "platform/scm/scm.h"
#include "platform/scm/scm_internal.h"

namespace win {
namespace {

// Callers check ScmDirTrusted or call PrepareScmDir before using this path.
std::string LockFilePath() { return (scm::ScmDir() / "dblock").string(); }

// l_len 0 means the lock reaches to the end of the file whatever its size, so the whole file is
// covered.
struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

}  // namespace

namespace scm {

// True when some open file description holds the database lock.
bool DatabaseLocked(ServiceLockStatus* status) {
    // The status is reset first, so every early return reports the database as unlocked with no
    // owner.
    if (status != nullptr) *status = ServiceLockStatus();
    // An untrusted run/scm reports the database as unlocked instead of trusting a file that anyone
    // might have placed there.
    if (!ScmDirTrusted()) return false;
    int fd = open(LockFilePath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct flock probe = WholeFile(F_WRLCK);
    // This fd is its own open file description, so a write lock held by any other description
    // conflicts and shows up here, even one held in this same process. If nothing conflicts, the
    // kernel sets l_type to F_UNLCK.
    bool locked = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    if (locked && status != nullptr) {
        status->isLocked = true;
        char buffer[1024];
        // At most 1023 bytes are read. A failed read leaves the text empty, so the result is
        // isLocked with no owner.
        ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
        std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        // "<seconds since the epoch>\n<owner>\n"
        size_t newline = text.find('\n');
        if (newline != std::string::npos) {
            long long since = std::atoll(text.substr(0, newline).c_str());
            long long now = static_cast<long long>(std::time(nullptr));
            // A start time in the future reports 0 rather than wrapping the unsigned duration.
            status->lockDuration = now > since ? static_cast<uint32_t>(now - since) : 0;
            std::string owner = text.substr(newline + 1);
            if (!owner.empty() && owner.back() == '\n') owner.pop_back();
            status->lockOwner = owner;
        }
    }
    close(fd);
    return locked;
}

}  // namespace scm

ScLock::~ScLock() {
    if (fd_ >= 0) close(fd_);
}

// The source is left at -1, so exactly one object closes the descriptor.
ScLock::ScLock(ScLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ScLock& ScLock::operator=(ScLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

uint32_t LockServiceDatabase(const ScManagerHandle& manager, ScLock& lock) {
    if (!manager.valid()) return kScErrorInvalidHandle;
    // Taking the lock needs both the handle's lock right and a root caller.
    if ((manager.access() & kScManagerLock) == 0 || geteuid() != 0) return kScErrorAccessDenied;
    // A lock object already in use must be released first; reusing it would drop its descriptor
    // without closing it.
    if (lock.valid()) return kScErrorInvalidParameter;
    if (!scm::PrepareScmDir()) return scm::ErrnoToWinError(errno);
    int fd = open(LockFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return scm::ErrnoToWinError(errno);
    struct flock take = WholeFile(F_WRLCK);
    // The request does not block. EAGAIN or EACCES means another description holds the lock.
    if (fcntl(fd, F_OFD_SETLK, &take) != 0) {
        int err = errno;
        close(fd);
        return err == EAGAIN || err == EACCES ? kScErrorServiceDatabaseLocked : scm::ErrnoToWinError(err);
    }
    std::string text = std::to_string(static_cast<long long>(std::time(nullptr))) + "\n" +
                       AccountDomainOfUid(0) + "\\" + AccountNameOfUid(0) + "\n";
    // A failed write is only logged and the lock is still taken, so readers may see it as locked
    // with no owner.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        std::perror("scm: writing the database lock owner");
    }
    lock.fd_ = fd;
    return kErrorSuccess;
}

uint32_t UnlockServiceDatabase(ScLock& lock) {
    if (!lock.valid()) return kScErrorInvalidServiceLock;
    // Truncating before close means a reader who opens the file after the release finds no stale
    // owner. Closing the descriptor releases the lock.
    if (ftruncate(lock.fd_, 0) != 0) std::perror("scm: clearing the database lock owner");
    close(lock.fd_);
    lock.fd_ = -1;
    return kErrorSuccess;
}

uint32_t QueryServiceLockStatus(const ScManagerHandle& manager, ServiceLockStatus& status) {
    if (!manager.valid()) return kScErrorInvalidHandle;
    if ((manager.access() & kScManagerQueryLockStatus) == 0) return kScErrorAccessDenied;
    // The result is not checked. The status is filled either way and the call always succeeds.
    scm::DatabaseLocked(&status);
    return kErrorSuccess;
}

}  // namespace win
