// The definition data file ("BIN_NVDATA.HCF"), little-endian, no padding:
//   0      magic 0x1114506D
//   4      format number (1)
//   8      length L of the version text
//   12     version text, L single-byte characters
//   12+L   count N of entries
//   16+L   N keys, each (first hash, second hash) as two unsigned 32-bit words
//   16+L+8N  sorted flag, one byte: not 0 when the index follows
//   17+L+8N  index: N entry numbers listed so that the keys they name ascend
// Readers live in TSafeList (safe_list.h); this file has what producers need.
//
// Folder entries. Besides the key of each protected path, the file holds the keys of the
// folders the path lies in: the key of the folder's normalized path with its trailing
// backslash ("%sysdir%\drivers\etc\", "%sysdir%\", "%windir%\"). They are ordinary
// entries of the same layout, so every reader loads them (the entry count includes them);
// no file path ends with a backslash, so a lookup of a file never meets one. The service
// looks a renamed folder up as its path with a trailing backslash: renaming a folder that
// holds protected files is then asked about like an operation on those files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/defs/def_key.h"

namespace nv {

inline constexpr uint32_t kDefFileMagic = 0x1114506Du;
inline constexpr uint32_t kDefFileFormat = 1;

// Size in bytes of a file of n entries and a version text of versionLength characters.
constexpr uint64_t DefFileSize(uint64_t versionLength, uint64_t n, bool withIndex) {
    return 16 + versionLength + 8 * n + 1 + (withIndex ? 4 * n : 0);
}

// The bytes of a definition file holding the keys in the given order. withIndex writes the
// sorted flag and an index naming the keys in ascending order (equal keys by entry number).
std::string EncodeDefFile(std::string_view version, const std::vector<DefKey>& keys, bool withIndex);

// Replaces path with bytes so that a reader sees the old file or the new one, never a part:
// a temporary file beside it, flushed to disk, then renamed over it. A file the caller may
// write in a folder it may not (a user's list in root's program folder) is rewritten in
// place instead. Throws std::system_error.
void WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace nv
