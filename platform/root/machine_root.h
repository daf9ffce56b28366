// The machine root: the one directory below which an emulated Windows machine lives
// (drives, registry hives, runtime objects). Every program works inside one root.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace win {

// $NORVANE_ROOT, or /var/lib/norvane when unset. Read on every call so that a test can
// point a process at a fresh root.
std::filesystem::path MachineRoot();

std::filesystem::path RegistryDir();                        // <root>/registry
std::filesystem::path RunDir();                             // <root>/run
std::filesystem::path GlobalObjectsDir();                   // <root>/run/global
std::filesystem::path SessionObjectsDir(uint32_t session);  // <root>/run/session/<id>
std::filesystem::path DosDevicesDir();                      // <root>/dosdevices

// The logon session of this process: $NORVANE_SESSION, else the logind session
// ("session-N.scope" in /proc/self/cgroup), else 1.
uint32_t CurrentSessionId();
// The same for another process (its environment, then its cgroup); 1 when unknown.
uint32_t SessionIdOfProcess(pid_t pid);

// The console session recorded in the root (run/console-session), 1 when none is recorded.
uint32_t ConsoleSessionId();
void SetConsoleSessionId(uint32_t session);

// Creates a directory with the given mode (umask ignored), and its missing parents with
// mode 0755; returns false and leaves errno set on failure.
bool MakeDirs(const std::filesystem::path& dir, mode_t mode);

// For root: makes dir (the given mode, root's) or checks the one there, so that no other
// user owns or plants anything in a folder root trusts. An entry that is not a directory
// owned by root (a link, a file, another user's folder) is moved aside to
// "<dir>.untrusted.<pid>" and the folder made afresh; root's own folder with another mode
// (group- or other-writable without the sticky bit, say) is set to the mode. Each repair
// is logged on stderr. Parents are made like MakeDirs. Returns false with errno set when
// the folder cannot be had (EPERM when the caller is not root).
bool EnsureRootFolder(const std::filesystem::path& dir, mode_t mode);

}  // namespace win
