// MDomainDatabaseC: the local domain database. The maker's rated domains with a 16-bit
// category mask each, shipped as numbered data files ("domains_000.dat", ... of 10000
// domains, each with an optional correction file "domains_NNN_diff.dat") and kept with a
// binary index "index.dat" built on the user's machine, all in the "domains" folder.
//
// Index-only mode keeps 10 bytes a domain (hash1, hash2, mask) plus 4 for the order array
// and a bucket table over the top bits of hash1 (at most two bytes a domain), and
// compares hash2 in lookups; full mode keeps the names too and compares them.
//
// "index.dat" (little-endian): u32 magic 1321; u32 version 1; u32 N; N x u32 record numbers
// sorted by hash1 (unsigned, ascending; equal hash1 newest record first); N x 10-byte
// records; u32 L; L bytes: "file=build" lines of the loaded data files, CR LF separated.
//
// Not locked: Load and Add run on the loading thread before the object is shared; after
// that the object is only read, by any number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mrg {

class MXMLTokenC;

#pragma pack(push, 1)
struct DomainRecord {
    uint32_t hash1;       // Hash32 of the lower-cased upper-case name
    uint32_t hash2;       // Hash32Rev of the same
    uint16_t categories;  // category mask
};
#pragma pack(pop)
static_assert(sizeof(DomainRecord) == 10);

// A domain entry, made for every domain while loading (freed after loading in index-only
// mode). name is the upper-case domain.
struct MDomainInfoC {
    std::string name;
    int32_t number = -1;
};

// The two hashes of a domain name as the database keeps them.
std::pair<uint32_t, uint32_t> DomainHashes(std::string_view domain);

class MDomainDatabaseC {
public:
    enum class Mode { IndexOnly, Full };
    static constexpr uint32_t kIndexMagic = 1321;
    static constexpr uint32_t kIndexVersion = 1;
    static constexpr int kDomainsPerFile = 10000;
    static constexpr int kMaxFiles = 1000;  // three digits

    // domainsFolder: the "domains" folder of the data folder.
    explicit MDomainDatabaseC(std::filesystem::path domainsFolder, Mode mode = Mode::IndexOnly);
    ~MDomainDatabaseC();
    MDomainDatabaseC(const MDomainDatabaseC&) = delete;
    MDomainDatabaseC& operator=(const MDomainDatabaseC&) = delete;

    // Loads "index.dat" (unless forceRebuild) or the data files, writing "index.dat" when it
    // was built from the data files. False when there is neither a usable index nor a
    // first data file.
    bool Load(bool forceRebuild);
    // Record number or -1.
    int32_t Find(std::string_view domain) const;
    // Find of prefix + domain without joining the two (the checker's "WWW." + key).
    int32_t Find(std::string_view prefix, std::string_view domain) const;
    // The mask of a record; 0 for a number out of range.
    uint16_t Categories(int32_t record) const;
    // Adds a domain (while loading), or returns the entry it already has.
    MDomainInfoC* Add(std::string_view domain);
    // The greatest build of the loaded files as "MM/DD/YYYY"; "//" when nothing is loaded.
    std::string GetActVersion() const;
    // The greatest build as written in the files (eight digits), empty when none.
    std::string GreatestBuild() const;
    bool SaveIndex();

    size_t Count() const { return records_.size(); }
    Mode GetMode() const { return mode_; }
    bool LoadedFromIndex() const { return loadedFromIndex_; }
    const std::vector<std::pair<std::string, std::string>>& Files() const { return files_; }
    const std::vector<DomainRecord>& Records() const { return records_; }
    // The order array: record numbers sorted by hash1.
    std::vector<uint32_t> Order() const;
    // Bytes held for the loaded domains (records, order array, buckets, entries).
    size_t MemoryBytes() const;
    std::filesystem::path IndexFile() const { return folder_ / "index.dat"; }

    static std::string DataFileName(int number);        // "domains_007.dat"
    static std::string CorrectionFileName(int number);  // "domains_007_diff.dat"

private:
    struct IndexMismatch {};

    void Clear();
    bool LoadIndex();
    // Loads the data files; false when the first one is missing or unreadable.
    bool LoadDataFiles();
    bool LoadDataFile(int number);
    std::vector<const MXMLTokenC*> ApplyCorrection(const MXMLTokenC& baseList, const MXMLTokenC* diffList,
                                                   std::string& build) const;
    void FinishOrder();
    void BuildBuckets();
    // The tag of a hash1 in the top byte of an order position: the hash1 bits right below
    // the bucket bits.
    uint32_t TagOf(uint32_t h1) const;
    void UntagOrder();
    int32_t FindHashed(uint32_t h1, uint32_t h2, std::string_view upperName) const;

    // Buckets up to this many positions are read in turn instead of binary-searched.
    static constexpr ptrdiff_t kLinearBucket = 32;

    std::filesystem::path folder_;
    Mode mode_;
    bool loadedFromIndex_ = false;
    bool building_ = false;     // Load is adding records; the order array is made at its end
    bool namingIndex_ = false;  // full-mode Load names the records of a loaded index.dat
    std::vector<DomainRecord> records_;
    // Record numbers sorted by hash1. With at most kTaggedRecords domains each carries its
    // record's tag in the top byte (tagged_), so lookups skip most records unread.
    std::vector<uint32_t> order_;
    static constexpr uint32_t kTaggedRecords = uint32_t{1} << 24;
    bool tagged_ = false;
    std::vector<uint32_t> buckets_;  // first order position of each top-bits value, plus end
    unsigned bucketBits_ = 0;
    std::vector<MDomainInfoC> entries_;
    size_t nextIndexedEntry_ = 0;  // full mode over a loaded index: next record to name
    std::unordered_map<uint64_t, int32_t> pendingByHash_;       // while building, index-only
    std::unordered_map<std::string, int32_t> pendingByName_;    // while building, full mode
    std::vector<std::pair<std::string, std::string>> files_;    // data file name, build
};

}  // namespace mrg
