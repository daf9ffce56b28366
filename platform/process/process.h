// Processes, sessions, users and their security identifiers, privileges, the Windows version
// the machine emulates, and starting programs: the stand-in for the process, token and
// version calls of Windows, over /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parentPid = 0;
    uid_t uid = 0;
    uint32_t sessionId = 1;
    std::string hostExe;    // /proc/<pid>/exe, empty when it cannot be read
    std::string exePath;    // the executable as a drive path ("C:\...", "Z:\usr\bin\x")
    std::string imageName;  // the file-name part of the executable's path
};

// One process, or nullopt when it does not exist (or has ended).
std::optional<ProcessEntry> QueryProcess(pid_t pid);
// Every process (CreateToolhelp32Snapshot).
std::vector<ProcessEntry> ProcessSnapshot();
// ProcessIdToSessionId.
uint32_t ProcessSessionId(pid_t pid);
// The first process whose image name equals imageName (letter case ignored) in the session;
// session -1 means the console session. "explorer.exe" also finds the session's desktop
// shell: the oldest process of a non-system user (uid >= 1000) whose environment names a
// display. -1 when there is none.
pid_t FindProcessInSession(std::string_view imageName, int64_t sessionId);

// SIDs: root is LocalSystem "S-1-5-18"; any other uid is "S-1-5-21-A-B-C-uid", with A, B and
// C taken from /etc/machine-id.
std::string SidOfUid(uid_t uid);
std::optional<uid_t> UidOfSid(std::string_view sid);
// LookupAccountSid: root is "SYSTEM" in domain "NT AUTHORITY"; other users keep their login
// name in the machine's domain (the host name in upper case).
std::string AccountNameOfUid(uid_t uid);
std::string AccountDomainOfUid(uid_t uid);
// The privilege names a user's token holds: root holds the administrator's, among them
// "SeLoadDriverPrivilege"; other users hold only "SeChangeNotifyPrivilege",
// "SeShutdownPrivilege", "SeUndockPrivilege", "SeIncreaseWorkingSetPrivilege" and
// "SeTimeZonePrivilege".
std::vector<std::string> PrivilegesOfUid(uid_t uid);
bool HoldsPrivilege(uid_t uid, std::string_view privilege);

// GetVersionEx as the root's registry describes the emulated Windows:
// HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion": "CurrentVersion" ("6.0"),
// "CurrentBuildNumber", "CSDVersion", "PlatformId" (REG_DWORD, 2 = NT, 1 = Windows 9x);
// HKLM "SYSTEM\CurrentControlSet\Control\ProductOptions" "ProductType" ("WinNT" workstation,
// "ServerNT" or "LanmanNT" server). Missing values give Windows Vista workstation.
struct OsVersion {
    uint32_t major = 6;
    uint32_t minor = 0;
    uint32_t build = 6002;
    uint32_t platformId = 2;  // VER_PLATFORM_WIN32_NT
    uint8_t productType = 1;  // VER_NT_WORKSTATION; 2 domain controller, 3 server
    std::string servicePack;
};
std::optional<OsVersion> GetVersionEx();  // nullopt when the call fails

// Splits a command line as Windows programs do (CommandLineToArgvW rules).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// A started process. Owns a pidfd; the process runs on when the handle is dropped.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ProcessHandle(pid_t pid, int pidfd);
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ~ProcessHandle();

    pid_t pid() const { return pid_; }
    bool valid() const { return pid_ > 0; }
    // Waits for the end; true when it ended within timeoutMs (0xFFFFFFFF: no limit).
    bool Wait(uint32_t timeoutMs);
    // The exit code once ended (STILL_ACTIVE, 259, before).
    uint32_t ExitCode();

private:
    pid_t pid_ = 0;
    int pidfd_ = -1;
    std::optional<uint32_t> exitCode_;
};

struct LaunchOptions {
    std::optional<uid_t> uid;                     // run as this user (with gid and groups)
    std::optional<gid_t> gid;
    std::vector<gid_t> groups;
    std::optional<std::vector<std::string>> environment;  // NAME=value entries; default: ours
    std::optional<uint32_t> sessionId;            // NORVANE_SESSION of the child
    bool newProcessGroup = true;                  // CREATE_NEW_PROCESS_GROUP
};

// CreateProcess: the program is the first word of the command line (a drive path or a host
// path). Throws std::system_error when it cannot start.
ProcessHandle CreateProcess(std::string_view commandLine, const LaunchOptions& options = {});

// The environment of a running process (NAME=value entries), empty when unreadable.
std::vector<std::string> ProcessEnvironment(pid_t pid);
// The uid, gid and supplementary groups of a running process.
struct ProcessCredentials {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
std::optional<ProcessCredentials> QueryCredentials(pid_t pid);

}  // namespace win
