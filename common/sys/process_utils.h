// Processes, users and privileges as the programs of the system see them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/registry/registry.h"

namespace nv {

class TProcess {
public:
    TProcess() = default;
    // Parent id, full path and image name of a running process; false when it is gone.
    bool Create(pid_t pid);
    // CreateProcess in the caller's session: the path, quoted unless it starts with a quote,
    // then a blank and the parameters when there are any. False when it cannot start.
    bool Launch(const std::string& path, const std::string& parameters, int showWindow = 1);

    pid_t pid = 0;
    pid_t parentPid = 0;
    std::string fullPath;
    std::string imageName;
    std::string parameters;
    int showWindow = 1;
    win::ProcessHandle handle;  // after a launch
};

// The first process of the session with that image name (case ignored); session -1 is the
// console session; -1 when none.
pid_t FindProcessInSession(const std::string& imageName, int64_t sessionId);

// Starts a program on a user's desktop: with asDesktopUser, as the session's user (from a
// record only root can write, see platform/process/session_user.h) with the environment of
// that user's "explorer.exe" (or desktop process) in the session; otherwise as SYSTEM with
// the environment of the session's "winlogon.exe". False when no user is recorded for the
// session, it has no such process of that user, or the program cannot start. The integrity
// level is a Windows notion with no counterpart here: it is logged and otherwise ignored.
bool RunInUserSession(int64_t sessionId, const std::string& path, const std::string& parameters,
                      uint32_t integrityRid, bool asDesktopUser, pid_t* startedPid = nullptr);

// The current process's user: SID, account name, domain and the names of its privileges.
class TUserPrivileges {
public:
    TUserPrivileges();
    std::string sid;
    std::string accountName;
    std::string domain;
    std::vector<std::string> privileges;
};
const TUserPrivileges& UserPrivileges();
// The SID of the current process's user in text form ("S-1-5-21-...").
std::string CurrentUserSidText();
// True when the token holds the privilege (it is then enabled or disabled as asked).
bool EnablePrivilege(const std::string& name, bool enable);
// Grants Everyone full access to a registry key and its subtree; root is the hive.
bool GrantEveryoneKeyAccess(win::Hive root, const std::string& keyPath);

}  // namespace nv
