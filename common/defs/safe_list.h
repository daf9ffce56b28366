// TSafeList: the system definitions, loaded from the definition data file (def_file.h), and
// the lookup of a path's key among them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/defs/def_key.h"
#include "common/defs/index_quick_sort.h"

namespace nv {

class TSafeList : public TIndexQuickSort {
public:
    TSafeList() = default;

    // Reads the file's header (version text and count) and, with loadData, its keys, sorted
    // flag and index. Returns false, with a log line, when the file cannot be opened, is not
    // a definition file or cannot be read; the list is then empty. A file cut short loads
    // what it holds, with a warning: the count is what the file holds, and a missing or
    // damaged index is rebuilt. An unsorted list is sorted here, so that lookups only read.
    bool LoadFromFile(const std::string& path, bool loadData);
    // The same from bytes in memory (the copy a program carries as a resource).
    bool LoadFromBytes(std::span<const uint8_t> bytes, bool loadData);

    // Entry number of the key, the first of equal keys in index order; -1 when absent or
    // when only the header was loaded. Safe from many threads once loading is done.
    int IndexOf(const DefKey& key) const;
    // Entry number of a full path (KeyOf), or -1.
    int IndexOf(std::string_view path) const;
    // Entry number of an already normalized path text (see KeyOfNormalized), or -1.
    int IndexOfNormalized(std::string_view normalizedText) const;

    const std::string& FilePath() const { return filePath_; }
    const std::string& Version() const { return version_; }
    uint32_t FormatNumber() const { return format_; }
    bool DataLoaded() const { return dataLoaded_; }
    // Key of an entry (0 <= item < Count()).
    const DefKey& Key(int item) const { return keys_[static_cast<size_t>(item)]; }
    // Why the last load failed or what it repaired, for callers that show it; "" when clean.
    const std::string& LastProblem() const { return lastProblem_; }

    void SetCount(int n) override;
    // Orders by first hash, then second hash, unsigned; a key is a DefKey.
    int Compare(bool byKey, const void* key, int a, int b) const override;
    void Clear() override;

    // How the file is opened; tests replace it to see the retries. Returns a descriptor or
    // -1 with errno set.
    using OpenFn = std::function<int(const char* path)>;
    static void SetOpenFunctionForTesting(OpenFn open);

    // Where the bytes come from (a file or memory); defined in safe_list.cpp.
    class Source;

private:
    bool Load(Source& source, bool loadData);
    void LoadKeys(Source& source, uint64_t offset, uint64_t declared, bool loadData);
    void Repaired(const std::string& what);

    std::string filePath_;
    std::string version_;
    uint32_t format_ = 0;
    bool dataLoaded_ = false;
    std::string lastProblem_;
    std::vector<DefKey> keys_;  // filled by loading only; read without a lock afterwards
};

}  // namespace nv
