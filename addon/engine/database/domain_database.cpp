/*
 * Loads a domain category database from numbered, encoded XML data files, each with an optional
 * correction file, into compact records made of two hashes of the lower-cased name and a category
 * mask, and answers lookups by name. Load first tries index.dat, which is a saved copy of the
 * records, their sorted order and the build of each file, and then reads the data files. These
 * either build the records or, in full mode over a loaded index, name each index record in turn;
 * an IndexMismatch triggers a rebuild. A lookup picks a bucket from the top bits of hash1 and then
 * scans or searches the order_ positions, which in smaller databases carry a tag in their top
 * byte. While loading, building_ sends Add and Find through hash maps and FinishOrder sorts once
 * at the end; after loading, each Add inserts into order_ and rebuilds the buckets.
 */
#include "addon/engine/database/domain_database.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <exception>

#include "addon/engine/base/engine_log.h"
#include "addon/engine/codec/crypt_zlib.h"
#include "addon/engine/xml/xml_parser.h"
#include "common/defs/hash32.h"
#include "platform/text/char_case.h"

namespace fs = std::filesystem;

namespace mrg {
namespace {

// Largest index.dat that LoadIndex reads into memory, 2^31 bytes.
constexpr size_t kMaxIndexSize = size_t{1} << 31;

// The domain as the database compares it: upper case, then lower-cased for the hashes.
// ASCII names (nearly all) take a path without allocation.
std::string UpperName(std::string_view domain) { return win::UpperCase(domain); }

bool IsAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Reads four bytes as little-endian on any host; memcpy avoids an unaligned load.
uint32_t GetU32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// Appends v in little-endian order, the byte order GetU32 and LoadIndex expect.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Bit i is set when character i is '1', and only the first 16 characters count: "0101" sets bits 1
// and 3, giving 10.
uint16_t ParseCategoryType(std::string_view type) {
    uint16_t mask = 0;
    for (size_t i = 0; i < type.size() && i < 16; ++i) {
        if (type[i] == '1') mask |= static_cast<uint16_t>(1u << i);
    }
    return mask;
}

// Accepts an optional leading minus followed by digits only, at most 12 characters in all: "-42"
// gives -42, while "", "-" and "4a" fail and leave id unchanged.
bool ParseId(const MXMLTokenC& e, long long& id) {
    std::string text;
    if (!e.Attribute("id", text) || text.empty() || text.size() > 12) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    id = text[0] == '-' ? -v : v;
    return true;
}

// The element holding the domainInfo elements: "domainList" under the root, else the root.
const MXMLTokenC* DomainList(const MXMLTokenC& root) {
    const MXMLTokenC* list = root.Child("domainList");
    return list ? list : &root;
}

}  // namespace

// ASCII names of up to 256 bytes are lowered in a stack buffer by moving A-Z down by 32, and other
// names go through upper case and then ANSI lower case, so "Example.COM" hashes as "example.com".
// Both hashes are taken over the same lowered text.
std::pair<uint32_t, uint32_t> DomainHashes(std::string_view domain) {
    if (IsAscii(domain) && domain.size() <= 256) {
        char buffer[256];
        for (size_t i = 0; i < domain.size(); ++i) {
            char c = domain[i];
            buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        std::string_view lower(buffer, domain.size());
        return {nv::Hash32(lower), nv::Hash32Rev(lower)};
    }
    std::string lower = nv::AnsiLowerCase(UpperName(domain));
    return {nv::Hash32(lower), nv::Hash32Rev(lower)};
}

MDomainDatabaseC::MDomainDatabaseC(fs::path domainsFolder, Mode mode) : folder_(std::move(domainsFolder)), mode_(mode) {}

MDomainDatabaseC::~MDomainDatabaseC() = default;

// Pads the number to three digits: 7 gives "domains_007.dat".
std::string MDomainDatabaseC::DataFileName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "domains_%03d.dat", number);
    return name;
}

