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

// Creates a directory and its parents with the given mode (umask ignored); returns false
// and leaves errno set on failure.
bool MakeDirs(const std::filesystem::path& dir, mode_t mode);

}  // namespace win
