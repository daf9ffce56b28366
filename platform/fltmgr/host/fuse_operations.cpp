// Serves the low-level FUSE requests of one drive as pass-through calls on the nodes' O_PATH
// descriptors, gathered into one table by LowLevelOperations. Requests from the host itself
// (FromHost) run directly; other opens, truncations, deletes, renames and links first build the
// drive-relative path through DrivePaths and go through the Create and Ask helpers, which are
// handed the operation below as a callback and give back an errno. Successful renames and deletes
// report the moved or removed object to the InodeTable so that remembered names stay right. Open
// files and folders live in fi->fh through Keep and are freed by TakeBack on release or when the
// reply fails.
#define FUSE_USE_VERSION 312
#include "platform/fltmgr/host/fuse_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fltmgr/host/fuse_requests.h"
#include "platform/fltmgr/host/fuse_xattrs.h"

namespace win::flt {
namespace {

using namespace requests;

// ---- Names --------------------------------------------------------------------------------

void OpInit(void* userdata, fuse_conn_info* conn) {
    // The caller's umask is applied below, where a folder's default ACL can take its place.
    if ((conn->capable & FUSE_CAP_DONT_MASK) != 0) {
        // The kernel then leaves modes unmasked, so the volume is told to apply each caller's
        // umask itself (UseCallersUmask in the creating handlers).
        conn->want |= FUSE_CAP_DONT_MASK;
        static_cast<FuseVolume*>(userdata)->setCallerMasks(true);
    }
    // An open that truncates comes as one open with O_TRUNC, not an open and a truncation.
    if ((conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    // OpReaddir replies with plain entries and the table sets no readdirplus handler, so the
    // capability is turned off.
    conn->want &= ~FUSE_CAP_READDIRPLUS;
    // Access ACLs take part in the kernel's permission checks as on the disk below.
    if ((conn->capable & FUSE_CAP_POSIX_ACL) != 0) conn->want |= FUSE_CAP_POSIX_ACL;
}

void OpLookup(fuse_req_t req, fuse_ino_t parent, const char* name) { ReplyEntry(req, NodeOf(req, parent), name); }

void OpForget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
    FuseVolume& volume = VolumeOf(req);
    // Drops `count` lookups; the node may be closed and freed here, so its id must not be used
    // afterwards.
    volume.inodes().Forget(volume.inodes().Of(ino), count);
    fuse_reply_none(req);
}

void OpForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
    FuseVolume& volume = VolumeOf(req);
    // Each entry forgets its own node's lookups, as one OpForget would.
    for (size_t i = 0; i < count; ++i) volume.inodes().Forget(volume.inodes().Of(forgets[i].ino), forgets[i].nlookup);
    fuse_reply_none(req);
}

void OpMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
    Inode& folder = NodeOf(req, parent);
    int rc;
    {
        // The block limits the caller's credentials and umask to the creating call; the reply
        // after it is built outside their scope.
        CallerCredentials credentials(req);
        UseCallersUmask(req);
        // FIFOs go through mkfifoat, every other kind through mknodat with rdev.
        rc = S_ISFIFO(mode) ? mkfifoat(folder.fd, name, mode) : mknodat(folder.fd, name, mode, rdev);
    }
    if (rc != 0) return (void)fuse_reply_err(req, errno);
    ReplyEntry(req, folder, name);
}

void OpMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    Inode& folder = NodeOf(req, parent);
    int rc;
    {
        CallerCredentials credentials(req);
        UseCallersUmask(req);
        rc = mkdirat(folder.fd, name, mode);
    }
    if (rc != 0) return (void)fuse_reply_err(req, errno);
    ReplyEntry(req, folder, name);
}

void OpSymlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
    Inode& folder = NodeOf(req, parent);
    int rc;
    {
        CallerCredentials credentials(req);
        rc = symlinkat(target, folder.fd, name);
    }
    if (rc != 0) return (void)fuse_reply_err(req, errno);
    ReplyEntry(req, folder, name);
}