std::string MDomainDatabaseC::CorrectionFileName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "domains_%03d_diff.dat", number);
    return name;
}

// Empties every table and index. building_ and namingIndex_ are set by LoadDataFiles and by the
// error paths in Load.
void MDomainDatabaseC::Clear() {
    records_.clear();
    order_.clear();
    tagged_ = false;
    buckets_.clear();
    bucketBits_ = 0;
    entries_.clear();
    files_.clear();
    pendingByHash_.clear();
    pendingByName_.clear();
    loadedFromIndex_ = false;
    nextIndexedEntry_ = 0;
}

bool MDomainDatabaseC::Load(bool forceRebuild) {
    try {
        LogInfo("MDomainDatabaseC.Load Begin");
        Clear();
        std::error_code ec;
        // forceRebuild skips the index. Index-only mode ends once the index loads, while full mode
        // still reads the data files to name the loaded records.
        if (!forceRebuild && fs::exists(IndexFile(), ec)) {
            if (LoadIndex()) {
                loadedFromIndex_ = true;
                LogInfo("MDomainDatabaseC.Load LoadIndex End domainNum=" + std::to_string(records_.size()));
                if (mode_ == Mode::IndexOnly) return true;
            } else {
                // A damaged index leaves nothing behind, so the data files build the database from
                // scratch.
                Clear();
            }
        }
        bool loaded;
        try {
            loaded = LoadDataFiles();
        } catch (const IndexMismatch&) {
            building_ = namingIndex_ = false;
            LogWarning("MDomainDatabaseC.Load index.dat does not match the data files, rebuilding");
            Clear();
            loaded = LoadDataFiles();
        }
        if (!loaded) {
            Clear();
            return false;
        }
        records_.shrink_to_fit();
        // Records built from the data files are sorted once and saved as a new index; a failed
        // save only logs.
        if (!loadedFromIndex_) {
            FinishOrder();
            SaveIndex();
            loadedFromIndex_ = true;
        }
        if (mode_ == Mode::IndexOnly) {
            LogInfo("MDomainDatabaseC.Load Free DomainList");
            // Swapping with an empty vector releases the names' memory as well as their contents,
            // since lookups in this mode need only the hashes.
            std::vector<MDomainInfoC>().swap(entries_);
        }
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("MDomainDatabaseC.Load error ") + e.what());
        building_ = namingIndex_ = false;
        Clear();
        return false;
    }
}

