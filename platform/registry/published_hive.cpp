#include "platform/registry/published_hive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/registry/registry.h"

namespace win {
namespace fs = std::filesystem;

namespace {

const char* kGenerationName = "HKLM-published.gen";
const char* kLockName = "HKLM-published.lock";
const char* kCopyName = "HKLM-published.hive";
const char* kNewCopyName = "HKLM-published.hive.new";
const int kBusyRetries = 200;

[[noreturn]] void PublishFailed(const std::string& what, const std::string& detail) {
    throw RegistryError(kErrorRegistryIoFailed, "cannot publish the machine hive for users: " + what + ": " + detail);
}

int64_t ModifiedNs(const fs::path& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void CopyDatabase(sqlite3* live, const fs::path& target) {
    sqlite3* copy = nullptr;
    int rc = sqlite3_open_v2(target.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // A new file nobody reads before it is renamed: no journal, one sync by the caller.
    if (rc == SQLITE_OK) rc = sqlite3_exec(copy, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", live, "main");
        if (backup == nullptr) {
            rc = sqlite3_errcode(copy);
        } else {
            for (int tries = 0; tries < kBusyRetries; ++tries) {
                rc = sqlite3_backup_step(backup, -1);
                if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
                sqlite3_sleep(10);
            }
            int finish = sqlite3_backup_finish(backup);
            if (rc == SQLITE_DONE) rc = finish;
        }
    }
    std::string detail = copy != nullptr ? sqlite3_errmsg(copy) : sqlite3_errstr(rc);
    sqlite3_close_v2(copy);
    if (rc != SQLITE_OK) PublishFailed("copy", detail);
}

}  // namespace

std::unique_ptr<PublishedGeneration> PublishedGeneration::OpenForReading(const fs::path& registryDir) {
    UniqueFd fd(open((registryDir / kGenerationName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.Get(), &st) != 0 || st.st_size < static_cast<off_t>(sizeof(uint64_t))) return nullptr;
    void* map = mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd.Get(), 0);
    if (map == MAP_FAILED) return nullptr;
    return std::unique_ptr<PublishedGeneration>(new PublishedGeneration(std::move(fd), static_cast<uint64_t*>(map)));
}

std::unique_ptr<PublishedGeneration> PublishedGeneration::OpenForCounting(const fs::path& registryDir) {
    // The registry folder is root's own, so nothing here can have been planted by a user.
    fs::path file = registryDir / kGenerationName;
    UniqueFd fd(open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    struct stat st {};
    if (!fd || fstat(fd.Get(), &st) != 0) PublishFailed("open " + file.string(), std::strerror(errno));
    if (st.st_size < static_cast<off_t>(sizeof(uint64_t)) && ftruncate(fd.Get(), sizeof(uint64_t)) != 0) {
        PublishFailed("size " + file.string(), std::strerror(errno));
    }
    if ((st.st_mode & 07777) != 0644) fchmod(fd.Get(), 0644);
    void* map = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (map == MAP_FAILED) PublishFailed("map " + file.string(), std::strerror(errno));
    return std::unique_ptr<PublishedGeneration>(new PublishedGeneration(std::move(fd), static_cast<uint64_t*>(map)));
}

PublishedGeneration::~PublishedGeneration() { munmap(word_, sizeof(uint64_t)); }

fs::path PublishedHiveFile(const fs::path& registryDir) { return registryDir / kCopyName; }

bool PublishedHiveIsStale(const fs::path& registryDir) {
    int64_t published = ModifiedNs(PublishedHiveFile(registryDir));
    if (published < 0 || ModifiedNs(registryDir / kGenerationName) < 0) return true;
    // Equal counts as stale: file times are coarser than a commit followed by a crash.
    return ModifiedNs(registryDir / "HKLM.hive") >= published || ModifiedNs(registryDir / "HKLM.hive-wal") >= published;
}

void PublishMachineHive(sqlite3* live, const fs::path& registryDir) {
    UniqueFd folder(open(registryDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) PublishFailed("open " + registryDir.string(), std::strerror(errno));
    UniqueFd lock(openat(folder.Get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock || flock(lock.Get(), LOCK_EX) != 0) PublishFailed(kLockName, std::strerror(errno));

    // Left behind by a publisher that died: made anew.
    for (const std::string& stale : {std::string(kNewCopyName), std::string(kNewCopyName) + "-journal"}) {
        if (unlinkat(folder.Get(), stale.c_str(), 0) != 0 && errno != ENOENT) {
            PublishFailed("remove " + stale, std::strerror(errno));
        }
    }
    // Root's alone while SQLite writes it, so that no user can lock it; readable once written.
    UniqueFd copy(openat(folder.Get(), kNewCopyName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy) PublishFailed(kNewCopyName, std::strerror(errno));
    CopyDatabase(live, registryDir / kNewCopyName);
    if (fchmod(copy.Get(), 0644) != 0) PublishFailed("set the mode of " + std::string(kNewCopyName), std::strerror(errno));
    if (fsync(copy.Get()) != 0) PublishFailed("sync", std::strerror(errno));
    // The folder is not synced: a rename lost in a crash leaves the older copy, which the next
    // root process to open the hive finds stale and replaces.
    if (renameat(folder.Get(), kNewCopyName, folder.Get(), kCopyName) != 0) PublishFailed("rename", std::strerror(errno));
    // Counted after the rename: a reader that sees the new number opens the new copy or a newer one.
    PublishedGeneration::OpenForCounting(registryDir)->CountUp();
}

}  // namespace win
