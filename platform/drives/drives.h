// The drive map of a machine root: one symbolic link per drive letter in dosdevices/
// ("c:" -> ../drive_c, "z:" -> /), drive paths <-> host paths, device names and drive types.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

// GetDriveType results.
enum class DriveType : unsigned { Unknown = 0, NoRootDir = 1, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

struct Drive {
    char letter;                   // upper case, 'C'
    std::filesystem::path target;  // the host directory the link names (as written in the link)
    std::filesystem::path hostDir; // that directory, resolved to an absolute path
    std::string deviceName;        // \Device\HarddiskVolumeN
    DriveType type;
};

// The drives of the current root, by letter.
std::vector<Drive> ListDrives();
std::optional<Drive> FindDrive(char letter);
// Adds (or replaces) a drive letter; the host directory must exist. Throws std::runtime_error.
void AddDrive(char letter, const std::filesystem::path& hostDir);
// Removes a drive letter; false when there was none.
bool RemoveDrive(char letter);

// "C:\", "D:\", ... as GetLogicalDriveStrings lists them, in letter order.
std::vector<std::string> GetLogicalDriveStrings();
DriveType GetDriveType(std::string_view rootPath);
// True for a substituted drive (what "subst" makes on Windows, whose device name begins with
// "\??\"): a drive whose directory lies inside the directory of another fixed drive, or is
// the directory of a fixed drive of a lower letter. The network drive z: contains every
// directory and substitutes nothing.
bool IsSubstitutedDrive(char letter);
// "\Device\HarddiskVolumeN" for a fixed drive "C:"; empty when the drive does not exist.
std::string QueryDosDevice(std::string_view driveName);

// "X:\a\b" -> the host path below the drive's directory. The exact spelling is tried first,
// then a case-insensitive match per component; components that do not exist are kept as
// written. nullopt for a path that is not a drive path or names no drive. ".." components
// never climb above the drive's directory.
std::optional<std::filesystem::path> DrivePathToHost(std::string_view winPath);
// The same in another view of the drives' directories: `view` names the directory to use for
// a drive, or nullopt for the drive's own (a filter's client looks below its filter so).
using DriveDirView = std::function<std::optional<std::filesystem::path>(const Drive&)>;
std::optional<std::filesystem::path> DrivePathToHost(std::string_view winPath, const DriveDirView& view);
// A host path -> "X:\a\b" through the longest matching drive directory, z: last; nullopt when
// no drive holds it.
std::optional<std::string> HostToDrivePath(const std::filesystem::path& hostPath);

}  // namespace win
