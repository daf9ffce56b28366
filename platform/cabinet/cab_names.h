// Member names of a cabinet: the checks that keep unpacking inside its target folder, and
// the conversion of stored names to UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win {

// Splits a member name at "\" and "/" into its path components. Returns false, with the
// reason in *why, for a name that could place a file outside the folder it is unpacked
// into or that a host file system cannot hold faithfully: an empty name, a leading
// separator (absolute path), an empty, "." or ".." component, a ":" anywhere (drive
// letters, alternate streams), control characters, a component over 255 bytes or a name
// over 1024 bytes.
bool SplitMemberName(std::string_view name, std::vector<std::string>* parts, std::string* why);

// A stored name as UTF-8: names flagged as UTF-8 pass (invalid sequences become U+FFFD);
// other names are taken as Windows-1252.
std::string MemberNameToUtf8(std::string_view raw, bool flaggedUtf8);

}  // namespace win
