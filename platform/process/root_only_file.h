// Files that only root can change: what a root process may run, read as its own data, or
// trust as a program. A file counts when it is a plain file owned by root and writable by
// nobody else, and every folder on the way to it, from "/" down, is owned by root and
// writable by nobody else, or else is a sticky folder owned by root (as /tmp is), in which
// other users may add entries but cannot rename or remove root's. Group or other write
// permission counts whatever the group is; an ACL that grants a user write shows in the
// group bits (its mask), so it is refused too.
//
// The path is walked one name at a time from "/" with O_PATH | O_NOFOLLOW, each step
// inspected through its own descriptor, so what is checked is what is opened: no user can
// swap a name for a link between the check and the use. A symbolic link is followed only
// when it is root's and lies in a folder already found root-only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/root/unique_fd.h"

namespace win {

// An O_PATH descriptor of the file when only root can change it; otherwise an invalid one,
// with the reason in `why` ("folder /x is writable by other users", ...). hostPath must be
// absolute.
UniqueFd OpenRootOnlyPath(const std::filesystem::path& hostPath, std::string& why);

// Why a user other than root could change entries of this folder or of a folder above it,
// or empty when only root can.
std::string RootOnlyFolderProblem(const std::filesystem::path& folder);

// The same file opened for reading (close-on-exec, never blocking on open).
UniqueFd OpenRootOnlyFile(const std::filesystem::path& hostPath, std::string& why);

// True when the process runs the very file at hostPath (the same inode, not merely the same
// name) and only root can change that file. The executable is taken from the kernel
// (/proc/<pid>/exe opened, not its link text read), so a program deleted or replaced after
// its start, or a copy of the file under the same name elsewhere, never counts.
bool ProcessRunsRootOnlyFile(pid_t pid, const std::filesystem::path& hostPath);

}  // namespace win
