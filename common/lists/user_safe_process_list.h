// TUserSafeProcessList: the processes the user allowed for good, each for some file
// extensions, kept in "USER_PROCDATA.TXT" (user_procs_file.h). The tray agent adds to it and
// saves it; the service reads it while its filter threads look processes up.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/lists/user_procs_file.h"

namespace nv {

struct TUserSafeProcessListItem {
    std::string path;             // process path as written
    std::string extensions;       // as written: ".doc,.txt," ("*," for every extension)
    std::string extensionsLower;  // the same lower-cased
};

class TUserSafeProcessList {
public:
    // filePath: the list file, a drive path ("C:\...\USER_PROCDATA.TXT") or a host path.
    explicit TUserSafeProcessList(std::string filePath);
    TUserSafeProcessList(const TUserSafeProcessList&) = delete;
    TUserSafeProcessList& operator=(const TUserSafeProcessList&) = delete;

    // Reads the file. A missing file, or one without a single valid entry, leaves the list
    // as it is (true for a missing or empty file, false when every line was damaged);
    // otherwise its valid entries replace the list at once (lookups see the old list or the
    // new one, never a part). Damaged lines are skipped with a log line. False when the file
    // cannot be read.
    bool LoadFromFile();
    // The same from the file's bytes (`source` names them in log lines).
    bool LoadFromBytes(std::string_view bytes, std::string_view source);
    // Writes the list: a reader sees the old file or the new one, never a part. False (with
    // a log line) when it cannot be written.
    bool SaveToFile() const;

    // Allows the process for the extension (with its dot); an empty extension only makes
    // sure the process has an entry. Returns false, changing nothing, for a path or an
    // extension that the file could not carry (empty path, control characters, 0x02, ",").
    bool Add(std::string_view processPath, std::string_view extension);

    // The position of the process's entry (letter case ignored) when it is allowed for the
    // extension: when lower-case(extension) followed by "," occurs in its extensions, or
    // "*," does. An empty extension thus matches every entry with at least one extension.
    // -1 otherwise.
    int IndexOf(std::string_view processPath, std::string_view extension) const;

    void Clear();
    int Count() const;
    // A copy of an item (0 <= position < Count()).
    TUserSafeProcessListItem Item(int position) const;
    const std::string& FilePath() const { return filePath_; }

private:
    struct Entry {
        std::string key;  // lower-cased process path
        TUserSafeProcessListItem item;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Positions = std::unordered_map<std::string, int, Hash, std::equal_to<>>;

    // Adds ext (as written) to the item unless its lower-cased form is there already.
    static void AddExtension(TUserSafeProcessListItem& item, std::string_view extension);
    // Builds entries and positions from the file's entries; duplicates of a path are merged.
    static void Fill(const std::vector<UserProcEntry>& from, std::vector<Entry>& entries, Positions& positions);

    const std::string filePath_;
    // lock_ guards entries_ and positions_: lookups share it, changes hold it alone.
    mutable std::shared_mutex lock_;
    std::vector<Entry> entries_;  // in the order of the file, then of adding
    Positions positions_;         // key -> position in entries_
};

}  // namespace nv
