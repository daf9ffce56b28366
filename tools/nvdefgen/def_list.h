// The source list of a definition file: one protected path a line, turned into keys.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/defs/def_key.h"

namespace nvdefgen {

// A list line that is neither blank, a comment, a drive path nor a token path.
class ListError : public std::runtime_error {
public:
    ListError(int line, const std::string& what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

// True when text starts with one of the folder tokens of the normalized form, such as
// "%SYSDIR%\" (letter case ignored).
bool IsTokenPath(std::string_view text);
// True when text starts with a drive, such as "C:\".
bool IsDrivePath(std::string_view text);

struct ListResult {
    std::vector<nv::DefKey> keys;  // ascending, each key once
    int paths = 0;                 // path lines read
    int duplicates = 0;            // of those, lines whose key was already there
};

// Reads the list: blank lines and lines starting with '#' are skipped, leading and trailing
// blanks and a CR before the line end are dropped; drive paths go through `normalize`,
// token paths are taken as they stand. Throws ListError for any other line.
ListResult ReadDefList(std::string_view text, const std::function<std::string(std::string_view)>& normalize);

}  // namespace nvdefgen
