// Which files and folders the custom list takes: only those on a local hard disk, never a
// drive's root, a substituted drive, or a removable, network, optical or RAM drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nv {

enum class LocalDriveVerdict {
    Accepted,
    NotDrivePath,  // the second character is not ":", or a "." or ".." part
    DriveRoot,     // "X:\" or "X:" (or "X:\\")
    Substituted,   // a drive made of another drive's folder
    NotFixed,      // removable, network (Z:), optical, RAM, or no such drive
};

LocalDriveVerdict CheckLocalDrive(std::string_view path);
inline bool IsOnLocalDrive(std::string_view path) { return CheckLocalDrive(path) == LocalDriveVerdict::Accepted; }

// What the file dialog shows when the chosen file is refused.
inline constexpr const char* kFileRefusedTitle = "This File Cannot Be Selected";
inline constexpr const char* kFileRefusedText =
    "This file cannot be selected because it is not located on your local drive.\n"
    "Please move it to your local drive or select another file.";
// What the red "Error" dialog shows when the chosen folder is refused.
inline constexpr const char* kFolderRefusedTitle = "Error";
inline constexpr const char* kFolderRefusedText =
    "This folder cannot be selected because it is not located on your local drive.\n"
    "Please select another one.";

// The all-users folder that matches a folder of the user's own (the user's desktop gives the
// all-users desktop, a subfolder of it the same subfolder there), from the "Shell Folders"
// values of the user's and the machine's hive; nothing when there is none. With a trailing
// backslash.
std::optional<std::string> AllUsersTwin(std::string_view folder);
// "My Pictures" -> "CommonPictures", "Desktop" -> "Common Desktop".
std::string CommonShellFolderName(std::string_view valueName);
inline constexpr const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

}  // namespace nv
