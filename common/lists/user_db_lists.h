// The user's custom protection lists: files and folders the user chose in the center. One
// object holds both, lower-cased, and never changes once built, so that lookups from any
// thread need no lock; a reload builds a new object and swaps it in (TProtectionLists).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nv {

class TUserDBLists {
public:
    // Empty lists.
    TUserDBLists() = default;
    // Files (as read, untrimmed) and folders (trimmed, each ending with a backslash and
    // beginning "X:\", as ParseUserDataFile gives them). Both are lower-cased and sorted;
    // positions refer to that order.
    TUserDBLists(std::vector<std::string> files, std::vector<std::string> folders);

    // The custom-list lookup: with isFolder the path gets a trailing backslash and only the
    // folders are searched; otherwise a file entry equal to the path (letter case ignored)
    // gives its position in the files list. Then the first folder entry (in list order) that
    // occurs anywhere in the path gives its position in the folders list. -1 when none.
    int FindInUserDB(std::string_view path, bool isFolder) const;

    const std::vector<std::string>& Files() const { return files_; }
    const std::vector<std::string>& Folders() const { return folders_; }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Positions = std::unordered_map<std::string, int, Hash, std::equal_to<>>;

    std::vector<std::string> files_;
    std::vector<std::string> folders_;
    Positions filePositions_;    // entry -> its first position in files_
    Positions folderPositions_;  // entry -> its first position in folders_
    size_t longestFolder_ = 0;
};

}  // namespace nv
