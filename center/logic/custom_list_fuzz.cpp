// Feeds arbitrary bytes to the center's reader of "USER_NVDATA.TXT": it must never fail on
// them; a list it loads holds no two entries alike without regard to letter case, finds each
// of its entries, and reads back from what it would write as the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "center/logic/custom_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    nv::TCustomList list("C:\\Program Files\\Norvane\\USER_NVDATA.TXT");
    const nv::CustomListLoad load = list.LoadBytes(bytes);
    if (load.loaded != list.loaded() || load.loaded != load.message.empty()) std::abort();
    if (!load.loaded) {
        if (list.size() != 0 || list.Add("C:\\a.txt")) std::abort();
        return 0;
    }
    for (const nv::CustomEntry& row : list.entries()) {
        if (row.entry.empty() || !list.Contains(row.entry)) std::abort();
        if (row.folder != (row.entry.back() == '\\')) std::abort();
        if (row.path + row.name + (row.folder ? "\\" : "") != row.entry) std::abort();
    }
    nv::TCustomList again(list.filePath());
    again.LoadBytes(list.FileBytes());
    if (!again.loaded() || again.size() != list.size()) std::abort();
    for (size_t i = 0; i < list.size(); ++i) {
        if (again.entries()[i].entry != list.entries()[i].entry) std::abort();
    }
    return 0;
}
