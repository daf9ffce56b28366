// The custom list file "USER_NVDATA.TXT": plain text, one full path a line, CR LF after each
// line; a line whose trimmed text ends with a backslash is a folder, any other non-empty
// line a file. The center writes it; the service, the tray agent and the center read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/lists/list_file.h"

namespace nv {

struct UserDataParse {
    std::vector<std::string> files;    // as written, untrimmed: trailing blanks stay and do not match
    std::vector<std::string> folders;  // trimmed, ending with a backslash
    ListParseReport report;
};

// Reads the file's bytes in file order, letter case kept. Empty lines are ignored. Damaged
// lines are skipped and reported: control characters, longer than kMaxListLineBytes, or not
// a full drive path below a drive's root ("X:\" followed by at least one more character): a
// root or a bare "\" would protect every file of a drive, and the center never writes one.
UserDataParse ParseUserDataFile(std::string_view bytes);

// The file's bytes: each entry followed by CR LF.
std::string FormatUserDataFile(const std::vector<std::string>& entries);

}  // namespace nv
