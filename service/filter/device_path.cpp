/*
 * Turns the driver's device paths into drive paths, trims a stream suffix, and spots the service's
 * own log files. The one-argument DevicePathToDrivePath takes a new snapshot of the drive map
 * through CurrentDriveDevices on every call, so a drive mounted or removed since the last request
 * is already seen.
 */
#include "service/filter/device_path.h"

#include "platform/drives/drives.h"

namespace nv {
namespace {

// ASCII only: 'c' (0x63) minus 32 gives 'C'; bytes outside a to z, including the UTF-8 bytes of
// other letters, stay as they are.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Upper(text[i]) != Upper(prefix[i])) return false;
    }
    return true;
}

}  // namespace

// What GetLogicalDriveStrings and QueryDosDevice give, from one look at the drive map: this
// runs for every request of the driver.
std::vector<DriveDevice> CurrentDriveDevices() {
    std::vector<DriveDevice> drives;
    for (win::Drive& drive : win::ListDrives()) {
        if (!drive.deviceName.empty()) drives.emplace_back(std::string{drive.letter, ':'}, std::move(drive.deviceName));
    }
    return drives;
}

std::string DevicePathToDrivePath(std::string_view devicePath, const std::vector<DriveDevice>& drives) {
    for (const auto& [drive, device] : drives) {
        if (device.empty() || !StartsWithIgnoreCase(devicePath, device)) continue;
        std::string_view rest = devicePath.substr(device.size());
        if (!rest.empty() && rest.front() != '\\') continue;
        // Example: with "\Device\HarddiskVolume3" as "C:", the path "\Device\HarddiskVolume3"
        // alone leaves an empty rest and gives "C:".
        return drive + std::string(rest);
    }
    return std::string(devicePath);
}

std::string DevicePathToDrivePath(std::string_view devicePath) {
    return DevicePathToDrivePath(devicePath, CurrentDriveDevices());
}

std::string_view CutStreamName(std::string_view name) {
    std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(0, colon);
}

bool IsOwnLogFile(std::string_view path) {
    std::size_t slash = path.find_last_of("\\/");
    // The name after the last backslash or slash, so "C:\x\APP.LOG" gives "APP.LOG", and an empty
    // path gives an empty name that matches neither.
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto equals = [file](std::string_view lower) {
        if (file.size() != lower.size()) return false;
        for (std::size_t i = 0; i < file.size(); ++i) {
            char c = file[i] >= 'A' && file[i] <= 'Z' ? static_cast<char>(file[i] + 32) : file[i];
            if (c != lower[i]) return false;
        }
        return true;
    };
    return equals("app.log") || equals("kw2.log");
}

}  // namespace nv
