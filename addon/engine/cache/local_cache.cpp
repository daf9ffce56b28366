/*
 * Keeps a case-insensitive sorted vector of shared, immutable answer entries, loaded from and
 * saved to a codec-encoded file. Each key is normalised by CacheKey and folded to ASCII lower
 * case, and the folded copy is the sort key that Position binary-searches, so every insert must
 * take its index from Position to keep the order. Load parses the whole file into a local vector
 * before taking the lock and then swaps it in, while saves, Add and the lookups run under the
 * write claim on lock_. Expired entries are dropped on load, on every save and by Get, but Entry
 * and IndexOf return them as they are.
 */
#include "addon/engine/cache/local_cache.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "addon/engine/base/engine_log.h"
#include "addon/engine/codec/crypt_stream.h"
#include "platform/text/char_case.h"

namespace mrg {

// Only one trailing '/' is removed: "a//" becomes "a/", and an empty key stays empty.
std::string CacheKey(std::string_view key) {
    if (!key.empty() && key.back() == '/') key.remove_suffix(1);
    return std::string(key);
}

// Reads the three base fields in file order. A non-finite expiry (NaN or infinity) fails the
// entry, so Expired never compares against NaN; expiry is assigned only after every read succeeds.
bool MLocalCacheObjectC::Load(TCryptFileReader& reader) {
    double when = 0.0;
    if (!reader.ReadU16(storedVersion) || !reader.ReadString(key) || !reader.ReadDouble(when)) return false;
    if (!std::isfinite(when)) return false;
    expiry = when;
    return true;
}

// Writes itemVersion, not storedVersion, so a loaded entry is rewritten at the version its object
// currently holds.
bool MLocalCacheObjectC::Save(TCryptFileWriter& writer) const {
    return writer.WriteU16(itemVersion) && writer.WriteString(key) && writer.WriteDouble(expiry);
}

MLocalCacheC::MLocalCacheC(std::filesystem::path file, std::unique_ptr<MLocalCacheObjectC> prototype,
                           const std::string& className, TClock& clock)
    : clock_(clock), file_(std::move(file)), prototype_(std::move(prototype)),
      lock_("BKMRG_LocalCache_" + className) {
    // The constructor ignores the load result; a missing or damaged file leaves the cache empty.
    Load(file_);
}

// The final SaveNow writes the live entries back to file_; if the lock wait fails it only logs.
MLocalCacheC::~MLocalCacheC() { SaveNow(); }

// Lower-bound search on the folded keys. With keys a and c: folded b gives 1 with found false, c
// gives 1 with found true, and d gives 2, the end.
size_t MLocalCacheC::Position(std::string_view folded, bool& found) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), folded,
                               [](const Item& a, std::string_view b) { return a.folded < b; });
    found = it != items_.end() && it->folded == folded;
    return static_cast<size_t>(it - items_.begin());
}

bool MLocalCacheC::Load(const std::filesystem::path& file) {
    std::error_code ec;
    // An error from exists counts as a missing file: the list is cleared and success reported,
    // though the clear is skipped if the lock wait fails.
    if (!std::filesystem::exists(file, ec)) {
        TCriticWrite hold(lock_, kLockSteps);
        if (hold.Locked()) items_.clear();
        return true;
    }
    TCryptFileReader reader;
    std::vector<Item> loaded;
    std::string fault;
    uint16_t version = 0;
    uint32_t count = 0;
    if (!reader.Open(file)) {
        fault = "cannot open";
    } else if (!reader.ReadU16(version) || !reader.ReadU32(count)) {
        fault = "short header";
    } else if (version != kFormatVersion) {
        fault = "unknown format version " + std::to_string(version);
    } else {
        // count comes from the file; a short file stops at the first entry that fails to load.
        for (uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<MLocalCacheObjectC> entry = prototype_->Create({});
            if (!entry->Load(reader)) {
                fault = "entry " + std::to_string(i) + " of " + std::to_string(count) + " damaged or missing";
                break;
            }
            // An expired entry is skipped only after it is read, so the reader stays positioned at
            // the next entry.
            if (Expired(*entry)) continue;
            // Keys are normalised again, so a file holding a trailing '/' still matches lookups.
            entry->key = CacheKey(entry->key);
            std::string folded = win::AsciiLowerCase(entry->key);
            loaded.push_back({std::move(folded), std::shared_ptr<const MLocalCacheObjectC>(std::move(entry))});
        }
        // Trailing bytes mean the count and the content disagree.
        char extra = 0;
        if (fault.empty() && reader.Read(&extra, 1)) fault = "data after the last entry";
    }
    reader.Close();
    if (!fault.empty()) {
        // Half a file is not trusted: the cache starts empty and fills again from the sources.
        LogError("MLocalCacheC.Load damaged cache file " + file.string() + " (" + fault + "); cache emptied");
        loaded.clear();
    }
    // Sort, keeping the first entry of a key that occurs twice.
    std::stable_sort(loaded.begin(), loaded.end(), [](const Item& a, const Item& b) { return a.folded < b.folded; });
    // Because stable_sort kept file order within a run of equal keys, unique keeps the earliest
    // entry in the file, matching Add, where a cached key keeps its first entry.
    loaded.erase(std::unique(loaded.begin(), loaded.end(),
                             [](const Item& a, const Item& b) { return a.folded == b.folded; }),
                 loaded.end());
    // The lock is held only for the swap; parsing and sorting above run on the local vector.
    TCriticWrite hold(lock_, kLockSteps);
    if (!hold.Locked()) {
        LogError("MLocalCacheC.Load lock wait failed " + lock_.Label());
        return false;
    }
    items_ = std::move(loaded);
    // On a damaged file items_ is still replaced, by the empty vector, while false is returned.
    return fault.empty();
}

