// What the manager side and the service side of the service control manager share: the
// runtime folder, the status record, the liveness test and the control wire format.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/scm/scm.h"
#include "platform/scm/scm_types.h"

namespace win::scm {

// The environment variable that tells a started service program its service name.
inline constexpr const char* kServiceNameEnv = "NV_SCM_SERVICE";
// How long StartService waits for the dispatcher and ControlService for the handler.
inline constexpr int kServiceTimeoutMs = 30000;

bool ValidServiceName(std::string_view name);
std::string ServiceKeyPath(std::string_view name);  // below HKLM
bool IsDriverType(uint32_t type);

std::filesystem::path ScmDir();                          // <root>/run/scm
std::filesystem::path ServiceDir(std::string_view name);  // <root>/run/scm/<key>
std::string ServiceDirKey(std::string_view name);

// True when run/scm is a real directory of root's that no one else can write (so what is
// read from it was written by root).
bool ScmDirTrusted();
// Root only: makes run/scm (0755), moving aside one that is not root's own, and the
// service's folder in it. False with errno set.
bool PrepareScmDir();
bool PrepareServiceDir(std::string_view name);
// Root only: removes the service's runtime folder.
void RemoveServiceDir(std::string_view name);

// The last status a service reported, with the process it came from.
struct StatusRecord {
    ServiceStatusProcess status;
    uint64_t startTime = 0;  // start time of status.processId (/proc/<pid>/stat field 22)
    bool connected = false;  // the dispatcher listens for controls
};
std::string FormatStatusRecord(const StatusRecord& record);
// nullopt for a text that is not a complete, well-formed record.
std::optional<StatusRecord> ParseStatusRecord(std::string_view text);
std::optional<StatusRecord> ReadStatusRecord(std::string_view name);
// Root only; replaces the record in one step (readers see the old or the new one).
bool WriteStatusRecord(std::string_view name, const StatusRecord& record);

// The start time of a process that lives (not a zombie), nullopt otherwise.
std::optional<uint64_t> LiveStartTime(pid_t pid);
// True when the record's process is the one that wrote it and still lives.
bool RecordedProcessAlive(const StatusRecord& record);

// The status as a reader must see it: a record whose process has died reads as STOPPED.
// *running is true when the service's process lives and has not reported STOPPED.
ServiceStatusProcess EffectiveStatus(std::string_view name, uint32_t serviceType, bool* running = nullptr);

// The service's configuration from the registry; nullopt when there is no such service.
std::optional<ServiceConfig> ReadServiceConfig(std::string_view name, bool* markedForDelete = nullptr);
// Root only: removes a service marked for deletion (or whose key is gone) once it no longer
// runs: its registry key and its runtime folder.
void FinishPendingDelete(std::string_view name);

// True when some process holds the database lock; fills status when given.
bool DatabaseLocked(ServiceLockStatus* status = nullptr);

// The process's registered driver control (a copy, so it may be called without a lock).
DriverControl CurrentDriverControl();

// A Windows error number for an errno value from starting a program.
uint32_t ErrnoToWinError(int err);

// The control wire: one request datagram, one reply datagram.
inline constexpr uint32_t kControlMagic = 0x4353564E;  // "NVSC"
struct ControlRequest {
    uint32_t magic = kControlMagic;
    uint32_t control = 0;
};
struct ControlReply {
    uint32_t magic = kControlMagic;
    uint32_t error = 0;
    uint32_t serviceType = 0, currentState = 0, controlsAccepted = 0, win32ExitCode = 0,
             serviceSpecificExitCode = 0, checkPoint = 0, waitHint = 0, processId = 0;
};

// "/proc/self/fd/<dirFd>/control": the socket address of a service's control socket,
// short whatever the root's path length.
std::string ControlSocketPath(int dirFd);

}  // namespace win::scm
