// The folders and files of the hives, made and opened without following links. Some hive
// folders may be written by users (shared/ by every user, users/<uid>/ by its owner), so root
// checks what it finds there through a descriptor before it trusts it, and sets modes through
// the descriptor, never by path.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/root/unique_fd.h"

namespace win::hive_files {

enum class IfForeign { Refuse, MoveAside };

// Opens `dir` as a real directory (not a link) owned by `owner`, making it with `mode` when
// `create`; its mode is set to `mode` when the caller owns it. An empty descriptor when it is
// absent and not created. A folder of another owner is refused (RegistryError, access denied)
// or, with MoveAside, renamed out of the way and made anew.
UniqueFd OpenOwnFolder(const std::filesystem::path& dir, uid_t owner, mode_t mode, bool create,
                       IfForeign foreign = IfForeign::Refuse);

// Opens <folder>/name as a plain file with one link, owned by `owner`, with `mode` (set
// through the descriptor), making it when `create`. An empty descriptor when it is absent and
// not created. Anything else found there is refused (RegistryError, access denied), or removed
// and the file made anew when `replace`.
UniqueFd OpenOwnFile(int folder, const std::filesystem::path& folderPath, const std::string& name, uid_t owner,
                     mode_t mode, bool create, bool replace);

// Removes <folder>/name when it is a link or anything but a plain file with one link (so that
// the database engine, which never follows links, is not kept from its companion files, nor
// writes through a hard link into another file).
void RemoveIfNotPlainFile(int folder, const std::filesystem::path& folderPath, const std::string& name);

// Writes "registry: <text>" to the error stream.
void LogProblem(const std::string& text);

}  // namespace win::hive_files
