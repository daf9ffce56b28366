/*
 * Implements the helpers that the drive's FUSE requests share. It finds a request's FuseVolume and
 * inode from the session's user data and captures the caller's identity. It gives each FUSE thread
 * a umask of its own, and hooks interrupts so that a filter's wait can be cancelled. It maps
 * errors between errno and NTSTATUS and turns open flags into a create's disposition and access.
 * HandleFor builds a request's FILE_OBJECT for a drive path, FindEntry registers looked-up names
 * with the inode table, and KeepCacheIfUnchanged compares a fresh stat with what the inode
 * remembers.
 */
#include "platform/fltmgr/host/fuse_requests.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace win::flt::requests {

FuseVolume& VolumeOf(fuse_req_t req) { return *static_cast<FuseVolume*>(fuse_req_userdata(req)); }
Inode& NodeOf(fuse_req_t req, fuse_ino_t ino) { return VolumeOf(req).inodes().Of(ino); }

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Caller CallerOf(fuse_req_t req) {
    const fuse_ctx* context = fuse_req_ctx(req);
    return Caller{context->pid, context->uid, context->gid};
}

namespace {

// The thread's own umask once it has a file-system context of its own; kUnshared before,
// kShared when it could not get one.
constexpr int kUnshared = -1, kShared = -2;
// Per thread because unshare(CLONE_FS) separates only the calling thread; it remembers the umask
// last set, so umask runs only when the wanted value differs.
thread_local int threadUmask = kUnshared;

// Tried once per thread. On success the umask starts at 0 so that it matches threadUmask. On
// failure the umask is shared with every thread, so UseCallersUmask must leave it alone.
bool HasOwnFsContext() {
    if (threadUmask == kUnshared) {
        if (unshare(CLONE_FS) != 0) {
            Log("a FUSE thread cannot have a file-system context of its own (%s): what it creates gets the host's "
                "umask too", std::strerror(errno));
            threadUmask = kShared;
        } else {
            umask(0);
            threadUmask = 0;
        }
    }
    return threadUmask != kShared;
}

}  // namespace

void UseCallersUmask(fuse_req_t req) {
    if (!HasOwnFsContext()) return;
    // Without FUSE_CAP_DONT_MASK the kernel has applied the caller's umask to the mode already.
    mode_t wanted = VolumeOf(req).callerMasks() ? fuse_req_ctx(req)->umask : 0;
    if (static_cast<int>(wanted) != threadUmask) {
        umask(wanted);
        threadUmask = static_cast<int>(wanted);
    }
}

namespace {

// The pointer is the AskingCaller's cancellation_, registered in its constructor.
void OnInterrupt(fuse_req_t, void* cancellation) { static_cast<Cancellation*>(cancellation)->Cancel(); }

}  // namespace

// caller_ points into this object's own cancellation_, which is why copying is deleted.
AskingCaller::AskingCaller(fuse_req_t req) : req_(req), caller_(CallerOf(req)) {
    caller_.cancellation = &cancellation_;
    // Runs OnInterrupt at once when the request was interrupted before.
    fuse_req_interrupt_func(req_, OnInterrupt, &cancellation_);
}

// Clearing the handler keeps a late interrupt from reaching a destroyed cancellation_.
AskingCaller::~AskingCaller() { fuse_req_interrupt_func(req_, nullptr, nullptr); }

bool FromHost(fuse_req_t req) {
    static const pid_t self = getpid();  // one system call less on every request
    return fuse_req_ctx(req)->pid == self;
}

// Any errno not listed becomes STATUS_UNSUCCESSFUL.
NTSTATUS StatusOfErrno(int error) {
    switch (error) {
        case 0: return STATUS_SUCCESS;
        case ENOENT: return STATUS_OBJECT_NAME_NOT_FOUND;
        case ENOTDIR: return STATUS_OBJECT_PATH_NOT_FOUND;
        case EEXIST: return STATUS_OBJECT_NAME_COLLISION;
        case EACCES:
        case EPERM: return STATUS_ACCESS_DENIED;
        case EISDIR: return STATUS_FILE_IS_A_DIRECTORY;
        case ENOTEMPTY: return STATUS_DIRECTORY_NOT_EMPTY;
        case ENAMETOOLONG: return STATUS_NAME_TOO_LONG;
        case ENOMEM: return STATUS_NO_MEMORY;
        default: return STATUS_UNSUCCESSFUL;
    }
}

