// What starts the product with the machine and with each desktop login, and what lets a
// desktop user run the center's privileged commands:
//   - a systemd unit that starts the machine root's automatic services at boot
//     ("nvadm sc autostart") and stops them at shutdown ("nvadm sc autostop");
//   - an XDG autostart entry that starts the tray at each desktop login, as the Run value
//     "Norvane" does at each Windows logon;
//   - the polkit action through which pkexec runs "Norvane.exe" as root.
// For the machine root /var/lib/norvane they go where systemd, the desktops and polkit read
// them; for any other root below that root's own "etc/", so that they are written and
// checked without touching the machine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nv {

struct DesktopEntry {
    std::filesystem::path file;
    std::string text;
};

struct DesktopEntryInputs {
    std::filesystem::path machineRoot;  // the root the entries serve
    std::filesystem::path centerHost;   // "Norvane.exe" of the program folder
    std::filesystem::path trayHost;     // "Norvane_Tray.exe" of the program folder
    std::filesystem::path nvadm;        // the tool the boot unit runs
};

// The folder the entries go below: "/" for the machine root /var/lib/norvane, else
// <root>/etc/.. (so "<root>/etc/systemd/system/..." and so on).
std::filesystem::path EntriesBase(const std::filesystem::path& machineRoot);

// The three entries with their files and texts.
std::vector<DesktopEntry> MakeDesktopEntries(const DesktopEntryInputs& inputs);

// The nvadm the boot unit runs: the first "nvadm" on $PATH that only root can change, else
// /usr/bin/nvadm.
std::filesystem::path FindNvadm();

// Writes the entries (root's, mode 0644, folders made); for the machine root also asks
// systemd to reload and enable the unit when systemd runs. Failures are logged.
void WriteDesktopEntries(const DesktopEntryInputs& inputs);
// Removes the entries written for this root (disabling the unit first for the machine root).
void RemoveDesktopEntries(const std::filesystem::path& machineRoot);

}  // namespace nv
