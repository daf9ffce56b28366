/*
 * Keeps the custom list as rows in file order, plus a map from each entry's lower-case text to its
 * row position, and reads and writes it as a text file. Load or LoadBytes must succeed first:
 * until loaded_ is set, Add, Remove, RemoveMany, RemoveAll and Save change nothing, so a refused
 * file is never written over. Each change keeps the map and the vector in step, so entries that
 * differ only in letter case are kept out and lookups need no scan. Save writes all entries at
 * once with WriteFileAtomically and only then tells the events to refresh.
 */
#include "center/logic/custom_list.h"

#include <exception>

#include "center/logic/center_events.h"
#include "common/defs/def_file.h"
#include "common/lists/list_file.h"
#include "common/lists/user_data_file.h"
#include "common/log/log.h"
#include "platform/text/char_case.h"

namespace nv {
namespace {

constexpr const char* kWho = "TCustomList.";

// The map key: "C:\A.txt" and "c:\a.txt" give one key, so they count as one entry.
std::string Key(std::string_view entry) { return win::LowerCase(entry); }

// Why the bytes are not a list the center may load and later write over: "" when they are.
std::string RefusalOf(std::string_view bytes) {
    if (bytes.size() > kMaxCustomListBytes) {
        // The limit is given in MiB: (16 << 20) >> 20 is 16.
        return "it is larger than " + std::to_string(kMaxCustomListBytes >> 20) + " MiB";
    }
    // Every line is checked before any is added, so one damaged line refuses the whole file and
    // nothing is loaded in part.
    for (const ListLine& line : SplitListLines(bytes)) {
        std::string damage = ListLineDamage(line.text);
        if (!damage.empty()) {
            return "it is not a text list (line " + std::to_string(line.number) + ": " + damage + ")";
        }
    }
    return {};
}

// The result's loaded flag stays false, and the message is logged as well as returned.
CustomListLoad Refused(const std::string& filePath, const std::string& why) {
    CustomListLoad result;
    result.message = "The custom list \"" + filePath + "\" was not loaded because " + why +
                     ". The file was left as it is.";
    LogError(std::string(kWho) + "Load " + result.message);
    return result;
}

}  // namespace

std::string CustomEntry::Extension() const {
    if (folder) return {};
    const size_t dot = name.rfind('.');
    // Searches only the name, so a dot in a parent folder is never used: "b.TXT" gives ".txt" and
    // "README" gives "".
    return dot == std::string::npos ? std::string() : win::AsciiLowerCase(name.substr(dot));
}

std::string NormalizeCustomEntry(std::string_view text) {
    std::string entry(TrimListText(text));
    if (entry.empty() || entry.back() != '\\') return entry;
    while (!entry.empty() && entry.back() == '\\') entry.pop_back();
    // "C:\a\\\" becomes "C:\a\". A text made only of backslashes becomes "", which Add rejects.
    return entry.empty() ? std::string() : entry + '\\';
}

CustomEntry MakeCustomEntry(std::string entry) {
    CustomEntry row;
    // The trailing backslash marks a folder and is dropped before splitting: "C:\a\b\" gives name
    // "b" and path "C:\a\", and "b.txt" gives path "".
    row.folder = !entry.empty() && entry.back() == '\\';
    std::string_view bare(entry);
    if (row.folder) bare.remove_suffix(1);
    const size_t slash = bare.rfind('\\');
    row.name = std::string(slash == std::string_view::npos ? bare : bare.substr(slash + 1));
    row.path = slash == std::string_view::npos ? std::string() : std::string(bare.substr(0, slash + 1));
    row.entry = std::move(entry);
    return row;
}

TCustomList::TCustomList(std::string filePath) : filePath_(std::move(filePath)) {}

CustomListLoad TCustomList::Load() {
    // Clearing first means a failed Load leaves an empty list that is not loaded.
    entries_.clear();
    index_.clear();
    loaded_ = false;
    ListFileRead read = ReadListFile(filePath_);
    switch (read.status) {
        // A missing file is a loaded empty list, so the first Save creates it.
        case ListFileRead::Status::Missing: loaded_ = true; return CustomListLoad{true, {}};
        case ListFileRead::Status::Failed: return Refused(filePath_, read.error);
        case ListFileRead::Status::Read: break;
    }
    if (read.truncated) return Refused(filePath_, "it is too large");
    return LoadBytes(read.bytes);
}

CustomListLoad TCustomList::LoadBytes(std::string_view bytes) {
    entries_.clear();
    index_.clear();
    loaded_ = false;
    const std::string why = RefusalOf(bytes);
    if (!why.empty()) return Refused(filePath_, why);
    // Set before the Adds, because Add refuses while the list is not loaded.
    loaded_ = true;
    const auto lines = SplitListLines(bytes);
    entries_.reserve(lines.size());
    index_.reserve(lines.size());
    // Add drops blank lines and case-insensitive duplicates, so entries_ can end up shorter than
    // lines.
    for (const ListLine& line : lines) Add(line.text);
    return CustomListLoad{true, {}};
}

std::string TCustomList::FileBytes() const {
    std::vector<std::string> lines;
    lines.reserve(entries_.size());
    for (const CustomEntry& row : entries_) lines.push_back(row.entry);
    return FormatUserDataFile(lines);
}

bool TCustomList::Add(std::string_view text) {
    if (!loaded_) return false;
    std::string entry = NormalizeCustomEntry(text);
    if (entry.empty()) return false;
    // try_emplace inserts only an absent key, with the next position. A duplicate leaves the map
    // unchanged and nothing is appended.
    auto [it, inserted] = index_.try_emplace(Key(entry), entries_.size());
    if (!inserted) return false;
    entries_.push_back(MakeCustomEntry(std::move(entry)));
    return true;
}

bool TCustomList::AddFolder(std::string_view folder) {
    std::string text = std::string(TrimListText(folder));
    if (text.empty()) return false;
    // Add collapses repeated trailing backslashes, so "C:\a" and "C:\a\" both become "C:\a\".
    return Add(text + '\\');
}

// The loaded flag is not checked here; an unloaded list has an empty map and answers false.
bool TCustomList::Contains(std::string_view entry) const { return index_.count(Key(NormalizeCustomEntry(entry))) != 0; }

bool TCustomList::Remove(std::string_view entry) {
    if (!loaded_) return false;
    auto it = index_.find(Key(NormalizeCustomEntry(entry)));
    if (it == index_.end()) return false;
    const size_t at = it->second;
    index_.erase(it);
    // Erasing shifts every later row down by one, so each stored position above at is lowered to
    // match.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    for (auto& [key, position] : index_) {
        if (position > at) --position;
    }
    return true;
}