void OpReadlink(fuse_req_t req, fuse_ino_t ino) {
    char buffer[PATH_MAX + 1];
    // An empty path reads the link the O_PATH descriptor itself is; one byte is kept back for the
    // terminator added below.
    ssize_t n = readlinkat(NodeOf(req, ino).fd, "", buffer, sizeof buffer - 1);
    if (n < 0) return (void)fuse_reply_err(req, errno);
    buffer[n] = 0;
    fuse_reply_readlink(req, buffer);
}

void DeleteCommon(fuse_req_t req, fuse_ino_t parent, const char* name, bool directory) {
    FuseVolume& volume = VolumeOf(req);
    Inode& folder = volume.inodes().Of(parent);
    int flag = directory ? AT_REMOVEDIR : 0;
    Entry victim{folder.fd, name, {}};
    auto remove = [&] {
        int rc = unlinkat(folder.fd, name, flag);
        const Identity& removed = victim.found;
        // `remove` reads victim.found only when it runs; the node is marked removed only after a
        // successful unlink of a known object, and an unknown identity leaves the table untouched.
        if (rc == 0 && removed.known) volume.inodes().Removed(removed.dev, removed.ino, folder, name);
        return rc;
    };
    if (FromHost(req)) {
        // The host's own delete identifies the object by name right before removing it, with no
        // request asked.
        victim.found = IdentityOf(folder.fd, name);
        return (void)fuse_reply_err(req, remove() == 0 ? 0 : errno);
    }
    // For folder "/dir" and name "f" the request names "/dir/f"; the reply is the errno AskDelete
    // gives.
    victim.path = DrivePaths::Child(volume.paths().Of(folder), name);
    fuse_reply_err(req, AskDelete(req, victim, directory, remove));
}

void OpUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) { DeleteCommon(req, parent, name, false); }
void OpRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) { DeleteCommon(req, parent, name, true); }

void OpRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
              unsigned int flags) {
    FuseVolume& volume = VolumeOf(req);
    Inode& from = volume.inodes().Of(parent);
    Inode& to = volume.inodes().Of(newParent);
    Entry source{from.fd, name, {}};
    Entry target{to.fd, newName, {}};
    // The objects the names are: found by the requests' creates, or for the host's own
    // requests looked at here. A target that is not there is not replaced.
    auto doRename = [&] {
        // The flags pass through, so RENAME_NOREPLACE and RENAME_EXCHANGE are enforced by the file
        // system below.
        if (renameat2(from.fd, name, to.fd, newName, flags) != 0) return -1;
        const Identity& moved = source.found;
        const Identity& replaced = target.found;
        InodeTable& inodes = volume.inodes();
        // After an exchange the target's object holds the source's old name; after a plain rename
        // a replaced target's name is gone.
        if (replaced.known && (flags & RENAME_EXCHANGE) != 0) {
            inodes.Renamed(replaced.dev, replaced.ino, from, name);
        } else if (replaced.known) {
            inodes.Removed(replaced.dev, replaced.ino, to, newName);
        }
        // The moved object takes the new name in either case.
        if (moved.known) inodes.Renamed(moved.dev, moved.ino, to, newName);
        return 0;
    };
    if (FromHost(req)) {
        source.found = IdentityOf(from.fd, name);
        target.found = IdentityOf(to.fd, newName);
        return (void)fuse_reply_err(req, doRename() == 0 ? 0 : errno);
    }
    source.path = DrivePaths::Child(volume.paths().Of(from), name);
    target.path = DrivePaths::Child(volume.paths().Of(to), newName);
    if ((flags & RENAME_EXCHANGE) != 0) {
        // Both names move: each is a rename of its own.
        int error = AskRenameOrLink(req, target, source.path, FileRenameInformation, true, [] { return 0; });
        if (error == 0) error = AskRenameOrLink(req, source, target.path, FileRenameInformation, true, doRename);
        return (void)fuse_reply_err(req, error);
    }
    struct stat st{};
    // Only when replacing is allowed and something is at the target name; a failing fstatat such
    // as ENOENT means nothing is replaced and no delete is asked.
    if ((flags & RENAME_NOREPLACE) == 0 && fstatat(to.fd, newName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Replacing an object destroys it as a delete does: ask about it as one. The rename
        // below does the removal.
        int error = AskDelete(req, target, S_ISDIR(st.st_mode), [] { return 0; });
        if (error != 0) return (void)fuse_reply_err(req, error);
    }
    // The flag passed is true unless RENAME_NOREPLACE was asked, as for the exchange above.
    fuse_reply_err(req, AskRenameOrLink(req, source, target.path, FileRenameInformation,
                                        (flags & RENAME_NOREPLACE) == 0, doRename));
}

void OpLink(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newParent, const char* newName) {
    FuseVolume& volume = VolumeOf(req);
    Inode& inode = volume.inodes().Of(ino);
    Inode& folder = volume.inodes().Of(newParent);
    // The object itself, by its descriptor: no name that could have changed meanwhile.
    auto doLink = [&] {
        return linkat(AT_FDCWD, ProcPath(inode.fd).c_str(), folder.fd, newName, AT_SYMLINK_FOLLOW);
    };
    int error = 0;
    if (FromHost(req)) {
        error = doLink() == 0 ? 0 : errno;
    } else {
        // The source is the node's own descriptor with an empty name and its drive path; the
        // link's path is the folder's path plus newName.
        Entry source{inode.fd, "", volume.paths().Of(inode)};
        error = AskRenameOrLink(req, source, DrivePaths::Child(volume.paths().Of(folder), newName),
                                FileLinkInformation, false, doLink);
    }
    if (error != 0) return (void)fuse_reply_err(req, error);
    // On success the reply is the entry of the new name in the folder.
    ReplyEntry(req, folder, newName);
}

// ---- Attributes ---------------------------------------------------------------------------

void ReplyAttributes(fuse_req_t req, Inode& inode) {
    struct stat st{};
    // AT_EMPTY_PATH stats the object the descriptor is, and AT_SYMLINK_NOFOLLOW keeps a symlink's
    // own attributes.
    if (fstatat(inode.fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return (void)fuse_reply_err(req, errno);
    fuse_reply_attr(req, &st, kTimeout);
}

void OpGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) { ReplyAttributes(req, NodeOf(req, ino)); }

// Truncating by name writes the file: a create for writing first.
int TruncateByName(fuse_req_t req, Inode& inode, off_t size) {
    // Reopening through the descriptor's proc path writes the same object even if its name has
    // changed; O_NONBLOCK keeps a FIFO with no reader from blocking the open.
    auto reopen = [&] { return open(ProcPath(inode.fd).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); };
    int fd = -1;
    if (FromHost(req)) {
        fd = reopen();
        if (fd < 0) return errno;
    } else {
        FuseVolume& volume = VolumeOf(req);
        int error = 0;
        auto handle = HandleFor(volume, volume.paths().Of(inode), error);
        if (!handle) return error;
        auto target = MakeOpen(reopen);
        AskingCaller asking(req);
        // The disposition FILE_OPEN sits in the top byte of the options above
        // FILE_NON_DIRECTORY_FILE, so the create never makes a file.
        NTSTATUS status = Create(asking.caller(), *handle, FILE_GENERIC_WRITE,
                                 FILE_OPEN << 24 | FILE_NON_DIRECTORY_FILE, target);
        // A success without a descriptor counts as failure; an open descriptor is closed, and a
        // status with no errno becomes EACCES.
        if (!NtSuccess(status) || target.fd < 0) {
            if (target.fd >= 0) close(target.fd);
            error = ErrnoOf(status, target.error);
            return error != 0 ? error : EACCES;
        }
        fd = target.fd;
    }
    // ftruncate's errno is kept before close can change it.
    int error = ftruncate(fd, size) == 0 ? 0 : errno;
    close(fd);
    return error;
}

void OpSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* fi) {
    Inode& inode = NodeOf(req, ino);
    // With an open handle the changes go through its descriptor; otherwise through the node's.
    int fd = fi != nullptr ? FileOf(fi).fd : -1;
    std::string proc = ProcPath(inode.fd);
    // The size first: it is the change a filter may refuse, and then nothing else changes.
    if ((toSet & FUSE_SET_ATTR_SIZE) != 0) {
        // With a handle the truncation is not asked again, since its open already went through
        // OpenCommon; by name it is asked as a write.
        int error = fd >= 0 ? (ftruncate(fd, attr->st_size) == 0 ? 0 : errno) : TruncateByName(req, inode, attr->st_size);
        if (error != 0) return (void)fuse_reply_err(req, error);
    }
    if ((toSet & FUSE_SET_ATTR_MODE) != 0) {
        // chmod on the proc path reaches the object itself.
        int rc = fd >= 0 ? fchmod(fd, attr->st_mode) : chmod(proc.c_str(), attr->st_mode);
        if (rc != 0) return (void)fuse_reply_err(req, errno);
    }
    if ((toSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
        // -1 leaves that id unchanged, so only the owner or group asked for changes.
        uid_t uid = (toSet & FUSE_SET_ATTR_UID) != 0 ? attr->st_uid : static_cast<uid_t>(-1);
        gid_t gid = (toSet & FUSE_SET_ATTR_GID) != 0 ? attr->st_gid : static_cast<gid_t>(-1);
        if (fchownat(inode.fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
            return (void)fuse_reply_err(req, errno);
        }
    }
    if ((toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) != 0) {
        // UTIME_OMIT leaves a time not asked for as it is; the _NOW bits set the current time
        // instead of the given one.
        timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if ((toSet & FUSE_SET_ATTR_ATIME_NOW) != 0) times[0].tv_nsec = UTIME_NOW;
        else if ((toSet & FUSE_SET_ATTR_ATIME) != 0) times[0] = attr->st_atim;
        if ((toSet & FUSE_SET_ATTR_MTIME_NOW) != 0) times[1].tv_nsec = UTIME_NOW;
        else if ((toSet & FUSE_SET_ATTR_MTIME) != 0) times[1] = attr->st_mtim;
        // utimensat with flags 0 follows the proc link to the object.
        int rc = fd >= 0 ? futimens(fd, times) : utimensat(AT_FDCWD, proc.c_str(), times, 0);
        if (rc != 0) return (void)fuse_reply_err(req, errno);
    }
    // A failure partway leaves earlier changes done; a full success replies with the attributes
    // after all of them.
    ReplyAttributes(req, inode);
}

void OpStatfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st{};
    // Statistics of the file system holding the drive's directory.
    if (fstatvfs(VolumeOf(req).dirFd(), &st) != 0) return (void)fuse_reply_err(req, errno);
    fuse_reply_statfs(req, &st);
}

// ---- Files --------------------------------------------------------------------------------

// open and create: a create request, then the open below by `openBelow`. `opened` tells what
// the descriptor is, or is null when that is unknown.
template <typename OpenCall>
int OpenCommon(fuse_req_t req, const std::string& path, int flags, fuse_file_info* fi, OpenCall openBelow,
               struct stat& st, const struct stat*& opened) {
    opened = nullptr;
    if (FromHost(req)) {
        // The host's own opens run directly and keep no handle (nullptr).
        int fd = openBelow();
        if (fd < 0) return errno;
        if (fstat(fd, &st) == 0) opened = &st;
        Keep(fi, std::make_unique<OpenFile>(fd, nullptr));
        return 0;
    }
    int error = 0;
    auto handle = HandleFor(VolumeOf(req), path, error);
    if (!handle) return error;
    // The descriptor that openBelow makes, or its error, comes back in target after Create.
    auto target = MakeOpen(std::move(openBelow));
    AskingCaller asking(req);
    // AccessOf and Disposition turn the open flags into the create's access and disposition.
    NTSTATUS status = Create(asking.caller(), *handle, AccessOf(flags),
                             Disposition(flags) << 24 | FILE_NON_DIRECTORY_FILE, target);
    if (!NtSuccess(status) || target.fd < 0) {
        if (target.fd >= 0) close(target.fd);
        error = ErrnoOf(status, target.error);
        return error != 0 ? error : EACCES;
    }
    // Attributes are passed on only when the open stated the file.
    if (target.statted) {
        st = target.st;
        opened = &st;
    }
    // The handle stays with the descriptor until the file is released.
    Keep(fi, std::make_unique<OpenFile>(target.fd, std::move(handle)));
    return 0;
}

void OpOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    FuseVolume& volume = VolumeOf(req);
    Inode& inode = volume.inodes().Of(ino);
    int flags = fi->flags & kOpenFlags;
    // The object by its descriptor; creating and not following links mean nothing here.
    int reopenFlags = (flags & ~(O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW)) | O_CLOEXEC;
    std::string proc = ProcPath(inode.fd);
    struct stat st{};
    const struct stat* opened = nullptr;
    // Host requests need no path, so none is built.
    int error = OpenCommon(req, FromHost(req) ? std::string() : volume.paths().Of(inode), flags, fi,
                           [&] { return open(proc.c_str(), reopenFlags); }, st, opened);
    if (error != 0) return (void)fuse_reply_err(req, error);
    KeepCacheIfUnchanged(inode, opened, fi);
    // If the reply cannot be sent, the open file is taken back and closed at once.
    if (fuse_reply_open(req, fi) != 0) TakeBack<OpenFile>(fi);  // the caller is gone
}

void OpCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
    FuseVolume& volume = VolumeOf(req);
    Inode& folder = volume.inodes().Of(parent);
    // O_CREAT is added so that Disposition and openat both see a create.
    int flags = (fi->flags & kOpenFlags) | O_CREAT;
    std::string path = FromHost(req) ? std::string() : DrivePaths::Child(volume.paths().Of(folder), name);
    struct stat st{};
    const struct stat* opened = nullptr;
    int error = OpenCommon(
        req, path, flags, fi,
        [&] {
            CallerCredentials credentials(req);
            UseCallersUmask(req);
            // O_NOFOLLOW keeps a symlink put at the name from being followed.
            return openat(folder.fd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
        },
        st, opened);
    if (error != 0) return (void)fuse_reply_err(req, error);
    fuse_entry_param entry{};
    // The created file is looked up for the reply; if that fails the open file is given back and
    // the error returned, with the created file left in place.
    error = FindEntry(volume, folder, name, entry);
    if (error != 0) {
        TakeBack<OpenFile>(fi);
        return (void)fuse_reply_err(req, error);
    }
    KeepCacheIfUnchanged(volume.inodes().Of(entry.ino), opened, fi);
    // A failed reply undoes both the open and the lookup FindEntry counted.
    if (fuse_reply_create(req, &entry, fi) != 0) {
        TakeBack<OpenFile>(fi);
        volume.inodes().Forget(volume.inodes().Of(entry.ino), 1);  // the kernel never saw it
    }
}

void OpRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
    fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
    // The reply takes the data straight from the open file at `offset`, using pos rather than the
    // descriptor's own position.
    buffer.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buffer.buf[0].fd = FileOf(fi).fd;
    buffer.buf[0].pos = offset;
    fuse_reply_data(req, &buffer, FUSE_BUF_SPLICE_MOVE);
}