// index.dat holds a magic number, a version and a count n, 4 bytes each, then n order positions of
// 4 bytes, then n records of 10 bytes (hash1, hash2, categories), then a 4-byte text length and
// the text. With n = 2, the list starts at 40 and the file must be 44 + text length bytes.
bool MDomainDatabaseC::LoadIndex() {
    std::string bytes;
    try {
        bytes = ReadWholeFile(IndexFile(), kMaxIndexSize);
    } catch (const ECryptError& e) {
        LogError(std::string("MDomainDatabaseC.LoadIndex ") + e.what());
        return false;
    }
    auto damaged = [&](const std::string& why) {
        LogError("MDomainDatabaseC.LoadIndex damaged index.dat (" + why + "), rebuilding from the data files");
        return false;
    };
    if (bytes.size() < 12) return damaged("too short");
    uint32_t magic = GetU32(bytes.data());
    if (magic != kIndexMagic) return damaged("magic=" + std::to_string(magic));
    if (GetU32(bytes.data() + 4) != kIndexVersion) return damaged("version=" + std::to_string(GetU32(bytes.data() + 4)));
    // n is widened to 64 bits so n * 14 cannot wrap for any stored count.
    uint64_t n = GetU32(bytes.data() + 8);
    uint64_t listAt = 12 + n * 14;
    if (listAt + 4 > bytes.size()) return damaged("count " + std::to_string(n) + " beyond the file");
    uint64_t textLen = GetU32(bytes.data() + listAt);
    if (listAt + 4 + textLen != bytes.size()) return damaged("size does not match");

    std::vector<uint32_t> order(n);
    std::vector<DomainRecord> records(n);
    if (n > 0) {
        std::memcpy(order.data(), bytes.data() + 12, n * 4);
        // Copies the records in one block, which relies on DomainRecord having the 10-byte file
        // layout in memory.
        std::memcpy(records.data(), bytes.data() + 12 + n * 4, n * 10);
    }
    // The file is little-endian, so big-endian hosts swap every field after copying.
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& o : order) o = __builtin_bswap32(o);
        for (auto& r : records) {
            r.hash1 = __builtin_bswap32(r.hash1);
            r.hash2 = __builtin_bswap32(r.hash2);
            r.categories = __builtin_bswap16(r.categories);
        }
    }
    // The order array must name every record once, sorted by hash1: a damaged one would
    // send lookups out of range or past the domains they look for.
    std::vector<bool> seen(n, false);
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t o = order[i];
        if (o >= n || seen[o]) return damaged("order array is not a permutation");
        seen[o] = true;
        if (i > 0 && records[order[i - 1]].hash1 > records[o].hash1) return damaged("order array is not sorted");
    }
    // The text holds lines such as "domains_000.dat=20090312" separated by CRLF. Empty lines are
    // skipped, and a line without '=' gives an empty build.
    std::string_view text(bytes.data() + listAt + 4, textLen);
    files_.clear();
    while (!text.empty()) {
        size_t end = text.find("\r\n");
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        files_.emplace_back(std::string(line.substr(0, eq)),
                            eq == std::string_view::npos ? std::string() : std::string(line.substr(eq + 1)));
    }
    records_ = std::move(records);
    order_ = std::move(order);
    tagged_ = false;
    // Rebuilds the buckets, which also adds tags when the database is small enough.
    BuildBuckets();
    return true;
}

// Reads domains_000, domains_001 and so on until a file is missing, fails to load, or leaves a
// count that is not a whole multiple of kDomainsPerFile, since only a full file can be followed by
// another.
bool MDomainDatabaseC::LoadDataFiles() {
    std::vector<DomainRecord> indexed;
    const bool overIndex = loadedFromIndex_;  // full mode naming the records of index.dat
    nextIndexedEntry_ = 0;
    files_.clear();
    building_ = !overIndex;
    namingIndex_ = overIndex;
    int loadedFiles = 0;
    for (int number = 0; number < kMaxFiles; ++number) {
        fs::path file = folder_ / DataFileName(number);
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            LogInfo("MDomainDatabaseC.Load file not found file=" + file.string());
            break;
        }
        if (!LoadDataFile(number)) break;
        ++loadedFiles;
        // When naming an index, the count is the number of records named so far, because records_
        // is already complete.
        size_t count = overIndex ? nextIndexedEntry_ : records_.size();
        if (count % kDomainsPerFile != 0) break;
    }
    building_ = false;
    namingIndex_ = false;
    pendingByHash_.clear();
    pendingByName_.clear();
    // Each index record must have been named by the data files; otherwise Load rebuilds.
    if (overIndex && nextIndexedEntry_ != records_.size()) throw IndexMismatch{};
    return loadedFiles > 0;
}

