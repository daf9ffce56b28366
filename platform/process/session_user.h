// The user of a logon session, as the service may believe it: never from what a process
// says of itself (its name, its environment), which any user can choose, but from a record
// that only root can write: logind's session file (/run/systemd/sessions/<id>), else the
// machine root's record of its console session's user ("run/console-user", written by
// root for emulated sessions).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process.h"

namespace win {

// The uid the session belongs to; nothing when no record root alone could have written
// names it.
std::optional<uid_t> SessionUser(uint32_t session);
// Records (as root) the user of the console session; false when it cannot be written.
bool SetConsoleSessionUser(uint32_t session, uid_t uid);

// A desktop process of that user in the session: the first whose image name is imageName
// (letter case ignored), else the user's first process there (by pid) that names a display. Its
// environment is read and then the process is checked through a pidfd to be the same
// process, still running, with every uid (real, effective, saved, file system) the user's,
// so that neither another user's process nor a pid reused meanwhile can lend its own.
struct DesktopProcess {
    pid_t pid = 0;
    std::vector<std::string> environment;
};
std::optional<DesktopProcess> FindDesktopProcess(uint32_t session, uid_t user, std::string_view imageName);

// The account's primary group and supplementary groups from the user database; without an
// entry, the group of the uid's own number and no others.
ProcessCredentials CredentialsOfUser(uid_t user);

}  // namespace win