void OpWriteBuf(fuse_req_t req, fuse_ino_t, fuse_bufvec* in, off_t offset, fuse_file_info* fi) {
    fuse_bufvec destination = FUSE_BUFVEC_INIT(fuse_buf_size(in));
    destination.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    destination.buf[0].fd = FileOf(fi).fd;
    destination.buf[0].pos = offset;
    // Copies the request's buffers into the file at `offset`; a negative result is a negated
    // errno.
    ssize_t written = fuse_buf_copy(&destination, in, FUSE_BUF_SPLICE_NONBLOCK);
    if (written < 0) return (void)fuse_reply_err(req, static_cast<int>(-written));
    fuse_reply_write(req, static_cast<size_t>(written));
}

void OpFlush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    // A close of one of the caller's descriptors: record locks it held go with it.
    int copy = dup(FileOf(fi).fd);
    fuse_reply_err(req, copy < 0 ? errno : (close(copy) == 0 ? 0 : errno));
}

void OpRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    // The handle closes: its contexts are released with it.
    TakeBack<OpenFile>(fi);
    fuse_reply_err(req, 0);
}

void OpFsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    int fd = FileOf(fi).fd;
    fuse_reply_err(req, (datasync != 0 ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

void OpFallocate(fuse_req_t req, fuse_ino_t, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    fuse_reply_err(req, fallocate(FileOf(fi).fd, mode, offset, length) == 0 ? 0 : errno);
}

void OpLseek(fuse_req_t req, fuse_ino_t, off_t offset, int whence, fuse_file_info* fi) {
    off_t result = lseek(FileOf(fi).fd, offset, whence);
    if (result < 0) return (void)fuse_reply_err(req, errno);
    fuse_reply_lseek(req, result);
}

// ---- Folders ------------------------------------------------------------------------------

void OpOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    // Opening "." below the O_PATH descriptor gives a readable descriptor of the same folder,
    // which fdopendir needs.
    int fd = openat(NodeOf(req, ino).fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return (void)fuse_reply_err(req, errno);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        // errno is saved before close can change it.
        int error = errno;
        close(fd);
        return (void)fuse_reply_err(req, error);
    }
    Keep(fi, std::make_unique<OpenDir>(dir));
    if (fuse_reply_open(req, fi) != 0) TakeBack<OpenDir>(fi);
}

void OpReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
    auto& d = *reinterpret_cast<OpenDir*>(fi->fh);
    // A call that does not continue from where the last one stopped seeks first; offsets are
    // telldir values handed out below.
    if (offset != d.offset) {
        seekdir(d.dir, offset);
        d.entry = nullptr;
        d.offset = offset;
    }
    std::vector<char> buffer(size);
    size_t used = 0;
    while (true) {
        if (d.entry == nullptr) {
            // errno is cleared so that the end of the folder (null, errno 0) can be told from an
            // error.
            errno = 0;
            d.entry = readdir(d.dir);
            if (d.entry == nullptr) {
                // An error after some entries were added still returns those entries.
                if (errno != 0 && used == 0) return (void)fuse_reply_err(req, errno);
                break;
            }
        }
        struct stat st{};
        st.st_ino = d.entry->d_ino;
        // d_type shifted left 12 gives the S_IFMT bits: DT_DIR, 4, becomes 0040000, S_IFDIR.
        st.st_mode = static_cast<mode_t>(d.entry->d_type) << 12;
        // The offset after this entry, which a later call passes back to resume.
        off_t next = telldir(d.dir);
        size_t needed = fuse_add_direntry(req, buffer.data() + used, size - used, d.entry->d_name, &st, next);
        // fuse_add_direntry gives the size it needs without writing when it does not fit; the
        // entry stays in d.entry and goes first next call.
        if (needed > size - used) break;  // the entry waits for the next call
        used += needed;
        d.entry = nullptr;
        d.offset = next;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void OpReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    TakeBack<OpenDir>(fi);
    fuse_reply_err(req, 0);
}

void OpFsyncdir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    // The sync runs on the open folder's own descriptor.
    int fd = dirfd(reinterpret_cast<OpenDir*>(fi->fh)->dir);
    fuse_reply_err(req, (datasync != 0 ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

}  // namespace

const fuse_lowlevel_ops& LowLevelOperations() {
    // Built once on first call; handlers not set here stay null for libfuse to handle.
    static const fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.init = OpInit;
        o.lookup = OpLookup;
        o.forget = OpForget;
        o.forget_multi = OpForgetMulti;
        o.getattr = OpGetattr;
        o.setattr = OpSetattr;
        o.readlink = OpReadlink;
        o.mknod = OpMknod;
        o.mkdir = OpMkdir;
        o.symlink = OpSymlink;
        o.unlink = OpUnlink;
        o.rmdir = OpRmdir;
        o.rename = OpRename;
        o.link = OpLink;
        o.open = OpOpen;
        o.create = OpCreate;
        o.read = OpRead;
        o.write_buf = OpWriteBuf;
        o.flush = OpFlush;
        o.release = OpRelease;
        o.fsync = OpFsync;
        o.opendir = OpOpendir;
        o.readdir = OpReaddir;
        o.releasedir = OpReleasedir;
        o.fsyncdir = OpFsyncdir;
        o.statfs = OpStatfs;
        o.fallocate = OpFallocate;
        o.lseek = OpLseek;
        o.setxattr = xattrs::OpSetxattr;
        o.getxattr = xattrs::OpGetxattr;
        o.listxattr = xattrs::OpListxattr;
        o.removexattr = xattrs::OpRemovexattr;
        return o;
    }();
    return ops;
}

}  // namespace win::flt