bool MDomainDatabaseC::LoadDataFile(int number) {
    const fs::path file = folder_ / DataFileName(number);
    const fs::path diffFile = folder_ / CorrectionFileName(number);
    MXMLParserC base, diff;
    try {
        // If the base file cannot be decoded, this returns false, which ends loading at this file;
        // if the correction file cannot be decoded, loading continues without it.
        base.SetText(DecodeEngineFile(file));
    } catch (const ECryptError& e) {
        LogError("MDomainDatabaseC.LoadFile cannot decode file=" + file.string() + " error=" + e.what());
        return false;
    }
    bool haveDiff = false;
    std::error_code ec;
    if (fs::exists(diffFile, ec)) {
        try {
            diff.SetText(DecodeEngineFile(diffFile));
            haveDiff = true;
        } catch (const ECryptError& e) {
            LogError("MDomainDatabaseC.LoadFile cannot decode file=" + diffFile.string() + " error=" + e.what() +
                     ", loading without it");
        }
    }
    base.Parse();
    const MXMLTokenC* root = base.Root().Child("domains");
    if (!root) {
        LogError("MDomainDatabaseC.LoadFile no domains element file=" + file.string());
        return false;
    }
    std::string build;
    root->Attribute("d_build", build);
    const MXMLTokenC* diffList = nullptr;
    if (haveDiff) {
        diff.Parse();
        const MXMLTokenC* diffRoot = diff.Root().Child("domains");
        if (diffRoot) {
            // Reads the correction file's d_build into the same string after the base file's, so
            // it takes the place of the base build.
            diffRoot->Attribute("d_build", build);
            diffList = DomainList(*diffRoot);
        } else {
            LogError("MDomainDatabaseC.LoadFile no domains element file=" + diffFile.string());
        }
    }
    files_.emplace_back(DataFileName(number), build);
    for (const MXMLTokenC* item : ApplyCorrection(*DomainList(*root), diffList, build)) {
        std::string name;
        item->Attribute("name", name);
        name = DecodeEntities(name);
        if (name.empty()) {
            LogWarning("There is blank domain");
            continue;
        }
        // When naming an index, Find is skipped, and Add checks each item against the next index
        // record. Otherwise a repeated domain reuses its record and keeps the categories of its
        // last item.
        int32_t record = namingIndex_ ? -1 : Find(name);
        if (record < 0) record = Add(name)->number;
        std::string type;
        if (const MXMLTokenC* cats = item->Child("categories")) cats->Attribute("type", type);
        records_[static_cast<size_t>(record)].categories = ParseCategoryType(type);
    }
    return true;
}

// Collects the base list's domainInfo items in order, then places each correction item by its id
// minus the id of the first base item. A position inside the list replaces the item there when the
// names match, and the position just past the end appends. With a first id of 100 and three items,
// id 101 replaces the second item, 103 appends, and 105 is rejected.
std::vector<const MXMLTokenC*> MDomainDatabaseC::ApplyCorrection(const MXMLTokenC& baseList,
                                                                 const MXMLTokenC* diffList,
                                                                 std::string&) const {
    std::vector<const MXMLTokenC*> items;
    for (size_t i = 0; i < baseList.ChildCount(); ++i) {
        const MXMLTokenC* c = baseList.ChildAt(i);
        if (SameXmlName(c->Name(), "domainInfo")) items.push_back(c);
    }
    if (!diffList) return items;
    long long first = 0;
    // first stays 0 when the base list is empty or its first id cannot be read.
    if (!items.empty() && !ParseId(*items.front(), first)) first = 0;
    for (size_t i = 0; i < diffList->ChildCount(); ++i) {
        const MXMLTokenC* c = diffList->ChildAt(i);
        if (!SameXmlName(c->Name(), "domainInfo")) continue;
        long long id;
        if (!ParseId(*c, id)) {
            LogError("DIF Database Error");
            continue;
        }
        long long p = id - first;
        long long n = static_cast<long long>(items.size());
        if (p < 0 || p > n) {
            LogError("DIF Database Error");
            continue;
        }
        if (p == n) {
            items.push_back(c);
            continue;
        }
        std::string baseName, diffName;
        items[static_cast<size_t>(p)]->Attribute("name", baseName);
        c->Attribute("name", diffName);
        // Names are compared as written, before DecodeEntities.
        if (baseName != diffName) {
            LogError("DIF item apply error " + baseName + " <> " + diffName);
            continue;
        }
        items[static_cast<size_t>(p)] = c;
    }
    return items;
}