size_t TCustomList::RemoveMany(const std::vector<std::string>& entries) {
    if (!loaded_) return 0;
    // Rows are marked by position, and a row already marked is skipped, so the same entry named
    // twice counts once.
    std::vector<bool> gone(entries_.size(), false);
    size_t removed = 0;
    for (const std::string& entry : entries) {
        auto it = index_.find(Key(NormalizeCustomEntry(entry)));
        if (it == index_.end() || gone[it->second]) continue;
        gone[it->second] = true;
        ++removed;
    }
    if (removed == 0) return 0;
    std::vector<CustomEntry> kept;
    kept.reserve(entries_.size() - removed);
    index_.clear();
    // One pass rebuilds the vector and the map together, keeping the order and renumbering
    // positions instead of shifting once per removed row.
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (gone[i]) continue;
        index_.emplace(Key(entries_[i].entry), kept.size());
        kept.push_back(std::move(entries_[i]));
    }
    entries_ = std::move(kept);
    return removed;
}

void TCustomList::RemoveAll() {
    if (!loaded_) return;
    entries_.clear();
    index_.clear();
}

bool TCustomList::Save(TCenterEvents* events) {
    if (!loaded_) {
        LogError(std::string(kWho) + "Save refused: " + filePath_ + " was not loaded and is left as it is");
        return false;
    }
    // Save stops with a log line when ListHostPath gives no path.
    auto host = ListHostPath(filePath_);
    if (!host) {
        LogError(std::string(kWho) + "Save " + filePath_ + " names no drive");
        return false;
    }
    try {
        WriteFileAtomically(*host, FileBytes());
    } catch (const std::exception& e) {
        LogError(std::string(kWho) + "Save " + filePath_ + " FAILED " + e.what());
        return false;
    }
    // The refresh is signalled only after the write succeeded.
    if (events) events->RefreshUserData();
    return true;
}

}  // namespace nv
