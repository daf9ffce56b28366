// Where the filter manager keeps its sockets below the machine root, and the socket calls
// both sides use.
//   run/fltmgr/           root's, mode 0755
//   run/fltmgr/control    the host's control socket, root's alone (mode 0600)
//   run/fltmgr/host.lock  held by the running host
//   run/fltmgr/host.log   the host's log
//   run/fltmgr/ports/     root's, mode 0700: one socket per communication port
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/root/machine_root.h"

namespace win::flt {

std::filesystem::path FltmgrDir();
std::filesystem::path PortsDir();
std::filesystem::path ControlSocketPath();

// The socket file name of a port name ("\NV_Prot_Port" -> "%5cnv_prot_port"): port names
// ignore letter case; bytes that are unsafe in a file name are escaped.
std::string PortFileName(std::string_view portName);

// SOCK_SEQPACKET sockets by folder and file name; socket paths of any length work because
// the folder is reached through a descriptor. -1 with errno on failure.
int ListenUnix(const std::filesystem::path& dir, const std::string& name, mode_t mode);
int ConnectUnix(const std::filesystem::path& dir, const std::string& name);

struct PeerCredentials {
    pid_t pid;
    uid_t uid;
    gid_t gid;
};
std::optional<PeerCredentials> PeerOf(int fd);

// A wait's end, none for a wait without one.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
// poll's time-out for waiting until the deadline: -1 without one, 0 once it has passed,
// otherwise the milliseconds left rounded up (at most a minute: callers look again).
int PollTimeout(const Deadline& deadline);

// Sends header + payload as one datagram, with a copy of descriptor `pass` when it is not -1;
// false on failure (errno set).
bool SendDatagram(int fd, std::span<const uint8_t> header, std::span<const uint8_t> payload, int pass = -1);
// Receives one datagram into buffer: its size, 0 at end of stream, -1 on error or when it
// was longer than the buffer (errno EMSGSIZE). A descriptor that came with it is stored in
// *passed (close-on-exec) when passed is given, else closed; *passed is -1 without one.
// Without `wait`, -1 with errno EAGAIN when no datagram is waiting.
ssize_t ReceiveDatagram(int fd, std::span<uint8_t> buffer, int* passed = nullptr, bool wait = true);

}  // namespace win::flt