MDomainInfoC* MDomainDatabaseC::Add(std::string_view domain) {
    std::string upper = UpperName(domain);
    auto [h1, h2] = DomainHashes(upper);
    // Each entry must have the hashes of the record at the next position. Otherwise the data files
    // and index.dat disagree, and the caller rebuilds.
    if (namingIndex_) {
        // Naming the records of a loaded index in order (full mode): the arrays are
        // complete; the entry must be the record's domain.
        size_t number = nextIndexedEntry_;
        if (number >= records_.size() || records_[number].hash1 != h1 || records_[number].hash2 != h2) {
            throw IndexMismatch{};
        }
        ++nextIndexedEntry_;
        entries_.push_back({std::move(upper), static_cast<int32_t>(number)});
        return &entries_.back();
    }
    int32_t existing = Find(upper);
    if (existing >= 0) {
        // entries_ can be shorter than records_ (index-only mode or after an index load), so it is
        // grown until the record's position exists.
        if (static_cast<size_t>(existing) < entries_.size()) return &entries_[static_cast<size_t>(existing)];
        entries_.resize(records_.size());
        entries_[static_cast<size_t>(existing)] = {upper, existing};
        return &entries_[static_cast<size_t>(existing)];
    }
    // Keeps record numbers within int32_t, the type Find returns.
    if (records_.size() >= 0x7FFFFFFFu) throw std::length_error("too many domains");
    auto number = static_cast<int32_t>(records_.size());
    // Doubles the capacity explicitly, at least 16, so growth does not depend on the library's own
    // growth factor.
    if (records_.size() == records_.capacity()) records_.reserve(std::max<size_t>(16, records_.size() * 2));
    records_.push_back({h1, h2, 0});
    if (building_) {
        // The order array is sorted once at the end of loading (FinishOrder), which gives
        // the same order as inserting each record at its place.
        if (mode_ == Mode::IndexOnly) {
            // The key puts hash1 in the high 32 bits and hash2 in the low 32 bits.
            pendingByHash_.emplace((uint64_t{h1} << 32) | h2, number);
        } else {
            // Full mode keys by the upper-case name, so two names that share both hashes stay
            // separate records.
            pendingByName_.emplace(upper, number);
        }
    } else {
        UntagOrder();
        // lower_bound puts the new record before the others with the same hash1, the same
        // newest-first order FinishOrder gives; the buckets are rebuilt on every such Add.
        auto pos = std::lower_bound(order_.begin(), order_.end(), h1,
                                    [&](uint32_t rec, uint32_t h) { return records_[rec].hash1 < h; });
        order_.insert(pos, static_cast<uint32_t>(number));
        BuildBuckets();
    }
    // Pads entries_ so that an entry's position equals its record number.
    if (entries_.size() < records_.size() - 1) entries_.resize(records_.size() - 1);
    entries_.push_back({std::move(upper), number});
    return &entries_.back();
}

void MDomainDatabaseC::FinishOrder() {
    tagged_ = false;
    order_.resize(records_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
    // Equal hash1: the newer record first, as inserting each before its equals would do.
    std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
        if (records_[a].hash1 != records_[b].hash1) return records_[a].hash1 < records_[b].hash1;
        return a > b;
    });
    order_.shrink_to_fit();
    BuildBuckets();
}

// Buckets over the top bits of hash1: as many as two bytes a domain allow (the whole index
// then stays within 16 bytes a domain), one for every 2 to 4 domains, so a lookup reads a
// few order positions instead of searching the whole array. Then the order positions get
// their tags.
void MDomainDatabaseC::BuildBuckets() {
    UntagOrder();
    size_t n = order_.size();
    bucketBits_ = 0;
    while (bucketBits_ < 24 && ((size_t{2} << bucketBits_) + 1) * sizeof(uint32_t) <= 2 * n) ++bucketBits_;
    size_t count = size_t{1} << bucketBits_;
    // Bucket b spans positions from buckets_[b] up to buckets_[b + 1]; the last entry, n, closes
    // the final bucket.
    buckets_.assign(count + 1, static_cast<uint32_t>(n));
    size_t pos = 0;
    for (size_t b = 0; b < count; ++b) {
        while (pos < n && (bucketBits_ == 0 ? 0 : (records_[order_[pos]].hash1 >> (32 - bucketBits_))) < b) ++pos;
        buckets_[b] = static_cast<uint32_t>(pos);
    }
    buckets_[count] = static_cast<uint32_t>(n);
    buckets_.shrink_to_fit();
    if (n <= kTaggedRecords) {
        for (auto& o : order_) o |= TagOf(records_[o].hash1);
        tagged_ = true;
    }
}

