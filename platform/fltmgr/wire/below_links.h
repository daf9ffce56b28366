// The drives as they are below their filters. While the host serves an attached drive, the
// files below its mount are reachable through the host's descriptor of the drive's
// directory; the host publishes that descriptor as a link run/fltmgr/below/<letter> ->
// /proc/<host pid>/fd/<n> in a folder only root may enter.
//
// A filter's own client (the service) looks at files through these: a program that creates
// a file makes the kernel hold the folder's lock until the filter has answered, so anyone
// looking up a name in that folder through the mount would wait for the answer it is about
// to give.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/process/root_only_file.h"

namespace win::flt {

std::filesystem::path BelowDir();

// Host side: publish and withdraw a drive's directory descriptor; drop the links of a host
// that is gone. PublishBelow is false (errno set) when the link could not be made.
bool PublishBelow(char letter, int dirFd);
std::error_code WithdrawBelow(char letter);
std::error_code ClearBelow();

// The drive's directory below its filter, when a live host (a root process) serves it;
// reached through the host's descriptor, so only root gets one.
std::optional<std::filesystem::path> DriveDirBelowFilters(char letter);

// The entry at a drive path ("C:\a\b.txt"), below its drive's filter when a host serves the
// drive, as an O_PATH descriptor of the entry itself. Users may change the folders on the
// way, so no link is followed after the drive's own directory: a folder swapped for a link
// leads nowhere (an invalid descriptor), and a link at the end is the link, not what it
// names. Letter case is matched per name as the drive paths are.
win::UniqueFd OpenEntryBelowFilters(std::string_view drivePath);

}  // namespace win::flt
