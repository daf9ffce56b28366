// The driver names files by device ("\Device\HarddiskVolume3\Users\a.txt"); the lists and
// the tray speak drive paths ("C:\Users\a.txt").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv {

// A drive ("C:") and its device name ("\Device\HarddiskVolume3").
using DriveDevice = std::pair<std::string, std::string>;

// The drives of the machine, in the order GetLogicalDriveStrings lists them, each with the
// device name QueryDosDevice gives it (drives without one are left out).
std::vector<DriveDevice> CurrentDriveDevices();

// The first drive whose device name starts the path (letter case ignored) has it replaced
// by the drive name. The device name must end where a path component ends, so that
// "\Device\HarddiskVolume1" does not take "\Device\HarddiskVolume13\x". A path that starts
// with no device name comes back unchanged.
std::string DevicePathToDrivePath(std::string_view devicePath, const std::vector<DriveDevice>& drives);
std::string DevicePathToDrivePath(std::string_view devicePath);

// The request's name up to its first ":" (what follows names a stream of the file).
std::string_view CutStreamName(std::string_view name);

// "app.log" and "kw2.log", in any letter case, are our log files, written on every logged
// line: requests for them pass without lookup and without logging.
bool IsOwnLogFile(std::string_view path);

}  // namespace nv
