/*
 * Loads the definition list from a file or from bytes in memory, both through Load reading a
 * Source. Load checks the magic and header and bounds the version text by the size. LoadKeys then
 * bounds the entry count by the bytes present, reads the keys in chunks, and either adopts the
 * file's index after checking it or sorts. A file cut short or carrying a damaged index loads what
 * it holds and records a warning; any other failure empties the list and returns false.
 */
#include "common/defs/safe_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/defs/def_file.h"
#include "common/log/log.h"

namespace nv {

// Where the bytes of a definition file come from: an open file or memory.
class TSafeList::Source {
public:
    virtual ~Source() = default;
    virtual uint64_t Size() const = 0;
    // Reads up to len bytes at offset; fewer only at the end of the data. Throws on errors.
    virtual size_t ReadAt(uint64_t offset, void* dst, size_t len) = 0;
};

namespace {

constexpr int kAccessRetries = 8;
constexpr auto kAccessRetryDelay = std::chrono::milliseconds(100);
// Caps the read buffer at 64 KiB, however many entries the file declares.
constexpr size_t kReadChunk = 64 * 1024;

// One open function shared by every TSafeList, held in a function-local static;
// SetOpenFunctionForTesting replaces it in place.
TSafeList::OpenFn& OpenFunction() {
    static TSafeList::OpenFn open = [](const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); };
    return open;
}

// Assembles the bytes least significant first, so the file's little-endian fields read the same on
// any host.
uint32_t U32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

class FileSource final : public TSafeList::Source {
public:
    // Owns fd from here on, also when the constructor throws.
    explicit FileSource(int fd) : fd_(fd) {
        struct stat st {};
        // A constructor that throws runs no destructor, so each failure path closes fd itself;
        // errno is saved first because close may change it.
        if (::fstat(fd_, &st) != 0) {
            const int saved = errno;
            ::close(fd_);
            throw std::system_error(saved, std::generic_category(), "fstat");
        }
        // Folders and other non-regular files stop here, so Size() is always a regular file's
        // length.
        if (!S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw std::runtime_error("not a regular file");
        }
        // The size is taken once; a file that shrinks later shows up as short reads in ReadAt.
        size_ = static_cast<uint64_t>(st.st_size);
    }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, void* dst, size_t len) override {
        size_t done = 0;
        while (done < len) {
            // pread reads at an absolute offset without moving the descriptor's position; a short
            // count is continued from where it stopped.
            const ssize_t n = ::pread(fd_, static_cast<char*>(dst) + done, len - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "read");
            }
            if (n == 0) break;  // the file ended (or shrank while we read)
            done += static_cast<size_t>(n);
        }
        return done;
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

class MemorySource final : public TSafeList::Source {
public:
    // The span does not own the bytes; they must outlive the source, which LoadFromBytes keeps on
    // its stack for the whole load.
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    size_t ReadAt(uint64_t offset, void* dst, size_t len) override {
        if (offset >= bytes_.size()) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(len, bytes_.size() - offset));
        if (n > 0) std::memcpy(dst, bytes_.data() + offset, n);
        return n;
    }

private:
    std::span<const uint8_t> bytes_;
};

// Opens for reading; a denied open is tried again every 100 ms up to 8 times (another
// program may hold the file while it replaces it), then once more whatever the error.
int OpenWithRetries(const std::string& path) {
    const auto& open = OpenFunction();
    int fd = open(path.c_str());
    // Trace: with EACCES every time, the first open and 8 retries make 9 tries over 800 ms, and
    // the final open below makes 10. ENOENT skips the loop, so only 2 opens happen.
    for (int retry = 0; fd < 0 && (errno == EACCES || errno == EPERM) && retry < kAccessRetries; ++retry) {
        std::this_thread::sleep_for(kAccessRetryDelay);
        fd = open(path.c_str());
    }
    if (fd < 0) fd = open(path.c_str());
    return fd;
}

}  // namespace

void TSafeList::SetOpenFunctionForTesting(OpenFn open) {
    // A null function restores the plain read-only open; the tests' TearDown relies on this.
    OpenFunction() = open ? std::move(open) : [](const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); };
}

