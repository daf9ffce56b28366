// Wine's server: the files that Windows programs run by Wine open, delete and rename are
// opened, unlinked and renamed by wineserver on their behalf, so the kernel names wineserver
// as the process that does it. While it carries out one client thread's request, that
// thread waits, reading its reply pipe, for the answer; this tells which program asked.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace win {

// True for the file names of Wine's server ("wineserver64", "wineserver").
bool IsWineServerName(std::string_view fileName);

// The Wine process whose request the Wine server `server` is carrying out now: the one
// client whose thread waits for a reply that is not there yet, with no request of its own
// still unread. nullopt when `server` is no Wine server, when it is working for no client
// (a process's end, say) or when more than one client could be the one. Needs root (it reads
// other processes' system calls and pipes).
std::optional<pid_t> WineServerClient(pid_t server);

}  // namespace win
