// Serves an attached drive through a high-level libfuse mount laid over the drive's own host
// directory, and routes requests from other processes through the filter callbacks before doing
// them below. Mount opens that directory first so that operations reach the files under the mount
// by descriptor, with openat2 confined beneath it, then mounts and starts a multithreaded loop on
// its own thread. Opens, deletes, renames, links and truncates by name build a FileHandle and call
// Create, then SetInformation where there is a change to ask about, with a target object that
// makes the real call and keeps its errno. The host's own requests skip the callbacks. Unmount
// detaches lazily and waits up to five seconds for the loop to end before tearing the session
// down.
#define FUSE_USE_VERSION 312
#include "platform/fltmgr/fuse_volume.h"

#include "platform/fltmgr/mount_watchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace win::flt {
namespace {

// ---- Request helpers ----------------------------------------------------------------------

FuseVolume* Self() { return static_cast<FuseVolume*>(fuse_get_context()->private_data); }

// "/a/b" -> "a/b"; the root is ".".
const char* Relative(const char* path) { return path[1] == 0 ? "." : path + 1; }

// Paths below are resolved without following any symbolic link: the kernel has resolved
// links above the mount already, and a link swapped in meanwhile must not lead the host
// (running as root) out of the drive.
constexpr uint64_t kResolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

// Retries only on EAGAIN, which openat2 returns when a confined lookup races with a rename or a
// mount change; any other failure returns -1 with errno set. O_CLOEXEC is always added so the
// descriptor is closed across exec.
int OpenBeneath(int dirFd, const char* rel, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a nonzero mode unless O_CREAT or O_TMPFILE is given, so the mode is zeroed
    // otherwise.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode & 07777) : 0;  // no file-type bits
    how.resolve = kResolve;
    while (true) {
        long fd = syscall(SYS_openat2, dirFd, rel, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
    }
}

// The folder that holds a path's last component, opened safely, and that component.
class Parent {
public:
    // Splits at the last slash: "a/b/c" opens "a/b" beneath dirFd as an O_PATH directory and keeps
    // "c", while "c" alone uses dirFd itself and opens nothing. name_ points into rel, so rel must
    // outlive the Parent.
    Parent(int dirFd, const char* rel) {
        const char* slash = std::strrchr(rel, '/');
        if (slash == nullptr) {
            fd_ = dirFd;
            name_ = rel;
            return;
        }
        std::string folder(rel, static_cast<size_t>(slash - rel));
        owned_ = OpenBeneath(dirFd, folder.c_str(), O_PATH | O_DIRECTORY, 0);
        fd_ = owned_;
        name_ = slash + 1;
        // A failed open is recorded rather than thrown, so each user checks error() and reports it
        // as that operation's own errno.
        if (owned_ < 0) error_ = errno;
    }
    ~Parent() {
        if (owned_ >= 0) close(owned_);
    }
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;
    int fd() const { return fd_; }
    const char* name() const { return name_; }
    // 0 when the folder was opened.
    int error() const { return error_; }

private:
    int fd_ = -1;
    int owned_ = -1;
    int error_ = 0;
    const char* name_ = nullptr;
};

Caller CallerOf() {
    fuse_context* context = fuse_get_context();
    return Caller{context->pid, context->uid, context->gid};
}

// The host's own requests (loading a driver image from an attached drive, say) pass below
// without callbacks: a filter must never wait on the host that serves it.
bool FromHost() { return fuse_get_context()->pid == getpid(); }

// Files and folders are created with the caller's ownership; the kernel has checked the
// caller's permissions already (default_permissions).
class CallerCredentials {
public:
    // Sets fsgid, then fsuid, and the destructor puts back fsuid, then fsgid. The kernel keeps
    // these per thread, so other loop threads serving other requests keep their own credentials.
    CallerCredentials() {
        fuse_context* context = fuse_get_context();
        // A caller with uid 0 and a nonzero gid still switches, ending with fsuid 0 and fsgid set
        // to its group.
        switched_ = context->uid != 0 || context->gid != 0;
        if (!switched_) return;  // root's requests are made as root already
        setfsgid(context->gid);
        setfsuid(context->uid);
    }
    ~CallerCredentials() {
        if (!switched_) return;
        setfsuid(0);
        setfsgid(0);
    }
    CallerCredentials(const CallerCredentials&) = delete;
    CallerCredentials& operator=(const CallerCredentials&) = delete;

private:
    bool switched_ = false;
};

// An errno not listed, such as EIO or ENOSPC, becomes STATUS_UNSUCCESSFUL; callers that hold the
// errno report it instead through ErrnoOf.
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

// What the caller sees: the error of the operation below when it ran, EACCES when a filter
// completed the request with a failure.
int ErrnoOf(NTSTATUS status, int operationErrno) {
    if (NtSuccess(status)) return 0;
    // When the operation ran below and failed with ENOSPC, that ENOSPC wins over the status. Only
    // when nothing ran does the status choose the errno; STATUS_ACCESS_DENIED, for one, falls to
    // the default and gives EACCES.
    if (operationErrno != 0) return operationErrno;
    switch (status) {
        case STATUS_OBJECT_NAME_NOT_FOUND: return ENOENT;
        case STATUS_INSUFFICIENT_RESOURCES:
        case STATUS_NO_MEMORY: return ENOMEM;
        default: return EACCES;
    }
}

// A create that opens nothing below: it checks that the object exists.
struct LookupTarget final : CreateTarget {
    const Parent& parent;
    int error = 0;
    explicit LookupTarget(const Parent& p) : parent(p) {}
    // Follows no link at the last name, so a symbolic link that points at a folder still reports
    // isDirectory false.
    NTSTATUS Open(bool& isDirectory) override {
        struct stat st{};
        if (parent.error() != 0) {
            error = parent.error();
            return StatusOfErrno(error);
        }
        if (fstatat(parent.fd(), parent.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            return StatusOfErrno(error);
        }
        isDirectory = S_ISDIR(st.st_mode);
        return STATUS_SUCCESS;
    }
};

// A create that opens a file below with open(2) flags.
struct OpenTarget final : CreateTarget {
    int dirFd;
    const char* rel;
    int flags;
    mode_t mode;
    bool asCaller;
    int fd = -1;
    int error = 0;
    OpenTarget(int d, const char* r, int f, mode_t m, bool c) : dirFd(d), rel(r), flags(f), mode(m), asCaller(c) {}
    NTSTATUS Open(bool& isDirectory) override {
        // Only creating opens switch to the caller's fsuid and fsgid, so a new file belongs to the
        // caller. The credentials revert when this block ends, before the fstat.
        if (asCaller) {
            CallerCredentials credentials;
            fd = OpenBeneath(dirFd, rel, flags, mode);
        } else {
            fd = OpenBeneath(dirFd, rel, flags, mode);
        }
        if (fd < 0) {
            error = errno;
            return StatusOfErrno(error);
        }
        struct stat st{};
        // A failed fstat counts as "not a directory" rather than as an error.
        isDirectory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        return STATUS_SUCCESS;
    }
};

// A set-information whose effect below is one call.
template <typename Call>
struct ApplyTarget final : SetInfoTarget {
    Call call;
    int error = 0;
    explicit ApplyTarget(Call c) : call(std::move(c)) {}
    // call must return 0 on success and set errno on failure, as a system call does; that errno is
    // kept so ErrnoOf can prefer it to the status.
    NTSTATUS Apply() override {
        if (call() != 0) {
            error = errno;
            return StatusOfErrno(error);
        }
        return STATUS_SUCCESS;
    }
};
template <typename Call>
ApplyTarget<Call> MakeApply(Call call) {
    return ApplyTarget<Call>(std::move(call));
}

// What fi->fh holds for an open file.
struct OpenFile {
    // Closed by OpRelease; the FileHandle, when there is one, is destroyed together with the
    // OpenFile.
    int fd;
    std::unique_ptr<FileHandle> handle;  // none for the host's own opens
};

OpenFile* FileOf(fuse_file_info* fi) { return reinterpret_cast<OpenFile*>(fi->fh); }

struct OpenDir {
    DIR* dir;
    dirent* entry = nullptr;
    off_t offset = 0;
};

// O_CREAT with O_EXCL gives FILE_CREATE, O_CREAT with O_TRUNC gives FILE_OVERWRITE_IF, O_CREAT
// alone gives FILE_OPEN_IF, O_TRUNC alone gives FILE_OVERWRITE, and neither gives FILE_OPEN.
// O_EXCL without O_CREAT is ignored.
ULONG Disposition(int flags) {
    if ((flags & O_CREAT) != 0) {
        if ((flags & O_EXCL) != 0) return FILE_CREATE;
        return (flags & O_TRUNC) != 0 ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
    }
    return (flags & O_TRUNC) != 0 ? FILE_OVERWRITE : FILE_OPEN;
}

ACCESS_MASK AccessOf(int flags) {
    int mode = flags & O_ACCMODE;
    // O_TRUNC or O_APPEND counts as writing even with O_RDONLY, so O_RDONLY|O_TRUNC asks for
    // FILE_GENERIC_WRITE alone; only O_RDWR asks for read and write together.
    bool writes = mode == O_WRONLY || mode == O_RDWR || (flags & (O_TRUNC | O_APPEND)) != 0;
    if (!writes) return FILE_GENERIC_READ;
    return FILE_GENERIC_WRITE | (mode == O_RDWR ? FILE_GENERIC_READ : 0);
}

// open and create: a create request, then the open below.
int OpenCommon(const char* path, int flags, mode_t mode, fuse_file_info* fi) {
    FuseVolume* self = Self();
    const char* rel = Relative(path);
    // The kernel passes internal bits with the open flags (an exec open carries
    // __FMODE_EXEC); openat2 refuses any bit it does not know, so only open flags go on.
    constexpr int kOpenFlags = O_ACCMODE | O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_APPEND | O_NONBLOCK |
                               O_DSYNC | O_SYNC | O_DIRECT | O_LARGEFILE | O_DIRECTORY | O_NOFOLLOW |
                               O_NOATIME | O_CLOEXEC | O_TMPFILE;
    flags &= kOpenFlags;
    int openFlags = flags;
    bool creates = (flags & O_CREAT) != 0;
    // The host's own opens go straight below with no FileHandle, and run with the host's
    // credentials even when they create.
    if (FromHost()) {
        int fd = OpenBeneath(self->dirFd(), rel, openFlags, mode);
        if (fd < 0) return -errno;
        fi->fh = reinterpret_cast<uint64_t>(std::make_unique<OpenFile>(OpenFile{fd, nullptr}).release());
        return 0;
    }
    std::unique_ptr<FileHandle> handle;
    try {
        // A path the FileHandle cannot hold throws length_error, which is reported as ENAMETOOLONG
        // before any callback runs.
        handle = std::make_unique<FileHandle>(self->volume(), path);
    } catch (const std::length_error&) {
        return -ENAMETOOLONG;
    }
    OpenTarget target(self->dirFd(), rel, openFlags, mode, creates);
    // The disposition takes the top byte of the options word and FILE_NON_DIRECTORY_FILE the low
    // bits, so Create receives both in one value.
    NTSTATUS status = Create(CallerOf(), *handle, AccessOf(flags), Disposition(flags) << 24 | FILE_NON_DIRECTORY_FILE,
                             target);
    // A success status with no descriptor means a filter completed the create without letting the
    // open run. That case and every failure return an errno, EACCES when ErrnoOf finds none.
    if (!NtSuccess(status) || target.fd < 0) {
        if (target.fd >= 0) close(target.fd);
        int error = ErrnoOf(status, target.error);
        return -(error != 0 ? error : EACCES);
    }
    // Released into fi->fh and reclaimed only by OpRelease, which also destroys the FileHandle.
    fi->fh = reinterpret_cast<uint64_t>(std::make_unique<OpenFile>(OpenFile{target.fd, std::move(handle)}).release());
    return 0;
}

// unlink and rmdir: a create with DELETE, then the disposition on that handle.
int DeleteCommon(const char* path, bool directory) {
    FuseVolume* self = Self();
    const char* rel = Relative(path);
    int flag = directory ? AT_REMOVEDIR : 0;
    Parent parent(self->dirFd(), rel);
    // doUnlink either runs directly for the host or becomes the SetInformation target, so a folder
    // that could not be opened yields its errno at that moment.
    auto doUnlink = [&] {
        if (parent.error() != 0) {
            errno = parent.error();
            return -1;
        }
        return unlinkat(parent.fd(), parent.name(), flag);
    };
    if (FromHost()) return doUnlink() == 0 ? 0 : -errno;
    std::unique_ptr<FileHandle> handle;
    try {
        handle = std::make_unique<FileHandle>(self->volume(), path);
    } catch (const std::length_error&) {
        return -ENAMETOOLONG;
    }
    Caller caller = CallerOf();
    LookupTarget lookup(parent);
    // The handle is opened with DELETE first so that filters can refuse the delete itself. The
    // lookup only checks that the name exists, and the unlink runs only if the disposition below
    // is allowed.
    NTSTATUS status = Create(caller, *handle, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                             FILE_OPEN << 24 | (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE), lookup);
    if (!NtSuccess(status)) return -ErrnoOf(status, lookup.error);
    // Sets delete-on-close to 1; doUnlink removes the name right away, not at close.
    FILE_DISPOSITION_INFORMATION info{1};
    auto apply = MakeApply(doUnlink);
    status = SetInformation(caller, *handle, FileDispositionInformation, &info, sizeof info, apply);
    return -ErrnoOf(status, apply.error);
}

// The source of a rename or link: opened without DELETE or write access.
NTSTATUS OpenSource(const Caller& caller, FileHandle& handle, const Parent& parent, int& error) {
    LookupTarget lookup(parent);
    // Asks only to read attributes, so filters see the source as a plain lookup; the change itself
    // is judged later, at SetInformation.
    NTSTATUS status = Create(caller, handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN << 24, lookup);
    error = lookup.error;
    return status;
}

// Opens the source, converts the destination into the normalized name that the rename information
// carries, then lets SetInformation decide whether call runs. replace becomes the information's
// replace-if-exists flag, and call's errno wins over the status through ErrnoOf.
template <typename Call>
int RenameOrLink(const char* from, const Parent& fromParent, const char* to, FILE_INFORMATION_CLASS infoClass,
                 bool replace, Call call) {
    FuseVolume* self = Self();
    Caller caller = CallerOf();
    std::unique_ptr<FileHandle> source;
    try {
        source = std::make_unique<FileHandle>(self->volume(), from);
    } catch (const std::length_error&) {
        return -ENAMETOOLONG;
    }
    int error = 0;
    NTSTATUS status = OpenSource(caller, *source, fromParent, error);
    if (!NtSuccess(status)) return -ErrnoOf(status, error);
    std::u16string target;
    try {
        // A temporary FileHandle is built only to normalize the destination name; it opens
        // nothing.
        target = FileHandle(self->volume(), to).NormalizedName();
    } catch (const std::length_error&) {
        return -ENAMETOOLONG;
    }
    ULONG length = 0;
    // length receives the byte count to pass on; the buffer is made of uint64_t words, so it is
    // 8-byte aligned.
    std::vector<uint64_t> info = MakeRenameInformation(replace, target, length);
    auto apply = MakeApply(std::move(call));
    status = SetInformation(caller, *source, infoClass, info.data(), length, apply);
    return -ErrnoOf(status, apply.error);
}

// ---- Operations ---------------------------------------------------------------------------

void* OpInit(fuse_conn_info*, fuse_config* cfg) {
    // use_ino makes the st_ino that getattr and readdir fill in the inode numbers callers see.
    // nullpath_ok lets libfuse pass a null path to operations that have an open file, which is why
    // those operations use fi alone.
    cfg->use_ino = 1;
    cfg->nullpath_ok = 1;
    // An unlinked file that is still open is really gone below, not renamed to .fuse_hidden.
    cfg->hard_remove = 1;
    // Every change goes through this mount, so what the kernel caches stays true for a while;
    // auto_cache drops cached pages when a file changed by other means.
    cfg->entry_timeout = 1.0;
    cfg->attr_timeout = 1.0;
    // Nothing is cached as missing, so a name created below by other means is found at the next
    // lookup.
    cfg->negative_timeout = 0;
    cfg->auto_cache = 1;
    // The returned pointer becomes private_data for every later request, which Self reads back as
    // this FuseVolume.
    return fuse_get_context()->private_data;
}

// With an open file the stat comes from its descriptor, which keeps working after the name is
// gone. By name, a final symbolic link is reported as itself.
int OpGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    int rc = fi != nullptr ? fstat(FileOf(fi)->fd, st)
                           : fstatat(Self()->dirFd(), Relative(path), st, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH);
    return rc == 0 ? 0 : -errno;
}

// Reads at most size-1 bytes and terminates them, so a longer target comes back cut to size-1.
// Size 0 leaves no room for the terminator and is refused.
int OpReadlink(const char* path, char* buffer, size_t size) {
    if (size == 0) return -EINVAL;
    Parent parent(Self()->dirFd(), Relative(path));
    if (parent.error() != 0) return -parent.error();
    ssize_t n = readlinkat(parent.fd(), parent.name(), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = 0;
    return 0;
}

// No filter callback runs for mknod, mkdir or symlink; each makes its node as the caller so the
// node gets the caller's ownership.
int OpMknod(const char* path, mode_t mode, dev_t rdev) {
    Parent parent(Self()->dirFd(), Relative(path));
    if (parent.error() != 0) return -parent.error();
    CallerCredentials credentials;
    int rc = S_ISFIFO(mode) ? mkfifoat(parent.fd(), parent.name(), mode) : mknodat(parent.fd(), parent.name(), mode, rdev);
    return rc == 0 ? 0 : -errno;
}

int OpMkdir(const char* path, mode_t mode) {
    Parent parent(Self()->dirFd(), Relative(path));
    if (parent.error() != 0) return -parent.error();
    CallerCredentials credentials;
    return mkdirat(parent.fd(), parent.name(), mode) == 0 ? 0 : -errno;
}

int OpSymlink(const char* target, const char* path) {
    Parent parent(Self()->dirFd(), Relative(path));
    if (parent.error() != 0) return -parent.error();
    CallerCredentials credentials;
    return symlinkat(target, parent.fd(), parent.name()) == 0 ? 0 : -errno;
}

int OpUnlink(const char* path) { return DeleteCommon(path, false); }
int OpRmdir(const char* path) { return DeleteCommon(path, true); }

// Host renames go straight to renameat2. Otherwise an exchange is asked as two renames, and a
// rename that would replace an existing name first asks the filters to delete the victim; then the
// rename itself is asked and run.
int OpRename(const char* from, const char* to, unsigned int flags) {
    FuseVolume* self = Self();
    int dirFd = self->dirFd();
    const char* relFrom = Relative(from);
    const char* relTo = Relative(to);
    Parent source(dirFd, relFrom);
    Parent targetParent(dirFd, relTo);
    auto doRename = [&] {
        if (source.error() != 0 || targetParent.error() != 0) {
            errno = source.error() != 0 ? source.error() : targetParent.error();
            return -1;
        }
        return renameat2(source.fd(), source.name(), targetParent.fd(), targetParent.name(), flags);
    };
    if (FromHost()) return doRename() == 0 ? 0 : -errno;
    if ((flags & RENAME_EXCHANGE) != 0) {
        // Both names move: each is a rename of its own.
        int rc = RenameOrLink(to, targetParent, from, FileRenameInformation, true, [] { return 0; });
        if (rc != 0) return rc;
        return RenameOrLink(from, source, to, FileRenameInformation, true, doRename);
    }
    struct stat st{};
    // The victim check runs only when replacing is allowed and the destination exists. An error
    // opening the destination's folder skips the check and shows up later in doRename.
    if ((flags & RENAME_NOREPLACE) == 0 && targetParent.error() == 0 &&
        fstatat(targetParent.fd(), targetParent.name(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Replacing a file destroys it as a delete does: ask about it as one.
        std::unique_ptr<FileHandle> victim;
        try {
            victim = std::make_unique<FileHandle>(self->volume(), to);
        } catch (const std::length_error&) {
            return -ENAMETOOLONG;
        }
        Caller caller = CallerOf();
        LookupTarget lookup(targetParent);
        NTSTATUS status = Create(caller, *victim, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                 FILE_OPEN << 24 | (S_ISDIR(st.st_mode) ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE),
                                 lookup);
        if (!NtSuccess(status)) return -ErrnoOf(status, lookup.error);
        FILE_DISPOSITION_INFORMATION info{1};
        auto nothing = MakeApply([] { return 0; });  // the rename below does it
        status = SetInformation(caller, *victim, FileDispositionInformation, &info, sizeof info, nothing);
        // The status alone decides here, since nothing ran below that could give an errno.
        if (!NtSuccess(status)) return -ErrnoOf(status, 0);
    }
    // replace is true unless RENAME_NOREPLACE was passed, so the rename information matches
    // renameat2's own flags.
    return RenameOrLink(from, source, to, FileRenameInformation, (flags & RENAME_NOREPLACE) == 0, doRename);
}

int OpLink(const char* from, const char* to) {
    int dirFd = Self()->dirFd();
    const char* relFrom = Relative(from);
    const char* relTo = Relative(to);
    Parent source(dirFd, relFrom);
    Parent target(dirFd, relTo);
    auto doLink = [&] {
        if (source.error() != 0 || target.error() != 0) {
            errno = source.error() != 0 ? source.error() : target.error();
            return -1;
        }
        return linkat(source.fd(), source.name(), target.fd(), target.name(), 0);
    };
    if (FromHost()) return doLink() == 0 ? 0 : -errno;
    // Asked as FileLinkInformation with replace false; linkat never replaces an existing name and
    // fails with EEXIST instead.
    return RenameOrLink(from, source, to, FileLinkInformation, false, doLink);
}

int OpChmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (fi != nullptr) return fchmod(FileOf(fi)->fd, mode) == 0 ? 0 : -errno;
    Parent parent(Self()->dirFd(), Relative(path));
    if (parent.error() != 0) return -parent.error();
    return fchmodat(parent.fd(), parent.name(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

// Like chmod and utimens, this runs as the host with no filter callback; the kernel's
// default_permissions check is the only one applied.
int OpChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (fi != nullptr) return fchown(FileOf(fi)->fd, uid, gid) == 0 ? 0 : -errno;
    Parent parent(Self()->dirFd(), Relative(path));
    if (parent.error() != 0) return -parent.error();
    return fchownat(parent.fd(), parent.name(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int OpTruncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi != nullptr) return ftruncate(FileOf(fi)->fd, size) == 0 ? 0 : -errno;
    FuseVolume* self = Self();
    const char* rel = Relative(path);
    if (FromHost()) {
        // O_NONBLOCK keeps an open of a FIFO from waiting for a reader.
        int fd = OpenBeneath(self->dirFd(), rel, O_WRONLY | O_NONBLOCK, 0);
        if (fd < 0) return -errno;
        int rc = ftruncate(fd, size) == 0 ? 0 : -errno;
        close(fd);
        return rc;
    }
    // Truncating by name writes the file: a create for writing first.
    std::unique_ptr<FileHandle> handle;
    try {
        handle = std::make_unique<FileHandle>(self->volume(), path);
    } catch (const std::length_error&) {
        return -ENAMETOOLONG;
    }
    // asCaller is false because nothing is created, so the open runs as the host. The descriptor
    // lives only for the ftruncate and is closed right after it.
    OpenTarget target(self->dirFd(), rel, O_WRONLY | O_NONBLOCK, 0, false);
    NTSTATUS status = Create(CallerOf(), *handle, FILE_GENERIC_WRITE, FILE_OPEN << 24 | FILE_NON_DIRECTORY_FILE, target);
    if (!NtSuccess(status) || target.fd < 0) {
        if (target.fd >= 0) close(target.fd);
        return -ErrnoOf(status, target.error);
    }
    int rc = ftruncate(target.fd, size) == 0 ? 0 : -errno;
    close(target.fd);
    return rc;
}

int OpUtimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    if (fi != nullptr) return futimens(FileOf(fi)->fd, tv) == 0 ? 0 : -errno;
    Parent parent(Self()->dirFd(), Relative(path));
    if (parent.error() != 0) return -parent.error();
    return utimensat(parent.fd(), parent.name(), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int OpOpen(const char* path, fuse_file_info* fi) { return OpenCommon(path, fi->flags, 0, fi); }

// create is open with O_CREAT added, which turns on OpenCommon's creates flag and therefore the
// caller's credentials.
int OpCreate(const char* path, mode_t mode, fuse_file_info* fi) { return OpenCommon(path, fi->flags | O_CREAT, mode, fi); }

// Returns no data, only a buffer that names the file's descriptor and offset; libfuse then reads
// or splices from that descriptor, and near end of file it can yield fewer than size bytes.
int OpReadBuf(const char*, fuse_bufvec** out, size_t size, off_t offset, fuse_file_info* fi) {
    // libfuse takes this vector and frees it with free(): its allocation is libfuse's contract.
    auto vec = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
    if (vec == nullptr) return -ENOMEM;
    *vec = FUSE_BUFVEC_INIT(size);
    vec->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    vec->buf[0].fd = FileOf(fi)->fd;
    vec->buf[0].pos = offset;
    *out = vec;
    return 0;
}

// fuse_buf_copy writes the incoming buffers to the descriptor at offset and returns the number of
// bytes written or a negative errno, which is returned unchanged.
int OpWriteBuf(const char*, fuse_bufvec* in, off_t offset, fuse_file_info* fi) {
    fuse_bufvec destination = FUSE_BUFVEC_INIT(fuse_buf_size(in));
    destination.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    destination.buf[0].fd = FileOf(fi)->fd;
    destination.buf[0].pos = offset;
    return static_cast<int>(fuse_buf_copy(&destination, in, FUSE_BUF_SPLICE_NONBLOCK));
}

int OpStatfs(const char*, struct statvfs* st) { return fstatvfs(Self()->dirFd(), st) == 0 ? 0 : -errno; }

int OpRelease(const char*, fuse_file_info* fi) {
    // The handle closes: its contexts are released with it.
    std::unique_ptr<OpenFile> file(FileOf(fi));
    // The descriptor is closed first; on return the unique_ptr destroys the OpenFile and, with it,
    // the FileHandle.
    close(file->fd);
    return 0;
}

int OpFsync(const char*, int datasync, fuse_file_info* fi) {
    int fd = FileOf(fi)->fd;
    return (datasync != 0 ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : -errno;
}

// A readable descriptor rather than O_PATH, because fdopendir must read entries through it. Once
// fdopendir succeeds the DIR owns fd, and closedir in OpReleasedir closes it.
int OpOpendir(const char* path, fuse_file_info* fi) {
    int fd = OpenBeneath(Self()->dirFd(), Relative(path), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        int error = errno;
        close(fd);
        return -error;
    }
    fi->fh = reinterpret_cast<uint64_t>(std::make_unique<OpenDir>(OpenDir{dir}).release());
    return 0;
}

// Resumes where the last call stopped: offset is the telldir cookie given to the filler along with
// the previous entry. An entry the filler refused stays in d->entry and is sent first next time,
// so none is skipped; a different offset seeks and drops it.
int OpReaddir(const char*, void* buffer, fuse_fill_dir_t filler, off_t offset, fuse_file_info* fi,
              fuse_readdir_flags) {
    auto* d = reinterpret_cast<OpenDir*>(fi->fh);
    if (offset != d->offset) {
        seekdir(d->dir, offset);
        d->entry = nullptr;
        d->offset = offset;
    }
    while (true) {
        if (d->entry == nullptr) {
            d->entry = readdir(d->dir);
            if (d->entry == nullptr) break;
        }
        struct stat st{};
        st.st_ino = d->entry->d_ino;
        // Shifts d_type into the S_IFMT bits: DT_DIR, which is 4, becomes 040000, which is
        // S_IFDIR.
        st.st_mode = static_cast<mode_t>(d->entry->d_type) << 12;
        off_t next = telldir(d->dir);
        if (filler(buffer, d->entry->d_name, &st, next, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
        d->entry = nullptr;
        d->offset = next;
    }
    return 0;
}

int OpReleasedir(const char*, fuse_file_info* fi) {
    std::unique_ptr<OpenDir> d(reinterpret_cast<OpenDir*>(fi->fh));
    closedir(d->dir);
    return 0;
}

int OpFallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    return fallocate(FileOf(fi)->fd, mode, offset, length) == 0 ? 0 : -errno;
}

// whence is passed through unchanged, so SEEK_DATA and SEEK_HOLE reach the file below.
off_t OpLseek(const char*, off_t offset, int whence, fuse_file_info* fi) {
    off_t result = lseek(FileOf(fi)->fd, offset, whence);
    return result < 0 ? -errno : result;
}

// Built once, on first use, as a function-local static whose initialization is thread-safe.
// Callbacks left unset stay null, and libfuse handles those requests without them.
const fuse_operations& Operations() {
    static const fuse_operations ops = [] {
        fuse_operations o{};
        o.init = OpInit;
        o.getattr = OpGetattr;
        o.readlink = OpReadlink;
        o.mknod = OpMknod;
        o.mkdir = OpMkdir;
        o.symlink = OpSymlink;
        o.unlink = OpUnlink;
        o.rmdir = OpRmdir;
        o.rename = OpRename;
        o.link = OpLink;
        o.chmod = OpChmod;
        o.chown = OpChown;
        o.truncate = OpTruncate;
        o.utimens = OpUtimens;
        o.open = OpOpen;
        o.create = OpCreate;
        o.read_buf = OpReadBuf;
        o.write_buf = OpWriteBuf;
        o.statfs = OpStatfs;
        o.release = OpRelease;
        o.fsync = OpFsync;
        o.opendir = OpOpendir;
        o.readdir = OpReaddir;
        o.releasedir = OpReleasedir;
        o.fallocate = OpFallocate;
        o.lseek = OpLseek;
        return o;
    }();
    return ops;
}

// Shared by every volume in the process; combined with the pid it makes each mount's subtype
// unique.
std::atomic<unsigned> mountGeneration{0};

}  // namespace

FuseVolume::FuseVolume(VolumePtr volume) : volume_(std::move(volume)) {}

// Unmount can return while the session is still running; in that case this join waits for the loop
// to end.
FuseVolume::~FuseVolume() {
    if (mounted()) Unmount();
    // A session still serving handles opened before the unmount uses this object: the
    // owner keeps such volumes alive (see Unmount); waiting here is the last resort.
    if (loop_.joinable()) loop_.join();
}

// The host directory is opened before anything is mounted over it, because afterwards its path
// leads into this mount. Each failure undoes what came before it: the fuse object, then the
// descriptor.
bool FuseVolume::Mount(std::string& error) {
    const VolumeInfo& info = InfoOf(volume_);
    mountpoint_ = info.hostDir.string();
    // The files below stay reachable through this descriptor once the mount covers them.
    dirFd_ = open(mountpoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        error = "cannot open " + mountpoint_ + ": " + std::strerror(errno);
        return false;
    }
    // A subtype of its own per mount, so that the helper that unmounts after the host's death
    // can never take a later mount at the same place for this one.
    std::string subtype = "nvflt" + std::to_string(getpid()) + "g" + std::to_string(++mountGeneration);
    // The type the kernel lists this mount under; WatchMount and ForgetMount receive it together
    // with the mountpoint.
    mountType_ = "fuse." + subtype;
    // allow_other lets any user reach the drive, default_permissions makes the kernel check mode
    // bits before calling in, and auto_unmount has the helper unmount if the host dies.
    std::string options = "allow_other,default_permissions,auto_unmount,fsname=norvane-" +
                          std::string(1, info.letter) + ",subtype=" + subtype;
    std::string program = "nv_fltmgr_host";
    std::string dashO = "-o";
    char* argv[] = {program.data(), dashO.data(), options.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    fuse_ = fuse_new(&args, &Operations(), sizeof(fuse_operations), this);
    if (fuse_ == nullptr) {
        error = "fuse_new failed";
        close(dirFd_);
        dirFd_ = -1;
        return false;
    }
    if (fuse_mount(fuse_, mountpoint_.c_str()) != 0) {
        error = "cannot mount over " + mountpoint_ + " (is /dev/fuse there and fusermount3 installed?)";
        fuse_destroy(fuse_);
        fuse_ = nullptr;
        close(dirFd_);
        dirFd_ = -1;
        return false;
    }
    WatchMount(mountType_, mountpoint_);
    // Cleared before the thread starts so that Unmount never mistakes an earlier session's end for
    // this one's.
    ended_ = false;
    loop_ = std::thread([this] { Loop(); });
    return true;
}

void FuseVolume::Loop() {
    fuse_loop_config* config = fuse_loop_cfg_create();
    // clone_fd gives each worker thread its own descriptor for the fuse device.
    fuse_loop_cfg_set_clone_fd(config, 1);
    fuse_loop_cfg_set_idle_threads(config, 8);
    // Requests may wait for the service's answer as long as it takes: keep enough threads
    // that other programs are not held up behind them.
    fuse_loop_cfg_set_max_threads(config, 256);
    // Blocks until the session ends, which the lazy unmount brings about once no file under the
    // mount is still open.
    int rc = fuse_loop_mt(fuse_, config);
    fuse_loop_cfg_destroy(config);
    if (rc != 0) Log("%c: the FUSE session ended with %d", InfoOf(volume_).letter, rc);
    // notify_all wakes any thread waiting on ended_; Unmount polls it instead.
    ended_ = true;
    ended_.notify_all();
}

// Returns false and leaves fuse_, dirFd_ and the thread in place when the loop still serves
// handles after five seconds; it returns true at once when nothing is mounted.
bool FuseVolume::Unmount() {
    if (fuse_ == nullptr) return true;
    // Lazy: files that are open keep working until they are closed; new opens see the
    // directory below at once.
    ForgetMount(mountType_, mountpoint_);
    if (umount2(mountpoint_.c_str(), MNT_DETACH) != 0) {
        Log("%c: cannot unmount %s: %s", InfoOf(volume_).letter, mountpoint_.c_str(), std::strerror(errno));
    }
    // Polls every 10 ms, so the deadline bounds the wait even if ended_ is never set.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended_.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended_.load()) {
        Log("%c: handles opened before the unmount are still in use; serving them on", InfoOf(volume_).letter);
        return false;
    }
    // The loop has returned, so no request thread touches fuse_ or dirFd_ from here on.
    loop_.join();
    fuse_unmount(fuse_);  // releases the unmount helper
    fuse_destroy(fuse_);
    fuse_ = nullptr;
    close(dirFd_);
    dirFd_ = -1;
    return true;
}

}  // namespace win::flt