bool TSafeList::LoadFromFile(const std::string& path, bool loadData) {
    // Clearing first means a failed load never leaves the previous file's keys behind.
    Clear();
    filePath_ = path;
    lastProblem_.clear();
    const int fd = OpenWithRetries(path);
    if (fd < 0) {
        lastProblem_ = "cannot open " + path + ": " + std::strerror(errno);
        LogError("SafeList.LoadFromFile stream open FAILED");
        return false;
    }
    std::unique_ptr<FileSource> source;
    try {
        source = std::make_unique<FileSource>(fd);
    } catch (const std::exception& e) {
        lastProblem_ = e.what();
        LogError(std::string("SafeList.LoadFromFile EXCEPTION ") + e.what());
        return false;
    }
    return Load(*source, loadData);
}

bool TSafeList::LoadFromBytes(std::span<const uint8_t> bytes, bool loadData) {
    Clear();
    filePath_.clear();
    lastProblem_.clear();
    MemorySource source(bytes);
    return Load(source, loadData);
}

bool TSafeList::Load(Source& source, bool loadData) {
    try {
        uint8_t word[4];
        // A source shorter than 4 bytes also lands here, so an empty file reads as the wrong
        // magic.
        if (source.ReadAt(0, word, 4) != 4 || U32(word) != kDefFileMagic) {
            lastProblem_ = "not a definition file (wrong magic)";
            LogError("SafeList.LoadFromFile WRONG HEADER");
            return false;
        }
        uint8_t head[8];
        if (source.ReadAt(4, head, 8) != 8) throw std::runtime_error("the file ends inside its header");
        // Layout: format at 4, version length at 8, version text at 12, then the entry count;
        // entries start at 16 plus the text's length.
        format_ = U32(head);
        const uint32_t versionLength = U32(head + 4);
        const uint64_t size = source.Size();
        // Bound the version text by the file before sizing anything for it.
        if (16 + uint64_t{versionLength} > size) {
            throw std::runtime_error("the file ends inside its header (version text of " +
                                     std::to_string(versionLength) + " characters declared, file of " +
                                     std::to_string(size) + " bytes)");
        }
        version_.resize(versionLength);
        if (source.ReadAt(12, version_.data(), versionLength) != versionLength ||
            source.ReadAt(12 + uint64_t{versionLength}, word, 4) != 4) {
            throw std::runtime_error("the file ends inside its header");
        }
        // word now holds the declared entry count.
        LoadKeys(source, 16 + uint64_t{versionLength}, U32(word), loadData);
        return true;
    } catch (const std::exception& e) {
        // FilePath() keeps naming the file that failed, while Clear drops the keys, version and
        // count read so far.
        const std::string path = filePath_;
        Clear();
        filePath_ = path;
        lastProblem_ = e.what();
        LogError(std::string("SafeList.LoadFromFile EXCEPTION ") + e.what());
        return false;
    }
}

