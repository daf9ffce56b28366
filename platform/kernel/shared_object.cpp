#include "platform/kernel/shared_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
#include "platform/root/machine_root.h"

namespace win::detail {
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMagic = 0x4F4B564E;  // "NVKO"
constexpr uint32_t kVersion = 1;
constexpr size_t kPage = 4096;
static_assert(sizeof(ObjectBlock) <= kPage);
static_assert(sizeof(Doorbell) <= kPage);
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);

constexpr const char* kGuardFile = ".lock";
constexpr const char* kDoorbellFile = ".doorbell";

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
// creating it with mode 0666 when it is missing and create is set. An existing entry is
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

// The folder of a namespace; with create, made when missing. The first object of a root
// lays out the run folder like the root's other folders (0755) and both namespace parents,
// run/global and run/session, 1777 like every namespace folder: any user makes objects
// there, and only their owners (or root) remove them.
int OpenNamespaceDir(const fs::path& dir, bool create) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(dir.c_str(), flags);
    if (fd >= 0 || errno != ENOENT || !create) return fd;
    std::error_code ec;
    if (!fs::is_directory(RunDir(), ec)) MakeDirs(RunDir(), 0755);
    MakeDirs(GlobalObjectsDir(), 01777);  // may fail for a user; the next step tells
    MakeDirs(RunDir() / "session", 01777);
    if (!MakeDirs(dir, 01777)) return -1;
    return open(dir.c_str(), flags);
}

// Holds the namespace folder's lock: opening and closing objects of one folder take turns
// across processes. (Threads of one process are kept apart by TableMutex as well, since
// they would share nothing here but the folder.)
class FolderLock {
  public:
    explicit FolderLock(int dirfd) : fd_(OpenEntry(dirfd, kGuardFile, O_RDONLY, true)) {
        if (!fd_) Throw(errno, "open the object folder's lock");
        if (Flock(fd_.get(), LOCK_EX) != 0) Throw(errno, "lock the object folder");
    }

  private:
    Fd fd_;  // closing it releases the lock
};

// The objects this process holds, one per file, so that all its handles to an object share
// one mapping (a robust mutex is linked into its owner's robust list by address).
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
    void* p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return nullptr;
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
    void* p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void Publish(ObjectBlock& b, ObjectKind kind, const Initialiser& init, uint32_t extraFlags = 0) {
    b.version = kVersion;
    b.kind = static_cast<uint32_t>(kind);
    init(b);
    b.flags |= extraFlags;
    std::atomic_ref<uint32_t>(b.magic).store(kMagic, std::memory_order_release);
}

