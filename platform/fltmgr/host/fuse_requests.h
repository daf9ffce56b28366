// What the drive's FUSE requests share: the caller, the mapping of errors both ways, the
// targets through which a create or set-information reaches the files below once no filter
// completed it, the handles kept in fi->fh, and the delete, rename and link questions.
#pragma once

#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/fltmgr/host/fuse_volume.h"

namespace win::flt::requests {

// Cached names and attributes stay true for a while: every change goes through this mount.
constexpr double kTimeout = 1.0;

FuseVolume& VolumeOf(fuse_req_t req);
Inode& NodeOf(fuse_req_t req, fuse_ino_t ino);

std::string ProcPath(int fd);

Caller CallerOf(fuse_req_t req);

// The caller of a request that the filters decide on, for as long as they do: when the
// waiting program gets a signal the kernel interrupts the request (FUSE_INTERRUPT), and its
// waits for an answer end; the request then ends with EINTR and nothing happens below.
class AskingCaller {
public:
    explicit AskingCaller(fuse_req_t req);
    // Withdraws the interrupt handler: only then may the request be answered.
    ~AskingCaller();
    AskingCaller(const AskingCaller&) = delete;
    AskingCaller& operator=(const AskingCaller&) = delete;
    const Caller& caller() const { return caller_; }

private:
    fuse_req_t req_;
    Cancellation cancellation_;
    Caller caller_;
};

// The host's own requests (loading a driver image from an attached drive, say) pass below
// without callbacks: a filter must never wait on the host that serves it.
bool FromHost(fuse_req_t req);

// Objects are created with the caller's ownership; the kernel has checked the caller's
// permissions already (default_permissions). setfsuid is per thread.
class CallerCredentials {
public:
    explicit CallerCredentials(fuse_req_t req) {
        const fuse_ctx* context = fuse_req_ctx(req);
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

// What a caller creates gets the permission bits the caller asked for, masked by the caller's
// umask only: the kernel passes the mode unmasked with the umask (FUSE_CAP_DONT_MASK), and
// the file system below applies it as for the caller, or a folder's default ACL instead. The
// host's own umask never takes part: each FUSE thread has its own file-system context
// (unshare(CLONE_FS)), whose umask is set to the caller's before each creating call.
void UseCallersUmask(fuse_req_t req);

NTSTATUS StatusOfErrno(int error);

// What the caller sees: the error of the operation below when it ran, EACCES when a filter
// completed the request with a failure.
int ErrnoOf(NTSTATUS status, int operationErrno);

// Which object a name in a folder is, so that the nodes' names follow what a request changed.
struct Identity {
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
};
Identity IdentityOf(int dirFd, const char* name);

// A named object below: the folder that holds it and its name, or (empty name) the object
// a descriptor holds itself; `path` is its name on the drive. `found`: what the name was when
// the request's create looked it up. The kernel holds the folders of an unlink, rmdir or rename
// locked for the whole request, so no request through this mount renames it meanwhile.
struct Entry {
    int dirFd;
    const char* name;
    std::string path;
    Identity found{};
};

// The FILE_OBJECT of a request; empty (and `error` set) when the name is too long for one
// or the object is no longer below the drive.
std::unique_ptr<FileHandle> HandleFor(FuseVolume& volume, const std::string& path, int& error);

// A create that opens nothing below: it checks that the object exists, and notes which it is.
struct LookupTarget final : CreateTarget {
    Entry& entry;
    int error = 0;
    explicit LookupTarget(Entry& e) : entry(e) {}
    NTSTATUS Open(bool& isDirectory) override {
        struct stat st{};
        int flags = AT_SYMLINK_NOFOLLOW | (*entry.name == 0 ? AT_EMPTY_PATH : 0);
        if (fstatat(entry.dirFd, entry.name, &st, flags) != 0) {
            error = errno;
            return StatusOfErrno(error);
        }
        isDirectory = S_ISDIR(st.st_mode);
        entry.found = {true, st.st_dev, st.st_ino};
        return STATUS_SUCCESS;
    }
};

// A create that opens a file below: `open` returns a descriptor or -1 with errno. What the
// descriptor is (`st`, when `statted`) serves the open's reply too.
template <typename OpenCall>
struct OpenTarget final : CreateTarget {
    OpenCall open;
    int fd = -1;
    int error = 0;
    struct stat st{};
    bool statted = false;
    explicit OpenTarget(OpenCall call) : open(std::move(call)) {}
    NTSTATUS Open(bool& isDirectory) override {
        fd = open();
        if (fd < 0) {
            error = errno;
            return StatusOfErrno(error);
        }
        statted = fstat(fd, &st) == 0;
        isDirectory = statted && S_ISDIR(st.st_mode);
        return STATUS_SUCCESS;
    }
};
template <typename OpenCall>
OpenTarget<OpenCall> MakeOpen(OpenCall call) {
    return OpenTarget<OpenCall>(std::move(call));
}

// A set-information whose effect below is one call.
template <typename Call>
struct ApplyTarget final : SetInfoTarget {
    Call call;
    int error = 0;
    explicit ApplyTarget(Call c) : call(std::move(c)) {}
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
    OpenFile(int descriptor, std::unique_ptr<FileHandle> fileHandle) : fd(descriptor), handle(std::move(fileHandle)) {}
    ~OpenFile() { close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd;
    std::unique_ptr<FileHandle> handle;  // none for the host's own opens
};
inline OpenFile& FileOf(fuse_file_info* fi) { return *reinterpret_cast<OpenFile*>(fi->fh); }

struct OpenDir {
    explicit OpenDir(DIR* opened) : dir(opened) {}
    ~OpenDir() { closedir(dir); }
    OpenDir(const OpenDir&) = delete;
    OpenDir& operator=(const OpenDir&) = delete;

    DIR* dir;
    dirent* entry = nullptr;  // read but not yet given to the kernel
    off_t offset = 0;
};

// fi->fh owns its object from the open to the release.
template <typename T>
void Keep(fuse_file_info* fi, std::unique_ptr<T> object) {
    fi->fh = reinterpret_cast<uint64_t>(object.release());
}
template <typename T>
std::unique_ptr<T> TakeBack(fuse_file_info* fi) {
    std::unique_ptr<T> object(reinterpret_cast<T*>(fi->fh));
    fi->fh = 0;
    return object;
}

ULONG Disposition(int flags);

ACCESS_MASK AccessOf(int flags);

// The kernel passes internal bits with the open flags (an exec open carries __FMODE_EXEC);
// only open flags go on.
constexpr int kOpenFlags = O_ACCMODE | O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_APPEND | O_NONBLOCK | O_DSYNC |
                           O_SYNC | O_DIRECT | O_LARGEFILE | O_DIRECTORY | O_NOFOLLOW | O_NOATIME | O_CLOEXEC;

// Looks a name up below a folder and answers with its entry (one lookup counted).
int FindEntry(FuseVolume& volume, Inode& parent, const char* name, fuse_entry_param& entry);

void ReplyEntry(fuse_req_t req, Inode& parent, const char* name);

// Cached pages of a file survive its next open when it has not changed meanwhile. `opened`:
// what the new descriptor is; none when that is unknown (the pages are then dropped).
void KeepCacheIfUnchanged(Inode& inode, const struct stat* opened, fuse_file_info* fi);

// A delete (unlink, rmdir, or the target that a rename replaces): a create with DELETE,
// then the disposition on that handle, whose effect below is `remove`.
template <typename Call>
int AskDelete(fuse_req_t req, Entry& victim, bool directory, Call remove) {
    int error = 0;
    auto handle = HandleFor(VolumeOf(req), victim.path, error);
    if (!handle) return error;
    AskingCaller asking(req);
    const Caller& caller = asking.caller();
    LookupTarget lookup(victim);
    NTSTATUS status = Create(caller, *handle, DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                             FILE_OPEN << 24 | (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE), lookup);
    if (!NtSuccess(status)) return ErrnoOf(status, lookup.error);
    FILE_DISPOSITION_INFORMATION info{1};
    auto apply = MakeApply(std::move(remove));
    status = SetInformation(caller, *handle, FileDispositionInformation, &info, sizeof info, apply);
    return ErrnoOf(status, apply.error);
}

// A rename or link: the source opened without DELETE or write access, then rename or link
// information naming the target; its effect below is `call`.
template <typename Call>
int AskRenameOrLink(fuse_req_t req, Entry& source, const std::string& targetPath,
                    FILE_INFORMATION_CLASS infoClass, bool replace, Call call) {
    FuseVolume& volume = VolumeOf(req);
    int error = 0;
    auto handle = HandleFor(volume, source.path, error);
    if (!handle) return error;
    AskingCaller asking(req);
    const Caller& caller = asking.caller();
    LookupTarget lookup(source);
    NTSTATUS status = Create(caller, *handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN << 24, lookup);
    if (!NtSuccess(status)) return ErrnoOf(status, lookup.error);
    auto target = HandleFor(volume, targetPath, error);
    if (!target) return error;
    ULONG length = 0;
    std::vector<uint64_t> info = MakeRenameInformation(replace, target->NormalizedName(), length);
    auto apply = MakeApply(std::move(call));
    status = SetInformation(caller, *handle, infoClass, info.data(), length, apply);
    return ErrnoOf(status, apply.error);
}

}  // namespace win::flt::requests
