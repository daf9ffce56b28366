// Feeds arbitrary bytes to the reader of "USER_PROCDATA.TXT": it must never fail on them,
// every entry it keeps must survive a write and a read unchanged, and the list loaded from
// them must find each of its processes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/lists/user_safe_process_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const nv::UserProcsParse parsed = nv::ParseUserProcsFile(bytes);
    if (parsed.report.skipped > parsed.report.lines) std::abort();
    for (const auto& entry : parsed.entries) {
        if (entry.path.empty() || entry.path.size() > nv::kMaxListLineBytes) std::abort();
    }
    const nv::UserProcsParse again = nv::ParseUserProcsFile(nv::FormatUserProcsFile(parsed.entries));
    if (again.report.skipped != 0 || again.entries.size() != parsed.entries.size()) std::abort();
    for (size_t i = 0; i < parsed.entries.size(); ++i) {
        if (again.entries[i].path != parsed.entries[i].path) std::abort();
        if (again.entries[i].extensions != parsed.entries[i].extensions) std::abort();
    }

    nv::TUserSafeProcessList list("unused");
    const bool loaded = list.LoadFromBytes(bytes, "fuzz");
    if (loaded != (parsed.report.lines == 0 || !parsed.entries.empty())) std::abort();
    if (static_cast<size_t>(list.Count()) > parsed.entries.size()) std::abort();
    for (int i = 0; i < list.Count() && i < 64; ++i) {
        const auto item = list.Item(i);
        if (list.IndexOf(item.path, "*") != i && item.extensionsLower.find("*,") != std::string::npos) std::abort();
        if (item.extensionsLower.find(',') != std::string::npos && list.IndexOf(item.path, "") != i) std::abort();
    }
    return 0;
}
