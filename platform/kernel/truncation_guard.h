// Internal: mappings of object files that other users may write. Such a user can truncate
// the file, and this process's next touch of the mapped page would then raise SIGBUS and
// end it (a root service, say). A guarded page that faults so is replaced by a private
// zero page: the object goes dead for this process, which runs on. Not part of the
// stand-in's interface.
#pragma once

#include <cstddef>

namespace win::detail {

// Maps one page of fd shared, read and write, and guards it; nullptr (errno set) on failure.
void* MapGuardedPage(int fd);
// Unguards and unmaps a page of MapGuardedPage (nullptr: nothing).
void UnmapGuardedPage(void* page);

}  // namespace win::detail
