// The host's mount watchdog: a small process forked before the first mount that outlives
// the host. When the host dies, it lazily unmounts every mount the host still had, so the
// drives' files are reachable again. libfuse's auto_unmount helper does the same, but it
// only acts when it sees the dead connection's ENOTCONN, and a death that aborts the
// connection while its check is under way (ECONNABORTED) leaves the mount behind.
#pragma once

#include <string>

namespace win::flt {

// Forks the watchdog (call before any thread starts); false when it could not.
bool StartMountWatchdog();
// Tells it about a mount (type "fuse.SUBTYPE" at path) and about its clean unmount.
void WatchMount(const std::string& type, const std::string& path);
void ForgetMount(const std::string& type, const std::string& path);

}  // namespace win::flt
