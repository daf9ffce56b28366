/*
 * Process helpers over the win layer. TProcess records a process found by pid or one it starts.
 * RunInUserSession starts a program as a session's recorded user, with the environment of that
 * user's desktop process. The rest report the effective user's account, SID and privileges, or
 * open a registry key to everyone.
 */
#include "common/sys/process_utils.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/log/log.h"
#include "common/sys/os_version.h"
#include "platform/process/session_user.h"
#include "platform/root/machine_root.h"

namespace nv {

bool TProcess::Create(pid_t id) {
    auto entry = win::QueryProcess(id);
    if (!entry) return false;
    pid = id;
    parentPid = entry->parentPid;
    fullPath = entry->exePath;
    imageName = entry->imageName;
    return true;
}

bool TProcess::Launch(const std::string& path, const std::string& params, int show) {
    parameters = params;
    showWindow = show;
    // A path that already starts with a quote is used as given; otherwise it is wrapped in quotes.
    // E.g. path app dir/x.exe with params -q gives "app dir/x.exe" -q.
    std::string commandLine = !path.empty() && path[0] == '"' ? path : "\"" + path + "\"";
    if (!params.empty()) commandLine += " " + params;
    try {
        handle = win::CreateProcess(commandLine);
        pid = handle.pid();
        return true;
    } catch (const std::exception& e) {
        LogError("TProcess.Launch " + commandLine + " failed: " + e.what());
        return false;
    }
}

pid_t FindProcessInSession(const std::string& imageName, int64_t sessionId) {
    return win::FindProcessInSession(imageName, sessionId);
}

bool RunInUserSession(int64_t sessionId, const std::string& path, const std::string& parameters,
                      uint32_t integrityRid, bool asDesktopUser, pid_t* startedPid) {
    // A negative session id means the console session.
    const uint32_t session = sessionId < 0 ? win::ConsoleSessionId() : static_cast<uint32_t>(sessionId);
    // The session's user comes from a record only root can write, never from a process's
    // name; the desktop process only lends its environment, and only when it is that user's.
    // The session's "winlogon.exe" runs as SYSTEM.
    const std::optional<uid_t> user = asDesktopUser ? win::SessionUser(session) : std::optional<uid_t>(0);
    if (!user) {
        LogWarning("RunInUserSession no user is recorded for session " + std::to_string(session));
        return false;
    }
    // The desktop process must belong to the chosen user: explorer.exe for a desktop user,
    // otherwise winlogon.exe run by uid 0.
    const char* source = asDesktopUser ? "explorer.exe" : "winlogon.exe";
    auto desktop = win::FindDesktopProcess(session, *user, source);
    if (!desktop) {
        LogWarning(std::string("RunInUserSession no ") + source + " of uid " + std::to_string(*user) + " in session " +
                   std::to_string(session));
        return false;
    }
    // The integrity level is only logged, and only on Vista; the launch proceeds the same way
    // either way.
    if (OsCode() == kOsVista && integrityRid != 0) {
        LogInfo("RunInUserSession integrity level " + std::to_string(integrityRid) + " has no effect here");
    }
    // The uid, gid and supplementary groups come from the user's record, not from the desktop
    // process.
    const win::ProcessCredentials creds = win::CredentialsOfUser(*user);
    win::LaunchOptions options;
    options.uid = creds.uid;
    options.gid = creds.gid;
    options.groups = creds.groups;
    options.sessionId = session;
    // The user's own environment, in this machine root.
    auto env = std::move(desktop->environment);
    // Any NORVANE_ROOT the desktop process carried is dropped and replaced with this machine's
    // root, so the child sees exactly one.
    std::erase_if(env, [](const std::string& e) { return e.rfind("NORVANE_ROOT=", 0) == 0; });
    env.push_back("NORVANE_ROOT=" + win::MachineRoot().string());
    options.environment = env;
    // Unlike Launch, the path is always wrapped in quotes, even if it already starts with one.
    std::string commandLine = "\"" + path + "\"";
    if (!parameters.empty()) commandLine += " " + parameters;
    try {
        auto handle = win::CreateProcess(commandLine, options);
        if (startedPid != nullptr) *startedPid = handle.pid();
        return true;
    } catch (const std::exception& e) {
        LogError("RunInUserSession " + commandLine + " failed: " + e.what());
        return false;
    }
}

// All four fields describe the effective uid at the time of construction.
TUserPrivileges::TUserPrivileges() {
    uid_t uid = geteuid();
    sid = win::SidOfUid(uid);
    accountName = win::AccountNameOfUid(uid);
    domain = win::AccountDomainOfUid(uid);
    privileges = win::PrivilegesOfUid(uid);
}

const TUserPrivileges& UserPrivileges() {
    // Built on the first call and shared by every later one.
    static const TUserPrivileges instance;
    return instance;
}

std::string CurrentUserSidText() { return win::SidOfUid(geteuid()); }

// Only reports whether the effective user holds the privilege; the second argument is unused.
bool EnablePrivilege(const std::string& name, bool) { return win::HoldsPrivilege(geteuid(), name); }

bool GrantEveryoneKeyAccess(win::Hive root, const std::string& keyPath) {
    // On the 9x codes this returns false without touching the registry.
    if (!IsNT()) return false;
    try {
        if (!win::RegistryKey::Exists(root, keyPath)) return false;
        win::RegistryKey::GrantEveryone(root, keyPath);
        return true;
    } catch (const win::RegistryError& e) {
        // A RegistryError is reported with code 2 and becomes false. A missing key gives false
        // with no report.
        ReportError(2, std::string("GrantEveryoneKeyAccess ") + keyPath + ": " + e.what());
        return false;
    }
}

}  // namespace nv