bool IsThreadOfThisProcess(pid_t tid) {
    return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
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

Opened OpenNamed(std::string_view name, ObjectKind kind, bool create, const Initialiser& init) {
    const ObjectLocation where = LocateObject(name);
    const std::string what = std::string(KindName(kind)) + " \"" + std::string(name) + "\"";

    std::lock_guard tableLock(TableMutex());
    Fd dirfd(OpenNamespaceDir(where.dir, create));
    if (!dirfd) {
        if (!create && errno == ENOENT) return {};
        Throw(errno, "open the object folder of " + what);
    }
    Doorbell* const machineBell = MachineDoorbell();

    FolderLock folderLock(dirfd.get());
    Fd fd(OpenEntry(dirfd.get(), where.file, O_RDWR, create));
    if (!fd) {
        if (!create && errno == ENOENT) return {};
        Throw(errno, "open " + what);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) Throw(errno, "stat " + what);
    if (!S_ISREG(st.st_mode)) Throw(EEXIST, what + ": the name is taken by a non-object");

    // Held by this process already: another handle to the same object.
    auto& table = Table();
    auto key = std::make_pair(st.st_dev, st.st_ino);
    if (auto it = table.find(key); it != table.end()) {
        if (auto held = it->second.lock()) {
            if (held->Kind() != kind) Throw(EEXIST, what + ": the name belongs to another kind");
            return {held, true};
        }
    }

    const bool alone = Flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (alone && !create) {
        // Its holders all died without closing: there is no such object.
        unlinkat(dirfd.get(), where.file.c_str(), 0);
        return {};
    }
    // Grown, never truncated: on ext4 a truncation to 0 makes the last close flush the file
    // to disk, which costs milliseconds. The block is zeroed through the mapping instead.
    if (alone && st.st_size < static_cast<off_t>(kPage) && ftruncate(fd.get(), kPage) != 0) {
        Throw(errno, "size " + what);
    }
    if (!alone && st.st_size < static_cast<off_t>(kPage)) {
        Throw(EPROTO, what + ": not an object file");
    }
    void* p = MapBlock(fd.get());
    if (p == nullptr) Throw(errno, "map " + what);
    struct Unmap {
        void* p;
        bool made = false;
        ~Unmap() {
            if (p == nullptr) return;
            // A mutex made owned by us must not stay in our robust list once unmapped.
            auto* blk = static_cast<ObjectBlock*>(p);
            if (made && blk->kind == static_cast<uint32_t>(ObjectKind::Mutex) &&
                std::atomic_ref<int32_t>(blk->ownerTid).load() == gettid()) {
                pthread_mutex_unlock(&blk->mutex);
            }
            munmap(p, kPage);
        }
    } unmapOnError{p};
    auto& b = *static_cast<ObjectBlock*>(p);
    Doorbell* bell = machineBell;
    if (alone) {
        // A new file, or one whose holders all died without closing: a fresh object. Its
        // doorbell is fixed now, so that all its holders ring and watch the same one.
        if (bell == nullptr) bell = MapDoorbell(dirfd.get(), where.dir);
        if (bell == nullptr) Throw(errno != 0 ? errno : EACCES, "map the doorbell of " + what);
        std::memset(p, 0, kPage);
        Publish(b, kind, init, machineBell != nullptr ? 0 : kFolderDoorbellFlag);
        unmapOnError.made = true;
        // Exclusive to shared: not atomic, but every other opener waits for the folder lock.
        if (Flock(fd.get(), LOCK_SH) != 0) Throw(errno, "lock " + what);
    } else {
        // Holders exist; an exclusive lock could only be an opener's or closer's under the
        // folder lock, which we hold.
        if (Flock(fd.get(), LOCK_SH | LOCK_NB) != 0) Throw(errno, "lock " + what);
        if (std::atomic_ref<uint32_t>(b.magic).load(std::memory_order_acquire) != kMagic ||
            b.version != kVersion) {
            Throw(EPROTO, what + ": not an object file of this version");
        }
        if (b.kind != static_cast<uint32_t>(kind)) {
            Throw(EEXIST, what + ": the name belongs to another kind");
        }
        if ((b.flags & kFolderDoorbellFlag) != 0) bell = MapDoorbell(dirfd.get(), where.dir);
        if (bell == nullptr) Throw(errno != 0 ? errno : EACCES, "map the doorbell of " + what);
    }
    auto object = std::make_shared<SharedObject>();
    object->block = &b;
    unmapOnError.p = nullptr;
    object->doorbell = bell;
    object->named = true;
    object->dir = where.dir.string();
    object->file = where.file;
    object->dev = st.st_dev;
    object->ino = st.st_ino;
    object->fd = fd.Release();
    table[key] = object;
    return {object, !alone};
}

std::shared_ptr<SharedObject> CreateUnnamed(ObjectKind kind, const Initialiser& init) {
    void* p = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) Throw(errno, std::string("create an unnamed ") + KindName(kind));
    try {
        Publish(*static_cast<ObjectBlock*>(p), kind, init);
    } catch (...) {
        munmap(p, kPage);
        throw;
    }
    auto object = std::make_shared<SharedObject>();
    object->block = static_cast<ObjectBlock*>(p);
    object->doorbell = LocalDoorbell();
    return object;
}

SharedObject::~SharedObject() {
    if (block != nullptr && std::atomic_ref<uint32_t>(block->magic).load() == kMagic &&
        Kind() == ObjectKind::Mutex) {
        const pid_t owner = std::atomic_ref<int32_t>(block->ownerTid).load();
        if (owner != 0 && owner == gettid()) {
            // The last handle of this process closes while this thread owns the mutex:
            // release it rather than leave a robust-list entry in memory we unmap.
            uint32_t levels = block->recursion;
            block->recursion = 0;
            std::atomic_ref<int32_t>(block->ownerTid).store(0);
            for (uint32_t i = 0; i < levels; ++i) pthread_mutex_unlock(&block->mutex);
            RingDoorbells();
        } else if (owner != 0 && IsThreadOfThisProcess(owner)) {
            // Another thread of ours owns it and links it in its robust list: keep the
            // mapping and the hold for the life of the process.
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
    if (block != nullptr) munmap(block, kPage);
    try {
        Fd dirfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dirfd) {
            if (fd >= 0) close(fd);
            return;
        }
        FolderLock folderLock(dirfd.get());
        if (fd >= 0) close(fd);  // drops our shared lock
        fd = -1;
        // Whoever holds the file now holds a shared lock on it; when nobody does, we were
        // the last holder. (The sticky folder lets only the file's owner or root unlink it;
        // a file left behind is a stale one that the next opener takes as fresh.)
        Fd again(OpenEntry(dirfd.get(), file, O_RDONLY, false));
        struct stat st {};
        if (again && fstat(again.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            Flock(again.get(), LOCK_EX | LOCK_NB) == 0) {
            unlinkat(dirfd.get(), file.c_str(), 0);
        }
    } catch (const std::exception&) {
        if (fd >= 0) close(fd);
    }
}

}  // namespace win::detail