// Example: STATUS_ACCESS_DENIED with operationErrno ENOSPC gives ENOSPC; with 0 it gives EACCES.
int ErrnoOf(NTSTATUS status, int operationErrno) {
    if (NtSuccess(status)) return 0;
    if (operationErrno != 0) return operationErrno;
    switch (status) {
        case STATUS_OBJECT_NAME_NOT_FOUND: return ENOENT;
        case STATUS_CANCELLED: return EINTR;
        case STATUS_INSUFFICIENT_RESOURCES:
        case STATUS_NO_MEMORY: return ENOMEM;
        default: return EACCES;
    }
}

std::unique_ptr<FileHandle> HandleFor(FuseVolume& volume, const std::string& path, int& error) {
    if (path.empty()) {
        error = ENOENT;
        return nullptr;
    }
    // A name longer than a request carries is given as far as it goes, up to a folder: the
    // operation is decided on that folder's name as one whose name is cut short, never
    // passed unasked and never refused for its length alone.
    const size_t limit = 0xFFFC / sizeof(WCHAR) - InfoOf(volume.volume()).deviceName.size();
    std::string_view name = path;
    while (true) {
        try {
            return std::make_unique<FileHandle>(volume.volume(), name);
        } catch (const std::length_error&) {
            // Each byte of UTF-8 gives at most one UTF-16 unit: `limit` bytes fit.
            size_t cut = name.rfind('/', std::min(limit, name.size() - 1));
            if (cut == std::string_view::npos || cut == 0) {
                error = ENAMETOOLONG;
                return nullptr;
            }
            name = name.substr(0, cut);
        }
    }
}

Identity IdentityOf(int dirFd, const char* name) {
    struct stat st{};
    // A name that cannot be stat'ed yields known == false; a symlink is identified as itself.
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

// Example: O_CREAT|O_TRUNC gives FILE_OVERWRITE_IF, and O_TRUNC alone gives FILE_OVERWRITE.
ULONG Disposition(int flags) {
    if ((flags & O_CREAT) != 0) {
        if ((flags & O_EXCL) != 0) return FILE_CREATE;
        return (flags & O_TRUNC) != 0 ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
    }
    return (flags & O_TRUNC) != 0 ? FILE_OVERWRITE : FILE_OPEN;
}

ACCESS_MASK AccessOf(int flags) {
    int mode = flags & O_ACCMODE;
    // O_RDONLY with O_TRUNC or O_APPEND counts as writing and asks for write access without read.
    bool writes = mode == O_WRONLY || mode == O_RDWR || (flags & (O_TRUNC | O_APPEND)) != 0;
    if (!writes) return FILE_GENERIC_READ;
    return FILE_GENERIC_WRITE | (mode == O_RDWR ? FILE_GENERIC_READ : 0);
}

int FindEntry(FuseVolume& volume, Inode& parent, const char* name, fuse_entry_param& entry) {
    // O_PATH|O_NOFOLLOW reaches the object without opening its contents or following a symlink.
    // Stating the descriptor then describes that very object even if the name changes.
    int fd = openat(parent.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st{};
    if (fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        close(fd);
        return error;
    }
    // On success the descriptor is handed to Acquire; only the failure path closes it here.
    Inode& inode = volume.inodes().Acquire(fd, st, parent, name);
    entry = fuse_entry_param{};
    entry.ino = volume.inodes().IdOf(inode);
    entry.attr = st;
    entry.attr_timeout = kTimeout;
    entry.entry_timeout = kTimeout;
    return 0;
}

void ReplyEntry(fuse_req_t req, Inode& parent, const char* name) {
    fuse_entry_param entry{};
    int error = FindEntry(VolumeOf(req), parent, name, entry);
    if (error != 0) {
        fuse_reply_err(req, error);
        return;
    }
    fuse_reply_entry(req, &entry);
}

// The lock serializes opens of one inode from different FUSE threads. The first recorded open
// never keeps the cache, because cacheKnown is still false.
void KeepCacheIfUnchanged(Inode& inode, const struct stat* opened, fuse_file_info* fi) {
    if (opened == nullptr) return;
    const struct stat& st = *opened;
    std::lock_guard guard(inode.cacheLock);
    fi->keep_cache = inode.cacheKnown && inode.mtime.tv_sec == st.st_mtim.tv_sec &&
                     inode.mtime.tv_nsec == st.st_mtim.tv_nsec && inode.size == st.st_size;
    inode.cacheKnown = true;
    inode.mtime = st.st_mtim;
    inode.size = st.st_size;
}

}  // namespace win::flt::requests
