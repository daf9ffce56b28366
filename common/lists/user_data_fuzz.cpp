// Feeds arbitrary bytes to the reader of "USER_NVDATA.TXT": it must never fail on them,
// every entry it keeps must be found by the lookup, and the lookup must agree with a plain
// search of every folder entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/defs/hash32.h"
#include "common/lists/user_data_file.h"
#include "common/lists/user_db_lists.h"

namespace {

int PlainFolderSearch(const nv::TUserDBLists& lists, const std::string& lowerPath) {
    for (size_t i = 0; i < lists.Folders().size(); ++i) {
        if (lowerPath.find(lists.Folders()[i]) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    nv::UserDataParse parsed = nv::ParseUserDataFile(bytes);
    if (parsed.report.skipped > parsed.report.lines) std::abort();
    if (parsed.files.size() + parsed.folders.size() + parsed.report.skipped != parsed.report.lines) std::abort();
    const nv::TUserDBLists lists(std::move(parsed.files), std::move(parsed.folders));
    for (size_t i = 0; i < lists.Files().size() && i < 64; ++i) {
        if (lists.FindInUserDB(lists.Files()[i], false) < 0) std::abort();
    }
    for (size_t i = 0; i < lists.Folders().size() && i < 64; ++i) {
        const std::string& folder = lists.Folders()[i];
        if (lists.FindInUserDB(folder.substr(0, folder.size() - 1), true) < 0) std::abort();
        if (lists.FindInUserDB(folder + "file.txt", false) < 0) std::abort();
    }
    // The input itself as a path, and as a folder.
    const std::string path(bytes.substr(0, 2048));
    const std::string lower = nv::AnsiLowerCase(path);
    if (lists.FindInUserDB(path, true) != PlainFolderSearch(lists, lower + "\\")) std::abort();
    return 0;
}
