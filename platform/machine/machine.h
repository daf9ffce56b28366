// The emulated Windows installation of a machine root: its folders, the registry values that
// describe them, and the making of a new root.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace win {

// Makes (or completes) the machine root: drives c: (../drive_c) and z: (/), the Windows
// folder skeleton on C:, the runtime folders, the registry hives with the values Windows
// keeps about itself (version: Vista; folders; shell folders of root's own profile).
// Idempotent: values and folders that exist are kept. Needs root. Throws std::runtime_error.
void InitMachineRoot();

// GetWindowsDirectory: HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion" "SystemRoot",
// else "C:\Windows". No trailing backslash.
std::string WindowsDirectory();
// GetSystemDirectory: the Windows folder's "system32". No trailing backslash.
std::string SystemDirectory();
// GetTempPath: the user's "Environment" "TEMP" (with %USERPROFILE% expanded), else the
// Windows folder's "Temp". With a trailing backslash.
std::string TempPath();

// A value of a "Shell Folders" key ("Desktop", "AppData", "Common Programs", ...): the
// current user's (HKCU) or all users' (HKLM, the "Common ..." names); when the value is
// missing, the folder Windows Vista uses for it. Empty for a name Windows does not know.
std::string ShellFolder(std::string_view name);
// The profile folder of a user: "C:\Users\<login>", root's "<windows>\system32\config\systemprofile".
std::string ProfileFolder(uid_t uid);
// The default "Shell Folders" values of a user and of all users, name and path.
std::vector<std::pair<std::string, std::string>> DefaultUserShellFolders(uid_t uid);
std::vector<std::pair<std::string, std::string>> DefaultCommonShellFolders();

// HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion" "ProgramFilesDir" / "CommonFilesDir" and
// "...\Internet Settings" "ActiveXCache", with the Vista defaults.
std::string ProgramFilesDirectory();
std::string CommonFilesDirectory();
std::string DownloadedProgramFilesDirectory();

inline constexpr const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
inline constexpr const char* kNtCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

}  // namespace win
