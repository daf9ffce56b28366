// Who may change what in an installation. Root runs the service, the driver and (through
// pkexec) the center's privileged commands from the program folder, so every program and the
// folder itself are root's and writable by no one else. Users write only what is theirs to
// write: the custom list and the learnt processes (owned by the desktop user the product is
// installed for, in place: the folder stays root's), and the downloads of "Info\" and
// "Update\" (sticky folders, so one user's file can be neither replaced nor removed by
// another, and root takes nothing from them without checking it: the service verifies a
// package's signature over the bytes it read once).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nv {

enum class RightsOwner { Root, DesktopUser };
enum class RightsKind { Folder, File, CreatedEmpty };

struct RightsEntry {
    std::string path;   // below the program folder ("" the folder itself, "Update\"), or the driver
    RightsKind kind;
    RightsOwner owner;
    mode_t mode;
    const char* why;
};

// The driver's entry names the drivers folder's file with this path.
inline constexpr const char* kDriverRightsPath = "<drivers>\\nv_prot.sys";

// The table the installation applies, in order.
const std::vector<RightsEntry>& InstallationRights();

// The user whose files the custom list and the learnt processes are: the user who asked for
// the installation through pkexec ($PKEXEC_UID) or sudo ($SUDO_UID), else the recorded user
// of the console session; nothing when none is known (root then keeps them).
std::optional<uid_t> DesktopUser();

// Applies the table to the program folder (host path) and the driver file: folders made
// when missing, the two user files made empty when missing, owners and modes set. A link or
// odd entry where a file of the table belongs is removed first. Failures are logged.
void ApplyInstallationRights(const std::filesystem::path& programFolder, const std::filesystem::path& driverFile,
                             std::optional<uid_t> desktopUser);

}  // namespace nv
