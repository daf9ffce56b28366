// Where the proxy password lives. The value keeps its name, "ProxyPassword", under
// "Software\Norvane", but in the user's own hive (HKCU): a file only that user (and root)
// can read, rather than the machine hive every user reads. The center writes it there and
// the downloads read it from there.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "center/logic/center_settings.h"

namespace nv {

// A center elevated through pkexec runs as root for the desktop user who started it (whose
// uid pkexec leaves in PKEXEC_UID): the proxy password is that user's, so it is read from and
// written to that user's hive, by a short-lived child process running as that user, never
// with root's hands on the user's files. nullopt when the process is not such a center.
std::optional<uid_t> InvokingUser();

// The host file of the caller's own hive (registry/users/<uid>/HKCU.hive).
std::filesystem::path UserHiveFile();
// True when that file is a plain file of the caller's with mode 0600 (no group or other
// bits) in a folder of the caller's that no one else may enter.
bool UserHiveIsPrivate();

// Writes "ProxyPassword" to the caller's own hive and removes any copy from the machine
// hive. False (logged) when the own hive is not private or cannot be written: the password
// is then not stored anywhere.
bool StoreProxyPassword(const std::string& password);
// "ProxyPassword" from the caller's own hive. A value still in the machine hive (written
// before the password moved) is moved into the own hive and removed there when the caller
// may write the settings key.
std::string ReadProxyPassword();

// What downloads pass to the HTTP client: the proxy when "UseProxy" is on, else nothing
// (the system's Internet settings are used).
std::optional<ProxyValues> ProxyForDownloads(const CenterSettings& settings);

}  // namespace nv
