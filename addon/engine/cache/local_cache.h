// The persistent answer caches of the reputation sources: a case-insensitive sorted list
// from key (URL or domain, without a trailing "/") to an answer entry with an expiry, kept
// in a file of the data folder through the value-stream codec.
//
// File: u16 format version (1); u32 count N of the entries written (only live ones); N
// entries: u16 item version, string key, 8-byte expiry (date-time), the entry's own fields.
//
// Entries are shared: the cache holds them by shared_ptr and hands out shared_ptr to const,
// so a caller's entry stays valid even if another thread deletes it from the cache; an
// entry is never changed once it is in the cache.
//
// Every list operation takes the cache's TMCritic ("BKMRG_LocalCache_<entry class>") for
// writing with a wait of 3000 steps. When the wait fails the operation is skipped and logged
// (Add gives -1, lookups give nothing, Save/Load false), never run without the lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addon/engine/base/engine_clock.h"
#include "addon/engine/base/mcritic.h"

namespace mrg {

class TCryptFileReader;
class TCryptFileWriter;

class MLocalCacheObjectC {
public:
    virtual ~MLocalCacheObjectC() = default;

    // Whether the answer is bad news about the key.
    virtual bool IsHit() const = 0;
    // A new empty entry of the same class (the cache makes entries this way when loading).
    virtual std::unique_ptr<MLocalCacheObjectC> Create(const std::string& key) const = 0;
    // The base reads item version, key and expiry; subclasses then read their fields.
    virtual bool Load(TCryptFileReader& reader);
    virtual bool Save(TCryptFileWriter& writer) const;

    uint16_t itemVersion = 1;    // the version this entry writes
    uint16_t storedVersion = 0;  // the version found when reading
    std::string key;
    double expiry = 0.0;         // date-time
};

class MLocalCacheC {
public:
    static constexpr uint16_t kFormatVersion = 1;
    static constexpr int kLockSteps = 3000;
    static constexpr uint64_t kSaveInterval = 60000;  // milliseconds between due saves

    // Loads the file at once. prototype makes the entries; className names the lock.
    MLocalCacheC(std::filesystem::path file, std::unique_ptr<MLocalCacheObjectC> prototype,
                 const std::string& className, TClock& clock = SystemClock());
    // Saves once more.
    virtual ~MLocalCacheC();
    MLocalCacheC(const MLocalCacheC&) = delete;
    MLocalCacheC& operator=(const MLocalCacheC&) = delete;

    // A missing file is an empty cache (true); a damaged one is logged and leaves the cache
    // empty (false).
    bool Load(const std::filesystem::path& file);
    // Writes the live entries and drops the expired ones from memory; false (old file kept)
    // when the file cannot be written.
    bool Save(const std::filesystem::path& file);
    // Save to the cache's file and remember when.
    bool SaveNow();

    // Adds the entry under its key (a trailing "/" dropped). With setExpiry its expiry
    // becomes now + lifetime. A key already cached keeps its entry, and the offered one is
    // dropped. With saveIfDue and more than a minute since the last save, saves. Returns
    // the index of the key's entry, -1 when the lock wait failed.
    int Add(std::unique_ptr<MLocalCacheObjectC> entry, bool setExpiry, bool saveIfDue,
            double lifetimeMinutes);
    int IndexOf(std::string_view key);
    // No expiry test: the checker may see an expired entry until something removes it.
    std::shared_ptr<const MLocalCacheObjectC> Entry(int index);
    // An expired entry is deleted and nothing returned.
    std::shared_ptr<const MLocalCacheObjectC> Get(std::string_view key);
    bool Delete(int index);
    int Count();

    const std::filesystem::path& FileName() const { return file_; }
    TMCritic& Lock() { return lock_; }

protected:
    TClock& clock_;

private:
    struct Item {
        std::string folded;  // key in ASCII lower case: the sort and search key
        std::shared_ptr<const MLocalCacheObjectC> entry;
    };
    // Position of the key or where it belongs; under lock_.
    size_t Position(std::string_view folded, bool& found) const;
    bool Expired(const MLocalCacheObjectC& e) const { return clock_.Now() > e.expiry; }
    bool SaveLocked(const std::filesystem::path& file);

    std::filesystem::path file_;
    std::unique_ptr<MLocalCacheObjectC> prototype_;
    TMCritic lock_;
    std::vector<Item> items_;  // sorted by folded; guarded by lock_
    uint64_t lastSave_ = 0;    // ticks; guarded by lock_
};

// The key as the caches store it: without a trailing "/".
std::string CacheKey(std::string_view key);

}  // namespace mrg