bool MLocalCacheC::SaveLocked(const std::filesystem::path& file) {
    TCryptFileWriter writer;
    if (!writer.Open(file)) {
        LogError("MLocalCacheC.Save cannot open " + file.string());
        return false;
    }
    // Expired entries are erased from memory before counting, so the written count equals the
    // number of entries that follow.
    std::erase_if(items_, [&](const Item& i) { return Expired(*i.entry); });
    // Writing stops at the first failed step; Close still runs, and its result is combined with
    // ok.
    bool ok = writer.WriteU16(kFormatVersion) && writer.WriteU32(static_cast<uint32_t>(items_.size()));
    for (const auto& item : items_) {
        if (!ok) break;
        ok = item.entry->Save(writer);
    }
    ok = writer.Close() && ok;
    if (!ok) LogError("MLocalCacheC.Save cannot write " + file.string());
    return ok;
}

bool MLocalCacheC::Save(const std::filesystem::path& file) {
    TCriticWrite hold(lock_, kLockSteps);
    if (!hold.Locked()) {
        LogError("MLocalCacheC.Save lock wait failed " + lock_.Label());
        return false;
    }
    return SaveLocked(file);
}

bool MLocalCacheC::SaveNow() {
    TCriticWrite hold(lock_, kLockSteps);
    if (!hold.Locked()) {
        LogError("MLocalCacheC.SaveNow lock wait failed " + lock_.Label());
        return false;
    }
    // lastSave_ is stamped before writing, so a failed save also postpones the next due save by
    // kSaveInterval.
    lastSave_ = clock_.Ticks();
    return SaveLocked(file_);
}

int MLocalCacheC::Add(std::unique_ptr<MLocalCacheObjectC> entry, bool setExpiry, bool saveIfDue,
                      double lifetimeMinutes) {
    if (!entry) return -1;
    TCriticWrite hold(lock_, kLockSteps);
    if (!hold.Locked()) {
        LogError("MLocalCacheC.Add lock wait failed " + lock_.Label());
        return -1;
    }
    entry->key = CacheKey(entry->key);
    // Without setExpiry the entry keeps the expiry it came with.
    if (setExpiry) entry->expiry = clock_.Now() + lifetimeMinutes * kOneMinute;
    std::string folded = win::AsciiLowerCase(entry->key);
    bool found = false;
    size_t pos = Position(folded, found);
    // A key already present keeps its old entry; the offered one is destroyed when entry goes out
    // of scope, and pos indexes the existing item.
    if (!found) {
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos),
                      Item{std::move(folded), std::shared_ptr<const MLocalCacheObjectC>(std::move(entry))});
    }
    if (saveIfDue && clock_.Ticks() - lastSave_ > kSaveInterval) {
        // The key is copied because the save erases expired items, which can shift or remove the
        // item at pos, even the one just added if its expiry has passed.
        std::string key = items_[pos].entry->key;
        SaveNow();  // nests in our write claim
        // The save may have dropped expired entries; find the key again.
        bool still = false;
        size_t again = Position(win::AsciiLowerCase(key), still);
        return still ? static_cast<int>(again) : -1;
    }
    return static_cast<int>(pos);
}

int MLocalCacheC::IndexOf(std::string_view key) {
    TCriticWrite hold(lock_, kLockSteps);
    if (!hold.Locked()) {
        LogError("MLocalCacheC.IndexOf lock wait failed " + lock_.Label());
        return -1;
    }
    bool found = false;
    size_t pos = Position(win::AsciiLowerCase(CacheKey(key)), found);
    return found ? static_cast<int>(pos) : -1;
}

std::shared_ptr<const MLocalCacheObjectC> MLocalCacheC::Entry(int index) {
    TCriticWrite hold(lock_, kLockSteps);
    if (!hold.Locked()) {
        LogError("MLocalCacheC.Entry lock wait failed " + lock_.Label());
        return nullptr;
    }
    // Indices shift after any insert or erase, so an index from IndexOf holds only until the list
    // changes.
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
    return items_[static_cast<size_t>(index)].entry;
}

std::shared_ptr<const MLocalCacheObjectC> MLocalCacheC::Get(std::string_view key) {
    TCriticWrite hold(lock_, kLockSteps);
    if (!hold.Locked()) {
        LogError("MLocalCacheC.Get lock wait failed " + lock_.Label());
        return nullptr;
    }
    bool found = false;
    size_t pos = Position(win::AsciiLowerCase(CacheKey(key)), found);
    if (!found) return nullptr;
    if (Expired(*items_[pos].entry)) {
        // Erasing shifts every later index down by one.
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
        return nullptr;
    }
    return items_[pos].entry;
}

bool MLocalCacheC::Delete(int index) {
    TCriticWrite hold(lock_, kLockSteps);
    if (!hold.Locked()) {
        LogError("MLocalCacheC.Delete lock wait failed " + lock_.Label());
        return false;
    }
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return false;
    items_.erase(items_.begin() + index);
    return true;
}

int MLocalCacheC::Count() {
    TCriticWrite hold(lock_, kLockSteps);
    // A failed lock wait reads as an empty cache, with no log line.
    return hold.Locked() ? static_cast<int>(items_.size()) : 0;
}

}  // namespace mrg