void TSafeList::LoadKeys(Source& source, uint64_t offset, uint64_t declared, bool loadData) {
    // Never believe the count beyond what the file can hold: a hostile or cut file must not
    // size arrays for entries that are not there.
    const uint64_t size = source.Size();
    // Trace: version "x" and 2 entries make a 34-byte file with entries at 17, so fits is (34 −
    // 17) / 8 = 2 and a declared 4294967295 becomes 2. The INT_MAX cap keeps SetCount's int in
    // range.
    const uint64_t fits = size > offset ? (size - offset) / 8 : 0;
    uint64_t count = std::min({declared, fits, uint64_t{INT_MAX}});
    if (count < declared) {
        Repaired("TRUNCATED: the header counts " + std::to_string(declared) + " entries, the file holds " +
                 std::to_string(count));
    }
    // A header-only load stops here; keys_ holds default keys and dataLoaded_ stays false.
    SetCount(static_cast<int>(count));
    if (!loadData) return;

    // The index pass below reuses this buffer; it needs 4 bytes per item where this pass needs 8,
    // so the buffer is always large enough.
    std::vector<uint8_t> buffer(std::min<uint64_t>(count * 8, kReadChunk));
    uint64_t loaded = 0;
    while (loaded < count) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>((count - loaded) * 8, buffer.size()));
        const size_t got = source.ReadAt(offset + loaded * 8, buffer.data(), want);
        // Only whole 8-byte entries are counted; a tail of fewer than 8 bytes is left out.
        for (size_t i = 0; i + 8 <= got; i += 8, ++loaded) {
            keys_[static_cast<size_t>(loaded)] = DefKey{U32(&buffer[i]), U32(&buffer[i + 4])};
        }
        if (got < want) break;  // shrank while we read
    }
    if (loaded < count) {
        Repaired("TRUNCATED: the file ended while its entries were read (" + std::to_string(loaded) + " of " +
                 std::to_string(count) + ")");
        // SetCount with the entries actually read also shrinks keys_ to match.
        count = loaded;
        SetCount(static_cast<int>(count));
    }
    dataLoaded_ = true;
    // With a reduced count the flag and index are not at their written offsets, so they are
    // ignored and the list is sorted.
    if (count < declared) {
        Sort();
        return;
    }

    const uint64_t flagOffset = offset + declared * 8;
    uint8_t flag = 0;
    if (source.ReadAt(flagOffset, &flag, 1) != 1) {
        Repaired("TRUNCATED: the sorted flag is missing; the list was sorted on loading");
        Sort();
        return;
    }
    if (flag == 0) {
        Sort();  // sorted now rather than by the first lookup, so that lookups only read
        return;
    }

    std::vector<int> index(static_cast<size_t>(count));
    std::vector<bool> seen(static_cast<size_t>(count), false);
    bool valid = true;
    uint64_t read = 0;
    while (valid && read < count) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>((count - read) * 4, buffer.size()));
        const size_t got = source.ReadAt(flagOffset + 1 + read * 4, buffer.data(), want);
        if (got < want) {
            Repaired("TRUNCATED: the index is cut short; the list was sorted on loading");
            Sort();
            return;
        }
        for (size_t i = 0; i < got; i += 4, ++read) {
            const uint32_t item = U32(&buffer[i]);
            // An index is adopted only if every number is below count, none repeats and keys never
            // fall. Count distinct numbers in range make a permutation; equal keys may come in any
            // order, and that order decides which one IndexOf returns.
            if (item >= count || seen[item] ||
                (read > 0 && keys_[item] < keys_[static_cast<size_t>(index[read - 1])])) {
                valid = false;
                break;
            }
            seen[item] = true;
            index[read] = static_cast<int>(item);
        }
    }
    if (!valid) {
        Repaired("DAMAGED INDEX: it does not list the entries in key order; the list was sorted on loading");
        Sort();
        return;
    }
    // Adopted as read, with no sort, so the file's order among equal keys is kept.
    AdoptSortedIndex(std::move(index));
}

void TSafeList::Repaired(const std::string& what) {
    lastProblem_ = what;
    LogWarning("SafeList.LoadFromFile " + what + (filePath_.empty() ? "" : " (" + filePath_ + ")"));
}

int TSafeList::IndexOf(const DefKey& key) const {
    // Without this check a header-only list would search keys_ full of default keys.
    if (!dataLoaded_) return -1;
    return TIndexQuickSort::IndexOf(&key);
}

int TSafeList::IndexOfNormalized(std::string_view normalizedText) const {
    return IndexOf(KeyOfNormalized(normalizedText));
}

void TSafeList::SetCount(int n) {
    TIndexQuickSort::SetCount(n);
    // keys_ follows the count the base class settled on, so every item number in the index has a
    // key.
    keys_.resize(static_cast<size_t>(Count()));
}

int TSafeList::Compare(bool byKey, const void* key, int a, int b) const {
    const DefKey& left = byKey ? *static_cast<const DefKey*>(key) : keys_[static_cast<size_t>(a)];
    const DefKey& right = keys_[static_cast<size_t>(b)];
    return left < right ? -1 : right < left ? 1 : 0;
}

void TSafeList::Clear() {
    TIndexQuickSort::Clear();
    keys_.clear();
    // Releases a large previous list's storage before a reload.
    keys_.shrink_to_fit();
    version_.clear();
    format_ = 0;
    dataLoaded_ = false;
}

}  // namespace nv