// Takes the 8 bits of hash1 just below the bucket bits and puts them in the top byte: with 8
// bucket bits, bits 16 to 23 of hash1.
uint32_t MDomainDatabaseC::TagOf(uint32_t h1) const {
    return ((h1 >> (32 - bucketBits_ - 8)) & 0xFF) << 24;
}

void MDomainDatabaseC::UntagOrder() {
    if (!tagged_) return;
    // Masks off the tags, leaving plain record numbers.
    for (auto& o : order_) o &= kTaggedRecords - 1;
    tagged_ = false;
}

// Returns a copy without tags, which is what SaveIndex stores.
std::vector<uint32_t> MDomainDatabaseC::Order() const {
    std::vector<uint32_t> order(order_);
    if (tagged_) {
        for (auto& o : order) o &= kTaggedRecords - 1;
    }
    return order;
}

int32_t MDomainDatabaseC::Find(std::string_view domain) const {
    // ASCII names in index-only mode need no upper-case copy: lower(upper(x)) is lower(x).
    if (!building_ && mode_ == Mode::IndexOnly && IsAscii(domain)) {
        auto [h1, h2] = DomainHashes(domain);
        return FindHashed(h1, h2, {});
    }
    std::string upper = UpperName(domain);
    auto [h1, h2] = DomainHashes(upper);
    // While loading, new records are only in the hash maps, not in order_ or the buckets.
    if (building_) {
        if (mode_ == Mode::IndexOnly) {
            auto it = pendingByHash_.find((uint64_t{h1} << 32) | h2);
            return it == pendingByHash_.end() ? -1 : it->second;
        }
        auto it = pendingByName_.find(upper);
        return it == pendingByName_.end() ? -1 : it->second;
    }
    return FindHashed(h1, h2, upper);
}

// Joins prefix and domain on the stack when the joined name fits in 256 bytes, so no string is
// allocated.
int32_t MDomainDatabaseC::Find(std::string_view prefix, std::string_view domain) const {
    // The same fast path as Find, with the lower-cased name made in place.
    const size_t n = prefix.size() + domain.size();
    if (!building_ && mode_ == Mode::IndexOnly && n <= 256 && IsAscii(prefix) && IsAscii(domain)) {
        char joined[256];
        std::copy(prefix.begin(), prefix.end(), joined);
        std::copy(domain.begin(), domain.end(), joined + prefix.size());
        auto [h1, h2] = DomainHashes(std::string_view(joined, n));
        return FindHashed(h1, h2, {});
    }
    std::string joined;
    joined.reserve(n);
    joined.append(prefix).append(domain);
    return Find(joined);
}

