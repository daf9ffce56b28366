// The status record parser: whatever the file holds, parsing ends with a record or nothing,
// and a record it accepts formats back to text that parses to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/scm/scm_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = win::scm::ParseStatusRecord(text);
    if (!record) return 0;
    auto again = win::scm::ParseStatusRecord(win::scm::FormatStatusRecord(*record));
    if (!again || win::scm::FormatStatusRecord(*again) != win::scm::FormatStatusRecord(*record)) std::abort();
    return 0;
}
