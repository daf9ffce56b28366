// The parsers of the files any user of the session can write: window records and table
// files. Whatever a file holds, parsing ends, and what it accepts formats back to text that
// parses to the same thing. The first byte chooses the parser ('R' a record, else a table).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/winmsg/winmsg_internal.h"

namespace {

void CheckRecord(std::string_view text) {
    win::winmsg::WindowRecord record;
    if (!win::winmsg::ParseRecord(text, record)) return;
    const std::string formatted = win::winmsg::FormatRecord(record);
    win::winmsg::WindowRecord again;
    if (!win::winmsg::ParseRecord(formatted, again) || win::winmsg::FormatRecord(again) != formatted) std::abort();
}

void CheckTable(std::string_view text) {
    std::vector<win::winmsg::TableRow> rows;
    win::winmsg::ParseTableRows(text, 1000, rows);
    const std::string formatted = win::winmsg::FormatTableRows(rows);
    std::vector<win::winmsg::TableRow> again;
    win::winmsg::ParseTableRows(formatted, 1000, again);
    if (again.size() != rows.size() || win::winmsg::FormatTableRows(again) != formatted) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 'R') {
        CheckRecord(text);
    } else {
        CheckTable(text);
    }
    return 0;
}
