/*
 * Keeps the user's allowed processes as a vector of entries plus a map from lower-cased process
 * path to that entry's vector position, both guarded by one shared mutex. Loading parses the list
 * file's bytes, builds a fresh vector and map aside through Fill, and swaps both in under the
 * exclusive lock; Add creates or extends one entry in place under the same lock. Each item holds
 * its extensions as a comma-terminated string, once as written and once lower-cased, so a lookup
 * is a substring search for the lower-cased extension plus a comma. IndexOf, Count and Item take
 * the lock shared; SaveToFile copies the entries under it and formats and writes the file after
 * releasing it.
 */
#include "common/lists/user_safe_process_list.h"

#include <exception>
#include <mutex>

#include "common/defs/def_file.h"
#include "common/defs/hash32.h"
#include "common/log/log.h"

namespace nv {
namespace {

// Prefix of every log line written here; the method name follows it.
constexpr const char* kWho = "TUserSafeProcessList.";

// True when no byte is below 0x20. Bytes are compared as unsigned, so characters of 0x80 and above
// in a non-ASCII path pass even where char is signed.
bool Carriable(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) return false;  // 0x02 and line breaks among them
    }
    return true;
}

}  // namespace

TUserSafeProcessList::TUserSafeProcessList(std::string filePath) : filePath_(std::move(filePath)) {}

// The trailing comma in both the stored strings and the searched form keeps ".do" from matching
// inside ".doc,". Example: with extensionsLower ".doc,", adding ".DOC" searches ".doc,", finds it
// and changes nothing; adding ".txt" appends ".txt," to both strings.
void TUserSafeProcessList::AddExtension(TUserSafeProcessListItem& item, std::string_view extension) {
    // An empty extension adds nothing, which lets Add create an entry without extensions.
    if (extension.empty()) return;
    const std::string lower = AnsiLowerCase(extension) + ",";
    if (item.extensionsLower.find(lower) != std::string::npos) return;
    // Both strings grow together, so extensionsLower stays the lower-cased form of extensions:
    // SaveToFile writes the one and IndexOf searches the other.
    item.extensions.append(extension).append(",");
    item.extensionsLower += lower;
}

void TUserSafeProcessList::Fill(const std::vector<UserProcEntry>& from, std::vector<Entry>& entries,
                                Positions& positions) {
    for (const auto& source : from) {
        std::string key = AnsiLowerCase(source.path);
        // For a new key, try_emplace reserves the index the entry is about to get. For a key
        // already present it leaves the map alone and returns the first line's position.
        auto [it, added] = positions.try_emplace(key, static_cast<int>(entries.size()));
        if (added) {
            // A new path keeps its line's extensions string exactly as read, including any repeats
            // within that line; only later lines for the same path go through AddExtension.
            entries.push_back({std::move(key),
                               {source.path, source.extensions, AnsiLowerCase(source.extensions)}});
            continue;
        }
        // The same process twice (a hand-edited or merged file): keep every extension of
        // both lines under the first, rather than leave the second line's unreachable.
        auto& item = entries[static_cast<size_t>(it->second)].item;
        // Splits the later line's extensions on commas. Example: ".doc,.txt," finds commas at 4
        // and 9, adds ".doc" and ".txt", and start reaches 10, the size. Empty pieces between two
        // commas are dropped by AddExtension.
        size_t start = 0;
        while (start < source.extensions.size()) {
            size_t comma = source.extensions.find(',', start);
            if (comma == std::string::npos) comma = source.extensions.size();
            AddExtension(item, std::string_view(source.extensions).substr(start, comma - start));
            start = comma + 1;
        }
    }
}

// A missing file returns true and an unreadable one false, both before the list is touched. A
// truncated read is still parsed, so the list becomes whatever valid entries the file's beginning
// holds.
bool TUserSafeProcessList::LoadFromFile() {
    try {
        const ListFileRead read = ReadListFile(filePath_);
        if (read.status == ListFileRead::Status::Missing) {
            LogInfo(std::string(kWho) + "LoadFromFile no file " + filePath_ + ", the list is kept");
            return true;
        }
        if (read.status == ListFileRead::Status::Failed) {
            LogError(std::string(kWho) + "LoadFromFile cannot read " + filePath_ + ": " + read.error +
                     "; the list is kept");
            return false;
        }
        if (read.truncated) {
            LogError(std::string(kWho) + "LoadFromFile " + filePath_ + " is larger than " +
                     std::to_string(kMaxListFileBytes) + " bytes; only its beginning was read");
        }
        return LoadFromBytes(read.bytes, filePath_);
    } catch (const std::exception& e) {
        LogError(std::string(kWho) + "LoadFromFile EXCEPTION " + e.what());
        return false;
    }
}

