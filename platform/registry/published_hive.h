// The machine hive as users read it. Root's hive file and its WAL files are root's alone: a
// user who may open them could lay a read lock on them and hold off root's writes. After each
// change root publishes a copy of the hive (written beside it, then renamed into place), which
// users open immutable, taking no locks. A number in a small world-readable file, counted up
// after each publication, tells a reader cheaply that a newer copy is in place.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/root/unique_fd.h"

namespace win {

// The published generation, mapped from registry/HKLM-published.gen.
class PublishedGeneration {
public:
    // Readers: nullptr while nothing has been published yet.
    static std::unique_ptr<PublishedGeneration> OpenForReading(const std::filesystem::path& registryDir);
    // Root: made when missing.
    static std::unique_ptr<PublishedGeneration> OpenForCounting(const std::filesystem::path& registryDir);
    ~PublishedGeneration();
    PublishedGeneration(const PublishedGeneration&) = delete;
    PublishedGeneration& operator=(const PublishedGeneration&) = delete;

    uint64_t Current() const { return __atomic_load_n(word_, __ATOMIC_ACQUIRE); }
    void CountUp() { __atomic_add_fetch(word_, 1, __ATOMIC_RELEASE); }

private:
    PublishedGeneration(UniqueFd fd, uint64_t* word) : fd_(std::move(fd)), word_(word) {}
    UniqueFd fd_;
    uint64_t* word_;
};

// registry/HKLM-published.hive
std::filesystem::path PublishedHiveFile(const std::filesystem::path& registryDir);

// Root: the published copy is missing or older than the hive.
bool PublishedHiveIsStale(const std::filesystem::path& registryDir);

// Root: copies the committed state of `live` (the machine hive) into the published file and
// counts the generation up. Root processes publish one at a time, each copying the newest
// state, so the copy in place is never older than the last commit before it. Throws
// RegistryError when the copy cannot be made.
void PublishMachineHive(sqlite3* live, const std::filesystem::path& registryDir);

}  // namespace win
