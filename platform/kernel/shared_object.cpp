#include "platform/kernel/shared_object.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/kernel/futex.h"
#include "platform/kernel/names.h"
#include "platform/kernel/truncation_guard.h"
#include "platform/root/machine_root.h"

namespace win::detail {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMagic = 0x4F4B564E;  // "NVKO"
constexpr uint32_t kVersion = 2;
constexpr size_t kPage = 4096;
static_assert(sizeof(ObjectBlock) <= kPage);
static_assert(sizeof(Doorbell) <= kPage);
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);

constexpr const char* kDoorbellFile = ".doorbell";
// Tries at one name before giving up; between tries that found a lock taken, a pause that
// grows to 2 ms (about half a second in all: longer than any opener or closer holds one).
constexpr int kOpenAttempts = 300;

[[noreturn]] void Throw(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

int Flock(int fd, int op) {
    int r;
    do {
        r = flock(fd, op);
    } while (r != 0 && errno == EINTR);
    return r;
}

// Opens (never through a symbolic link, never blocking on a FIFO) the entry of the folder,
// creating it with mode 0666 when it is missing and create is set (the doorbell). An existing entry is
// never opened with O_CREAT: protected_regular would refuse another user's file in a sticky
// folder. Returns -1 with errno set.
int OpenEntry(int dirfd, const std::string& name, int access, bool create) {
    const int flags = access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    for (;;) {
        int fd = openat(dirfd, name.c_str(), flags);
        if (fd >= 0 || errno != ENOENT || !create) return fd;
        fd = openat(dirfd, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            fchmod(fd, 0666);  // the umask is not meant to narrow Everyone access
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
}

// The machine root whose run folders this process (as root) has checked, guarded by
// CheckedRootMutex: root's folders stay as root left them, so once is enough.
std::mutex& CheckedRootMutex() {
    static std::mutex m;
    return m;
}
std::string& CheckedRoot() {
    static auto* root = new std::string;
    return *root;
}

bool RootFoldersChecked() {
    std::lock_guard lock(CheckedRootMutex());
    return CheckedRoot() == MachineRoot().string();
}

bool CheckRootFolders() {
    if (!EnsureRootFolder(RunDir(), 0755) || !EnsureRootFolder(GlobalObjectsDir(), 01777) ||
        !EnsureRootFolder(RunDir() / "session", 01777)) {
        return false;
    }
    std::lock_guard lock(CheckedRootMutex());
    CheckedRoot() = MachineRoot().string();
    return true;
}

// The folder of a namespace; with create, made when missing. run/ is root's own (0755);
// the namespace parents run/global and run/session and every namespace folder are sticky
// (1777): any user makes objects there, and only their owners (or root) remove them.
// Root checks (and repairs) each folder on the way, so that none is another user's.
int OpenNamespaceDir(const fs::path& dir, bool create) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (geteuid() == 0 && create) {
        for (int pass = 0; pass < 2; ++pass) {
            // A second pass when the folders checked before are gone (a root made anew).
            if ((pass == 1 || !RootFoldersChecked()) && !CheckRootFolders()) return -1;
            if (dir != GlobalObjectsDir() && !MakeDirs(dir, 01777)) return -1;
            const int fd = open(dir.c_str(), flags);
            if (fd >= 0 || errno != ENOENT) return fd;
        }
        return -1;
    }
    int fd = open(dir.c_str(), flags);
    if (fd >= 0 || errno != ENOENT || !create) return fd;
    std::error_code ec;
    if (!fs::is_directory(RunDir(), ec)) MakeDirs(RunDir(), 0755);
    MakeDirs(GlobalObjectsDir(), 01777);  // may fail for a user; the next step tells
    MakeDirs(RunDir() / "session", 01777);
    if (!MakeDirs(dir, 01777)) return -1;
    return open(dir.c_str(), flags);
}

// The objects this process holds, one per file, so that all its handles to an object share
// one mapping (and one shared lock per process and file).
std::mutex& TableMutex() {
    static std::mutex m;
    return m;
}
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SharedObject>>& Table() {
    static auto* table = new std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SharedObject>>;
    return *table;
}

// Every doorbell this process has mapped, by file path; mapped for the life of the process.
std::mutex& BellsMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::pair<std::string, Doorbell*>>& Bells() {
    static auto* bells = new std::vector<std::pair<std::string, Doorbell*>>;
    return *bells;
}

Doorbell* MapDoorbell(int dirfd, const fs::path& dir) {
    std::string key = (dir / kDoorbellFile).string();
    std::lock_guard lock(BellsMutex());
    for (const auto& [path, bell] : Bells()) {
        if (path == key) return bell;
    }
    Fd fd(OpenEntry(dirfd, kDoorbellFile, O_RDWR, true));
    if (!fd) return nullptr;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // Growing is idempotent, so racing creators need no lock; the page reads as zeroes.
    if (st.st_size < static_cast<off_t>(kPage) && ftruncate(fd.get(), kPage) != 0) return nullptr;
    void* p = MapGuardedPage(fd.get());
    if (p == nullptr) return nullptr;
    auto* bell = static_cast<Doorbell*>(p);
    Bells().emplace_back(std::move(key), bell);
    return bell;
}

Doorbell* FindDoorbell(const fs::path& dir) {
    const std::string key = (dir / kDoorbellFile).string();
    std::lock_guard lock(BellsMutex());
    for (const auto& [path, bell] : Bells()) {
        if (path == key) return bell;
    }
    return nullptr;
}

// The machine's doorbell, in the global folder (made when missing), so that one wait can
// cover global and session objects; null when the global folder cannot be had (a user in a
// root whose global folder is not made yet).
Doorbell* MachineDoorbell() {
    const fs::path global = GlobalObjectsDir();
    if (Doorbell* bell = FindDoorbell(global)) return bell;
    Fd gfd(OpenNamespaceDir(global, true));
    return gfd ? MapDoorbell(gfd.get(), global) : nullptr;
}

void* MapBlock(int fd) {
    return MapGuardedPage(fd);
}

void Publish(SharedObject& o, ObjectKind kind, const Initialiser& init, uint32_t extraFlags = 0) {
    ObjectBlock& b = *o.block;
    b.version = kVersion;
    b.kind = static_cast<uint32_t>(kind);
    init(o);
    b.flags |= extraFlags;
    std::atomic_ref<uint32_t>(b.magic).store(kMagic, std::memory_order_release);
}

const char* KindName(ObjectKind kind) {
    return kind == ObjectKind::Event ? "event" : "mutex";
}

}  // namespace

Doorbell* LocalDoorbell() {
    // Anonymous shared memory, so that children forked later share it with us as they share
    // our unnamed objects.
    static Doorbell* bell = [] {
        void* p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<Doorbell*>(p);
    }();
    return bell;
}

void Ring(Doorbell* bell) {
    if (std::atomic_ref<uint32_t>(bell->waiters).load() == 0) return;
    std::atomic_ref<uint32_t>(bell->ring).fetch_add(1);
    FutexWake(&bell->ring, kWakeAll);
}

void SharedObject::RingDoorbells() const {
    if (named) {
        Ring(doorbell);
        return;
    }
    Ring(LocalDoorbell());
    std::lock_guard lock(BellsMutex());
    for (const auto& entry : Bells()) Ring(entry.second);
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the name in the folder still leads to the file st describes.
bool NameLeadsTo(int dirfd, const std::string& name, const struct stat& st) {
    struct stat now {};
    return fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, st);
}

// A file an opener asking for an owner-only object accepts: its own user's regular file
// that no one else may read or write.
bool IsOwnerOnlyFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// A hidden name no other process picks: our ids, a count, and random bits, so that another
// user cannot make it first by guessing.
std::string UniqueName(const char* prefix) {
    static std::atomic<uint64_t> counter{0};
    uint64_t salt = 0;
    if (getrandom(&salt, sizeof salt, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof salt)) {
        salt = static_cast<uint64_t>(MonotonicNow().tv_nsec) * 0x9E3779B97F4A7C15ull;
    }
    char tail[17];
    std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(salt));
    return std::string(prefix) + std::to_string(getpid()) + "-" + std::to_string(gettid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + tail;
}

// Sets the entry that is not what the name must lead to (st) aside, so that the object can
// be made afresh: renamed to a hidden name (any entry, also another user's folder in a
// sticky folder, as root), then removed when it is a file. Puts back an entry that turns
// out to be another one (a racing opener replaced it meanwhile). False with errno set when
// this user may not.
bool SetAside(int dirfd, const std::string& name, const struct stat& st, const std::string& what) {
    const std::string aside = UniqueName(".aside-");
    if (renameat(dirfd, name.c_str(), dirfd, aside.c_str()) != 0) return errno == ENOENT;
    struct stat moved {};
    if (fstatat(dirfd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && !SameFile(moved, st)) {
        renameat2(dirfd, aside.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE);
        return true;
    }
    std::fprintf(stderr, "kernel objects: %s: the file under its name (owner %u, mode %04o) "
                 "was not the object's own; set aside\n",
                 what.c_str(), static_cast<unsigned>(st.st_uid),
                 static_cast<unsigned>(st.st_mode & 07777));
    if (!S_ISDIR(moved.st_mode)) unlinkat(dirfd, aside.c_str(), 0);
    return true;
}

void PauseBeforeRetry(int attempt) {
    if (attempt < 10) {
        sched_yield();
        return;
    }
    const long us = attempt < 60 ? 100 : 2000;
    timespec pause{0, us * 1000};
    nanosleep(&pause, nullptr);
}

// Unmaps a block that is not handed out.
struct Unmap {
    void* p;
    ~Unmap() {
        UnmapGuardedPage(p);
    }
};

// Initialises a new object's block; on failure lets go of the object without touching the
// folder (its destructor would look for the name).
void PublishOrForget(SharedObject& o, ObjectKind kind, const Initialiser& init, uint32_t flags) {
    try {
        Publish(o, kind, init, flags);
    } catch (...) {
        o.Forget();
        throw;
    }
}

// A second open description of the file, for the process marks of a mutex.
int OpenMarkFd(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return open(self.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);  // the magic link is followed
}

// The object of a mapped block; takes fd. Throws (leaving the block to the caller) when the
// mark descriptor of a mutex cannot be had.
std::shared_ptr<SharedObject> MakeObject(ObjectBlock* block, Doorbell* bell,
                                         const ObjectLocation& where, const struct stat& st,
                                         Fd& fd, ObjectKind kind, const std::string& what) {
    const int markFd = kind == ObjectKind::Mutex ? OpenMarkFd(fd.get()) : -1;
    if (kind == ObjectKind::Mutex && markFd < 0) Throw(errno, "reopen " + what);
    auto object = std::make_shared<SharedObject>();
    object->markFd = markFd;
    object->block = block;
    object->doorbell = bell;
    object->named = true;
    object->dir = where.dir.string();
    object->file = where.file;
    object->dev = st.st_dev;
    object->ino = st.st_ino;
    object->fd = fd.Release();
    return object;
}

// Makes the object under a temporary name, initialised and held, and links it to its name.
// Null when the name was taken meanwhile (the caller opens that one).
std::shared_ptr<SharedObject> CreateFresh(int dirfd, const ObjectLocation& where, ObjectKind kind,
                                          ObjectAccess access, const Initialiser& init,
                                          Doorbell* machineBell, const std::string& what) {
    const mode_t mode = access == ObjectAccess::Everyone ? 0666 : 0600;
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temp = UniqueName(".new-");
        fd.Reset(openat(dirfd, temp.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) Throw(errno, "create " + what);
    struct RemoveTemp {
        int dirfd;
        const std::string& name;
        ~RemoveTemp() { unlinkat(dirfd, name.c_str(), 0); }
    } removeTemp{dirfd, temp};
    // The umask is not meant to narrow Everyone access.
    if (fchmod(fd.get(), mode) != 0) Throw(errno, "set the mode of " + what);
    if (ftruncate(fd.get(), kPage) != 0) Throw(errno, "size " + what);
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) Throw(errno, "stat " + what);
    Doorbell* bell = machineBell;
    if (bell == nullptr) bell = MapDoorbell(dirfd, where.dir);
    if (bell == nullptr) Throw(errno != 0 ? errno : EACCES, "map the doorbell of " + what);
    Unmap mapping{MapBlock(fd.get())};
    if (mapping.p == nullptr) Throw(errno, "map " + what);
    if (Flock(fd.get(), LOCK_SH | LOCK_NB) != 0) Throw(errno, "lock " + what);
    auto object = MakeObject(static_cast<ObjectBlock*>(mapping.p), bell, where, st, fd, kind, what);
    mapping.p = nullptr;  // the object unmaps it now
    PublishOrForget(*object, kind, init, machineBell != nullptr ? 0 : kFolderDoorbellFlag);
    if (linkat(dirfd, temp.c_str(), dirfd, where.file.c_str(), 0) != 0) {
        const int err = errno;
        object->Forget();
        if (err == EEXIST) return nullptr;
        Throw(err, "name " + what);
    }
    return object;
}

// Makes a fresh object in the file of a dead one that this user may not remove, while
// holding LOCK_EX on it. Changing to LOCK_SH is not atomic: an opener that comes exactly
// then takes the object for dead as well and makes it anew once more, which loses nothing
// but a set in that moment. Null when the shared lock could not be had.
std::shared_ptr<SharedObject> TakeOver(int dirfd, const ObjectLocation& where,
                                       const struct stat& st, Fd& fd, ObjectKind kind,
                                       const Initialiser& init, Doorbell* machineBell,
                                       const std::string& what) {
    // Grown, never truncated: on ext4 a truncation to 0 makes the last close flush the
    // file to disk, which costs milliseconds. The block is zeroed through the mapping.
    if (st.st_size < static_cast<off_t>(kPage) && ftruncate(fd.get(), kPage) != 0) {
        Throw(errno, "size " + what);
    }
    Doorbell* bell = machineBell;
    if (bell == nullptr) bell = MapDoorbell(dirfd, where.dir);
    if (bell == nullptr) Throw(errno != 0 ? errno : EACCES, "map the doorbell of " + what);
    Unmap mapping{MapBlock(fd.get())};
    if (mapping.p == nullptr) Throw(errno, "map " + what);
    std::memset(mapping.p, 0, kPage);
    auto object = MakeObject(static_cast<ObjectBlock*>(mapping.p), bell, where, st, fd, kind, what);
    mapping.p = nullptr;
    PublishOrForget(*object, kind, init, machineBell != nullptr ? 0 : kFolderDoorbellFlag);
    if (Flock(object->fd, LOCK_SH | LOCK_NB) != 0) {
        object->Forget();
        return nullptr;
    }
    return object;
}

// Joins the object of a file that holders keep; throws when the file is no such object.
std::shared_ptr<SharedObject> JoinHeld(int dirfd, const ObjectLocation& where,
                                       const struct stat& st, Fd& fd, ObjectKind kind,
                                       Doorbell* machineBell, const std::string& what) {
    if (st.st_size < static_cast<off_t>(kPage)) Throw(EPROTO, what + ": not an object file");
    Unmap mapping{MapBlock(fd.get())};
    if (mapping.p == nullptr) Throw(errno, "map " + what);
    const auto& b = *static_cast<ObjectBlock*>(mapping.p);
    if (std::atomic_ref<const uint32_t>(b.magic).load(std::memory_order_acquire) != kMagic ||
        b.version != kVersion) {
        Throw(EPROTO, what + ": not an object file of this version");
    }
    if (b.kind != static_cast<uint32_t>(kind)) {
        Throw(EEXIST, what + ": the name belongs to another kind");
    }
    Doorbell* bell = machineBell;
    if ((b.flags & kFolderDoorbellFlag) != 0) bell = MapDoorbell(dirfd, where.dir);
    if (bell == nullptr) Throw(errno != 0 ? errno : EACCES, "map the doorbell of " + what);
    auto object = MakeObject(static_cast<ObjectBlock*>(mapping.p), bell, where, st, fd, kind, what);
    mapping.p = nullptr;
    return object;
}

}  // namespace

void SharedObject::Forget() {
    UnmapGuardedPage(block);
    block = nullptr;
    if (fd >= 0) close(fd);
    fd = -1;
    if (markFd >= 0) close(markFd);
    markFd = -1;
    named = false;
}

Opened OpenNamed(std::string_view name, ObjectKind kind, bool create, ObjectAccess access,
                 const Initialiser& init) {
    const ObjectLocation where = LocateObject(name);
    const std::string what = std::string(KindName(kind)) + " \"" + std::string(name) + "\"";
    const bool ownerOnly = access == ObjectAccess::OwnerOnly;

    std::lock_guard tableLock(TableMutex());
    Fd dirfd(OpenNamespaceDir(where.dir, create));
    if (!dirfd) {
        if (!create && errno == ENOENT) return {};
        Throw(errno, "open the object folder of " + what);
    }
    Doorbell* const machineBell = MachineDoorbell();

    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        Fd fd(openat(dirfd.get(), where.file.c_str(),
                     O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat st {};
        if (!fd) {
            const int err = errno;
            if (err == ENOENT) {
                if (!create) return {};
                if (auto made = CreateFresh(dirfd.get(), where, kind, access, init, machineBell, what)) {
                    Table()[{made->dev, made->ino}] = made;
                    return {made, false};
                }
                continue;  // named meanwhile by another opener: open that one
            }
            // A link or something we may not open: set aside when we want the name as
            // our own, else refuse.
            if (!ownerOnly || fstatat(dirfd.get(), where.file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !SetAside(dirfd.get(), where.file, st, what)) {
                Throw(err, "open " + what);
            }
            continue;
        }
        if (fstat(fd.get(), &st) != 0) Throw(errno, "stat " + what);
        if (!S_ISREG(st.st_mode) || (ownerOnly && !IsOwnerOnlyFile(st))) {
            if (!ownerOnly) Throw(EEXIST, what + ": the name is taken by a non-object");
            if (!SetAside(dirfd.get(), where.file, st, what)) {
                Throw(EACCES, what + ": the name is another user's");
            }
            continue;
        }

        // Held by this process already: another handle to the same object.
        auto& table = Table();
        if (auto it = table.find({st.st_dev, st.st_ino}); it != table.end()) {
            if (auto held = it->second.lock()) {
                if (held->Kind() != kind) Throw(EEXIST, what + ": the name belongs to another kind");
                return {held, true};
            }
        }

        if (Flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            // No holders: they all died without closing. Whoever holds this lock removes
            // the name (it still leads here: only a holder of this lock unlinks it).
            if (!NameLeadsTo(dirfd.get(), where.file, st)) continue;
            if (unlinkat(dirfd.get(), where.file.c_str(), 0) == 0 || !create) {
                if (!create) return {};
                continue;
            }
            // Another user's dead object in the sticky folder: made anew in its file.
            if (auto taken = TakeOver(dirfd.get(), where, st, fd, kind, init, machineBell, what)) {
                table[{st.st_dev, st.st_ino}] = taken;
                return {taken, false};
            }
            continue;
        }
        if (Flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
            // Held by others: live, once the name is seen to lead here still (a closer may
            // have removed it between our open and our lock).
            if (!NameLeadsTo(dirfd.get(), where.file, st)) continue;
            std::shared_ptr<SharedObject> object;
            try {
                object = JoinHeld(dirfd.get(), where, st, fd, kind, machineBell, what);
            } catch (const std::system_error& e) {
                // Root does not let another user's file that is no object (or an object
                // of another kind) keep it from the name: set aside, made anew.
                const bool foreign = e.code().value() == EPROTO ||
                                     (e.code().value() == EEXIST && st.st_uid != 0);
                if (geteuid() != 0 || !foreign || !SetAside(dirfd.get(), where.file, st, what)) throw;
                continue;
            }
            table[{st.st_dev, st.st_ino}] = object;
            return {object, true};
        }
        // Someone holds LOCK_EX: an opener or closer removing a dead object, for a moment,
        // or a user keeping the lock. Retry; in the end set it aside where we may.
        if (attempt + 1 == kOpenAttempts / 2 && SetAside(dirfd.get(), where.file, st, what)) continue;
        PauseBeforeRetry(attempt);
    }
    Throw(EBUSY, what + ": the file under its name stays locked");
}

std::shared_ptr<SharedObject> CreateUnnamed(ObjectKind kind, const Initialiser& init) {
    void* p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) Throw(errno, std::string("create an unnamed ") + KindName(kind));
    auto object = std::make_shared<SharedObject>();
    object->block = static_cast<ObjectBlock*>(p);
    object->doorbell = LocalDoorbell();
    Publish(*object, kind, init);  // on failure the object unmaps the block
    return object;
}

SharedObject::~SharedObject() {
    if (block != nullptr && std::atomic_ref<uint32_t>(block->magic).load() == kMagic &&
        Kind() == ObjectKind::Mutex) {
        if (MutexOwnedByCaller(*this)) {
            // The last handle of this process closes while this thread owns the mutex.
            MutexReleaseAll(*this);
        } else if (MutexOwnedByAnotherThreadOfThisProcess(*this)) {
            // Another thread of ours owns it: keep the mapping and the hold (and with it the
            // process mark that says the owner lives) for the life of the process.
            if (named) {
                std::lock_guard tableLock(TableMutex());
                auto it = Table().find({dev, ino});
                if (it != Table().end() && it->second.expired()) Table().erase(it);
            }
            return;
        }
    }
    if (!named) {
        if (block != nullptr) munmap(block, kPage);
        return;
    }

    std::lock_guard tableLock(TableMutex());
    auto it = Table().find({dev, ino});
    if (it != Table().end() && it->second.expired()) Table().erase(it);
    UnmapGuardedPage(block);
    if (markFd >= 0) close(markFd);
    Fd dirfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd >= 0) close(fd);  // drops our shared lock
    if (!dirfd) return;
    // Whoever holds the file now holds a shared lock on it; when nobody does, we were the
    // last holder. (The sticky folder lets only the file's owner or root unlink it; a file
    // left behind is a dead one that the next opener sets aside or takes over.)
    Fd again(openat(dirfd.get(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (again && fstat(again.get(), &st) == 0 && st.st_dev == dev && st.st_ino == ino &&
        Flock(again.get(), LOCK_EX | LOCK_NB) == 0 && NameLeadsTo(dirfd.get(), file, st)) {
        unlinkat(dirfd.get(), file.c_str(), 0);
    }
}

}  // namespace win::detail
