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

// The folders a protected path lies in, in the normalized form with a trailing backslash:
// each folder of the text ("%SYSDIR%\drivers\etc\", "%SYSDIR%\drivers\", "%SYSDIR%\"),
// then the folders that hold its token's folder on a Windows of the NT family, in token form
// as the product normalizes them ("%WINDIR%\", "%SystemDiskRoot%\"). Renaming any of them
// moves the file, so the definition file carries their keys too.
std::vector<std::string> FoldersOf(std::string_view normalizedPath);

struct ListResult {
    std::vector<nv::DefKey> keys;  // ascending, each key once: the paths' and their folders'
    int paths = 0;                 // path lines read
    int duplicates = 0;            // of those, lines whose key was already there
    int folders = 0;               // folder keys added for the paths (not already a path's)
};

// Reads the list: blank lines and lines starting with '#' are skipped, leading and trailing
// blanks and a CR before the line end are dropped; drive paths go through `normalize`,
// token paths are taken as they stand. Each path's folders (FoldersOf) are keys as well.
// Throws ListError for any other line.
ListResult ReadDefList(std::string_view text, const std::function<std::string(std::string_view)>& normalize);

}  // namespace nvdefgen
