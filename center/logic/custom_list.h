// The custom list of the Custom page: the files and folders the user picked, as the center
// shows, edits and saves them in "USER_NVDATA.TXT" (the file the service and the tray read).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nv {

class TCenterEvents;

// One row: the full entry text (a folder ends with a backslash), the last path part, and the
// parent folder with its trailing backslash.
struct CustomEntry {
    std::string entry;  // "C:\Users\bob\Desktop\" or "C:\a\b.txt"; what removal uses
    std::string name;   // "Desktop", "b.txt"
    std::string path;   // "C:\Users\bob\", "C:\a\"
    bool folder = false;
    // The file's extension with its dot, lower case ("" for a folder or none): the icon of a
    // file that no longer exists.
    std::string Extension() const;
};

// A list file larger than this is not loaded: no list a user picks by hand comes near.
inline constexpr size_t kMaxCustomListBytes = size_t{16} << 20;

struct CustomListLoad {
    bool loaded = false;       // false: refused; the file is left as it is
    std::string message;       // with a refusal: a clear text for the user and the log
};

class TCustomList {
public:
    // `filePath`: "USER_NVDATA.TXT" as a drive path ("C:\Program Files\Norvane\...") or a
    // host path.
    explicit TCustomList(std::string filePath);

    // Reads the file: each line is added as by Add. A missing file is an empty list. A file
    // that is too large, binary (NUL or other control characters) or unreadable is refused:
    // the list stays empty and not loaded, and Save refuses to write over the file.
    CustomListLoad Load();
    bool loaded() const { return loaded_; }
    // The same over the file's bytes (the reader Load uses once it has them).
    CustomListLoad LoadBytes(std::string_view bytes);
    // The bytes Save writes: each entry followed by CR LF.
    std::string FileBytes() const;

    // Adds an entry text: trimmed; a text ending with a backslash is a folder (trailing
    // backslashes become one). False when empty, already listed (letter case ignored), or the
    // list was not loaded.
    bool Add(std::string_view text);
    // A chosen folder, with or without its trailing backslash.
    bool AddFolder(std::string_view folder);
    // Removes the entry of that text (letter case ignored); false when it is not listed.
    bool Remove(std::string_view entry);
    // Removes the entries of these texts at once (the selected rows); how many were listed.
    size_t RemoveMany(const std::vector<std::string>& entries);
    void RemoveAll();

    bool Contains(std::string_view entry) const;
    const std::vector<CustomEntry>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }

    // Writes the whole list to a temporary file beside the list file and renames it over the
    // list, so a crash leaves the old list or the new one, never half of one; then sets
    // "evNorvaneRefreshUserData" when `events` is given. False (logged) when not loaded or
    // the write failed.
    bool Save(TCenterEvents* events);

    const std::string& filePath() const { return filePath_; }

private:
    std::string filePath_;
    bool loaded_ = false;
    std::vector<CustomEntry> entries_;
    std::unordered_map<std::string, size_t> index_;  // lower-case entry text -> position
};

// The row of an entry text that is already normalised (trimmed, one trailing backslash for
// a folder).
CustomEntry MakeCustomEntry(std::string entry);
// Trimmed, and for a folder one trailing backslash; "" when nothing is left.
std::string NormalizeCustomEntry(std::string_view text);

}  // namespace nv
