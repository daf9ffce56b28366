// The safe-process file "USER_PROCDATA.TXT": one entry a line, each line scrambled character
// by character; unscrambled it reads process path, 0x02, extension text (".doc,.txt," or
// "*," for every extension). The tray agent writes it, the service and the tray read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/lists/list_file.h"

namespace nv {

// The scrambling shift k shared by every writer and reader of the file. Changing it makes
// every existing file unreadable.
inline constexpr int kUserProcsShift = 29;
inline constexpr char kUserProcsSeparator = '\x02';

// Shifts each character with a code from 48 to 126 by `shift` within that range of 79
// codes (+k when writing, -k when reading); every other character stays as it is.
std::string ScrambleUserProcsText(std::string_view text, int shift);

struct UserProcEntry {
    std::string path;        // as written
    std::string extensions;  // as written
};

struct UserProcsParse {
    std::vector<UserProcEntry> entries;  // in file order, duplicates included
    ListParseReport report;
};

// Reads the file's bytes. Each line is unscrambled and trimmed; empty lines are ignored;
// a line without the separator, with an empty process path, with control characters or
// longer than kMaxListLineBytes is damaged and skipped (the report says which).
UserProcsParse ParseUserProcsFile(std::string_view bytes);

// The file's bytes: one scrambled line per entry, each followed by CR LF.
std::string FormatUserProcsFile(const std::vector<UserProcEntry>& entries);

}  // namespace nv