int32_t MDomainDatabaseC::FindHashed(uint32_t h1, uint32_t h2, std::string_view upperName) const {
    if (order_.empty()) return -1;
    size_t b = bucketBits_ == 0 ? 0 : (h1 >> (32 - bucketBits_));
    const uint32_t* first = order_.data() + buckets_[b];
    const uint32_t* last = order_.data() + buckets_[b + 1];
    const DomainRecord* recs = records_.data();
    // Full mode with a name for every record compares names, so two domains with the same hashes
    // never match each other.
    const bool byName = mode_ == Mode::Full && entries_.size() == records_.size();
    const uint32_t tagMask = tagged_ ? ~(kTaggedRecords - 1) : 0;
    const uint32_t recordMask = ~tagMask;
    // kLinearBucket bounds the size of a bucket that is scanned in turn; longer buckets and name
    // comparisons use the binary search.
    if (!byName && last - first <= kLinearBucket) {
        // A bucket holds a few positions: reading them in turn lets the processor fetch them
        // at once, where a binary search waits for one after the other; the tag leaves out
        // the records of other hash1 values without reading them. Positions of one hash1 are
        // adjacent, so the first match in order is the same.
        const uint32_t tag = tagged_ ? TagOf(h1) : 0;
        for (const uint32_t* p = first; p < last; ++p) {
            if ((*p & tagMask) != tag) continue;
            const uint32_t number = *p & recordMask;
            if (recs[number].hash1 == h1 && recs[number].hash2 == h2) return static_cast<int32_t>(number);
        }
        return -1;
    }
    // Binary search for the first position with this hash1.
    size_t len = static_cast<size_t>(last - first);
    while (len > 0) {
        size_t half = len / 2;
        if (recs[first[half] & recordMask].hash1 < h1) {
            first += half + 1;
            len -= half + 1;
        } else {
            len = half;
        }
    }
    // Records with equal hash1 share a bucket, so the scan stays inside it; the array end is only
    // an outer bound.
    for (const uint32_t* p = first; p < order_.data() + order_.size() && recs[*p & recordMask].hash1 == h1; ++p) {
        const uint32_t number = *p & recordMask;
        if (byName ? entries_[number].name == upperName : recs[number].hash2 == h2) return static_cast<int32_t>(number);
    }
    return -1;
}

uint16_t MDomainDatabaseC::Categories(int32_t record) const {
    // An out-of-range number, -1 from a failed Find included, gives no categories.
    if (record < 0 || static_cast<size_t>(record) >= records_.size()) return 0;
    return records_[static_cast<size_t>(record)].categories;
}

// Compares the builds as strings, which for eight-digit YYYYMMDD builds picks the latest date.
std::string MDomainDatabaseC::GreatestBuild() const {
    std::string best;
    for (const auto& f : files_) best = std::max(best, f.second);
    return best;
}

std::string MDomainDatabaseC::GetActVersion() const {
    std::string v = GreatestBuild();
    auto part = [&](size_t pos, size_t n) { return pos < v.size() ? v.substr(pos, n) : std::string(); };
    // "20090312" gives "03/12/2009"; a shorter build leaves parts empty, and no build gives "//".
    return part(4, 2) + "/" + part(6, 2) + "/" + part(0, 4);
}

// Writes the layout LoadIndex reads. A write failure is logged and gives false, and the existing
// file is replaced only through WriteFileReplacing.
bool MDomainDatabaseC::SaveIndex() {
    std::string out;
    out.reserve(16 + records_.size() * 14);
    PutU32(out, kIndexMagic);
    PutU32(out, kIndexVersion);
    PutU32(out, static_cast<uint32_t>(records_.size()));
    for (uint32_t o : Order()) PutU32(out, o);
    for (const DomainRecord& r : records_) {
        PutU32(out, r.hash1);
        PutU32(out, r.hash2);
        out += static_cast<char>(r.categories & 0xFF);
        out += static_cast<char>(r.categories >> 8);
    }
    std::string text;
    for (const auto& [name, build] : files_) text += name + "=" + build + "\r\n";
    PutU32(out, static_cast<uint32_t>(text.size()));
    out += text;
    try {
        WriteFileReplacing(IndexFile(), out);
    } catch (const ECryptError& e) {
        LogError(std::string("MDomainDatabaseC.SaveIndex failed: ") + e.what());
        return false;
    }
    return true;
}

// Counts the capacity of each table; names with a capacity of 15 or less are counted as held
// inside the string itself.
size_t MDomainDatabaseC::MemoryBytes() const {
    size_t bytes = records_.capacity() * sizeof(DomainRecord) + order_.capacity() * 4 + buckets_.capacity() * 4 +
                   entries_.capacity() * sizeof(MDomainInfoC);
    for (const auto& e : entries_) bytes += e.name.capacity() > 15 ? e.name.capacity() : 0;
    return bytes;
}

}  // namespace mrg