bool TUserSafeProcessList::LoadFromBytes(std::string_view bytes, std::string_view source) {
    try {
        const std::string where = std::string(kWho) + "LoadFromFile " + std::string(source);
        const UserProcsParse parsed = ParseUserProcsFile(bytes);
        if (parsed.report.skipped > 0) LogError(where + ": " + parsed.report.Summary());
        // report.lines == 0 separates an empty file (true) from one whose every line was skipped
        // (false); neither case replaces the list.
        if (parsed.entries.empty()) {
            if (parsed.report.lines == 0) return true;  // an empty file changes nothing
            LogError(where + ": no valid entry in the file; the list is kept");
            return false;
        }
        // Built aside, swapped in under the lock: lookups never see a half-filled list.
        std::vector<Entry> entries;
        Positions positions;
        // Fill runs without the lock, so readers wait only for the two swaps.
        Fill(parsed.entries, entries, positions);
        {
            std::unique_lock<std::shared_mutex> guard(lock_);
            // After the swaps the locals hold the old list, which is freed when they leave scope,
            // after the lock has been released.
            entries_.swap(entries);
            positions_.swap(positions);
        }
        // Count takes the shared lock again, so the logged number can already include an Add made
        // after the swap.
        LogInfo(where + ": " + std::to_string(Count()) + " processes");
        return true;
    } catch (const std::exception& e) {
        LogError(std::string(kWho) + "LoadFromFile EXCEPTION " + e.what());
        return false;
    }
}

bool TUserSafeProcessList::SaveToFile() const {
    try {
        std::vector<UserProcEntry> lines;
        {
            // Only the copy of paths and written extensions is under the shared lock; formatting
            // and writing follow after it is released, so lookups and Add do not wait for file
            // I/O.
            std::shared_lock<std::shared_mutex> guard(lock_);
            lines.reserve(entries_.size());
            for (const auto& entry : entries_) lines.push_back({entry.item.path, entry.item.extensions});
        }
        const auto host = ListHostPath(filePath_);
        // Without a writable path the save ends with false before anything is written.
        if (!host) {
            LogError(std::string(kWho) + "SaveToFile no drive for " + filePath_);
            return false;
        }
        WriteFileAtomically(*host, FormatUserProcsFile(lines));
        return true;
    } catch (const std::exception& e) {
        LogError(std::string(kWho) + "SaveToFile " + filePath_ + " FAILED " + e.what());
        return false;
    }
}

bool TUserSafeProcessList::Add(std::string_view processPath, std::string_view extension) {
    try {
        // Refuses bad input before the lock is taken, so a refusal leaves the list untouched. A
        // comma is checked in the extension only, because commas separate extensions within a
        // line.
        if (processPath.empty() || !Carriable(processPath) || !Carriable(extension) ||
            extension.find(',') != std::string_view::npos) {
            LogError(std::string(kWho) + "Add refused a process path or extension the file cannot carry");
            return false;
        }
        std::string key = AnsiLowerCase(processPath);
        std::unique_lock<std::shared_mutex> guard(lock_);
        // Same reservation as in Fill: a new path gets the next index and an entry with empty
        // extension strings. The extension is then added to whichever entry the key maps to.
        auto [it, added] = positions_.try_emplace(key, static_cast<int>(entries_.size()));
        if (added) entries_.push_back({std::move(key), {std::string(processPath), {}, {}}});
        AddExtension(entries_[static_cast<size_t>(it->second)].item, extension);
        return true;
    } catch (const std::exception& e) {
        LogError(std::string(kWho) + "Add EXCEPTION " + e.what());
        return false;
    }
}

int TUserSafeProcessList::IndexOf(std::string_view processPath, std::string_view extension) const {
    try {
        const std::string key = AnsiLowerCase(processPath);
        const std::string wanted = AnsiLowerCase(extension) + ",";
        std::shared_lock<std::shared_mutex> guard(lock_);
        const auto it = positions_.find(key);
        if (it == positions_.end()) return -1;
        const std::string& extensions = entries_[static_cast<size_t>(it->second)].item.extensionsLower;
        // Either the wanted ".ext," or the wildcard "*," allows the process. Example: with ".doc,"
        // the extension ".DOC" becomes ".doc," and matches, while ".txt" returns -1. With
        // ".doc,*," any extension matches.
        if (extensions.find(wanted) != std::string::npos || extensions.find("*,") != std::string::npos) {
            return it->second;
        }
        return -1;
    } catch (const std::exception& e) {
        LogError(std::string(kWho) + "IndexOf EXCEPTION " + e.what());
        return -1;
    }
}

void TUserSafeProcessList::Clear() {
    std::unique_lock<std::shared_mutex> guard(lock_);
    entries_.clear();
    positions_.clear();
}

int TUserSafeProcessList::Count() const {
    std::shared_lock<std::shared_mutex> guard(lock_);
    return static_cast<int>(entries_.size());
}

TUserSafeProcessListItem TUserSafeProcessList::Item(int position) const {
    std::shared_lock<std::shared_mutex> guard(lock_);
    // at() throws std::out_of_range for a position outside 0..Count()-1. The item is returned by
    // copy, so the caller keeps nothing that depends on the lock.
    return entries_.at(static_cast<size_t>(position)).item;
}

}  // namespace nv
