#include "common/lists/user_db_lists.h"

#include <algorithm>
#include <climits>

#include "common/defs/hash32.h"
#include "common/lists/list_file.h"

namespace nv {
namespace {

void LowerAndSort(std::vector<std::string>& entries) {
    for (auto& entry : entries) entry = AnsiLowerCase(entry);
    std::stable_sort(entries.begin(), entries.end());
}

}  // namespace

TUserDBLists::TUserDBLists(std::vector<std::string> files, std::vector<std::string> folders)
    : files_(std::move(files)), folders_(std::move(folders)) {
    LowerAndSort(files_);
    LowerAndSort(folders_);
    // Folder entries that could not be found by the lookup below are left out of it: the
    // reader of the file admits none, but entries may come from elsewhere.
    for (size_t i = 0; i < files_.size(); ++i) filePositions_.emplace(files_[i], static_cast<int>(i));
    for (size_t i = 0; i < folders_.size(); ++i) {
        const std::string& folder = folders_[i];
        if (!IsDrivePathText(folder) || folder.back() != '\\') continue;
        folderPositions_.emplace(folder, static_cast<int>(i));
        longestFolder_ = std::max(longestFolder_, folder.size());
    }
}

int TUserDBLists::FindInUserDB(std::string_view path, bool isFolder) const {
    std::string text = AnsiLowerCase(path);
    if (isFolder) {
        text += '\\';
    } else if (auto it = filePositions_.find(text); it != filePositions_.end()) {
        return it->second;
    }
    if (folderPositions_.empty()) return -1;

    // Every folder entry reads "x:\...\": an occurrence of one in the path starts at an
    // "x:\" of the path and ends at one of its backslashes. Trying those pieces finds the
    // same entries as searching the path for each entry in turn, in a few hash lookups
    // instead of one search per entry. The first entry in list order wins.
    int best = INT_MAX;
    const std::string_view p(text);
    for (size_t start = 0; start + 2 < p.size(); ++start) {
        if (p[start + 1] != ':' || p[start + 2] != '\\') continue;
        for (size_t end = p.find('\\', start + 2); end != std::string_view::npos; end = p.find('\\', end + 1)) {
            const size_t length = end - start + 1;
            if (length > longestFolder_) break;
            if (auto it = folderPositions_.find(p.substr(start, length)); it != folderPositions_.end()) {
                best = std::min(best, it->second);
            }
        }
    }
    return best == INT_MAX ? -1 : best;
}

}  // namespace nv
