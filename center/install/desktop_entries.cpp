/*
 * Builds the texts of a systemd unit, an XDG autostart entry and a polkit policy, and writes or
 * removes them. FilesFor places them below EntriesBase, and the *Text functions fill them from
 * DesktopEntryInputs with each format's quoting. Only for the machine root, and only while systemd
 * runs, is systemctl called: reload and enable after writing, disable and reload around removal.
 */
#include "center/install/desktop_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>

#include "common/defs/def_file.h"
#include "common/log/log.h"
#include "platform/process/process.h"
#include "platform/process/root_only_file.h"
#include "platform/root/machine_root.h"

namespace nv {
namespace {
namespace fs = std::filesystem;

constexpr const char* kMachineRoot = "/var/lib/norvane";
constexpr const char* kUnitName = "norvane.service";
constexpr const char* kPolkitAction = "com.norvane.center.run";

// Normalizing lets "/var/lib/norvane/" count too. Its filename is empty, and the parent path drops
// the trailing slash.
bool IsMachineRoot(const fs::path& root) {
    fs::path normal = root.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    return normal == fs::path(kMachineRoot);
}

struct EntryFiles {
    fs::path unit, autostart, polkit;
};

// For the machine root the base is "/", giving e.g. "/etc/systemd/system/norvane.service". For
// another root R the base already ends in "etc", giving "R/etc/systemd/system/norvane.service".
EntryFiles FilesFor(const fs::path& root) {
    const fs::path base = EntriesBase(root);
    if (IsMachineRoot(root)) {
        return {base / "etc/systemd/system" / kUnitName, base / "etc/xdg/autostart/norvane-tray.desktop",
                base / "usr/share/polkit-1/actions" / (std::string(kPolkitAction) + ".policy")};
    }
    return {base / "systemd/system" / kUnitName, base / "xdg/autostart/norvane-tray.desktop",
            base / "polkit-1/actions" / (std::string(kPolkitAction) + ".policy")};
}

// A word of a systemd line in double quotes: C escapes for '"' and '\', "%%" for '%'; on
// an Exec line also "$$" for '$'.
std::string SystemdQuoted(const std::string& word, bool execLine) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        // systemd expands %-specifiers, and on Exec lines $-variables, so both are doubled. On an
        // Exec line "a%b$c" becomes "a%%b$$c" inside the quotes.
        if (c == '%') out += '%';
        if (c == '$' && execLine) out += '$';
        out += c;
    }
    return out + "\"";
}

// A word of a desktop entry's Exec line in double quotes: '"', '`', '$' and '\' take a
// backslash, and the value's own escaping then doubles every backslash; '%' is "%%".
std::string DesktopQuoted(const std::string& word) {
    std::string out = "\"";
    for (char c : word) {
        // Two backslash characters go before '"', '`' and '$', and three before '\'. So "a$b" is
        // written as "a\\$b", and one backslash as four, since a reader undoes the value escaping
        // before the Exec quoting.
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        if (c == '\\') out += "\\\\\\";
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UnitText(const DesktopEntryInputs& in) {
    const std::string nvadm = SystemdQuoted(in.nvadm.string(), true);
    std::ostringstream text;
    // Type=oneshot with RemainAfterExit keeps the unit active after "sc autostart" exits, so that
    // ExecStop runs at shutdown. The Environment word is quoted without '$' doubling because it is
    // not an Exec line.
    text << "[Unit]\n"
         << "Description=Norvane: the automatic services of the machine root " << in.machineRoot.string() << "\n"
         << "After=local-fs.target\n"
         << "\n[Service]\n"
         << "Type=oneshot\n"
         << "RemainAfterExit=yes\n"
         << "Environment=" << SystemdQuoted("NORVANE_ROOT=" + in.machineRoot.string(), false) << "\n"
         << "ExecStart=" << nvadm << " sc autostart\n"
         << "ExecStop=" << nvadm << " sc autostop\n"
         << "\n[Install]\n"
         << "WantedBy=multi-user.target\n";
    return text.str();
}

std::string AutostartText(const DesktopEntryInputs& in) {
    std::string exec = DesktopQuoted(in.trayHost.string());
    // A root other than the machine root reaches the tray through env. For a root /tmp/r the line
    // starts with env "NORVANE_ROOT=/tmp/r".
    if (!IsMachineRoot(in.machineRoot)) exec = "env " + DesktopQuoted("NORVANE_ROOT=" + in.machineRoot.string()) + " " + exec;
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Norvane\n"
         << "Comment=Norvane tray agent\n"
         << "Exec=" << exec << "\n"
         << "Terminal=false\n"
         << "NoDisplay=true\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

std::string PolkitText(const DesktopEntryInputs& in) {
    std::ostringstream text;
    // Every default demands administrator authentication, and auth_admin_keep lets an active
    // session reuse it briefly. The exec.path annotation ties the action to the center's host path
    // for pkexec.
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
         << " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
         << "<policyconfig>\n"
         << "  <vendor>Norvane</vendor>\n"
         << "  <action id=\"" << kPolkitAction << "\">\n"
         << "    <description>Change the Norvane protection service</description>\n"
         << "    <message>Authentication is required to change the Norvane protection service</message>\n"
         << "    <defaults>\n"
         << "      <allow_any>auth_admin</allow_any>\n"
         << "      <allow_inactive>auth_admin</allow_inactive>\n"
         << "      <allow_active>auth_admin_keep</allow_active>\n"
         << "    </defaults>\n"
         << "    <annotate key=\"org.freedesktop.policykit.exec.path\">" << XmlEscaped(in.centerHost.string())
         << "</annotate>\n"
         << "  </action>\n"
         << "</policyconfig>\n";
    return text.str();
}

bool SystemdRuns() {
    struct stat st {};
    // /run/systemd/system exists only while systemd is the running init, so systemctl is skipped
    // elsewhere.
    return stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

void Systemctl(const std::string& arguments) {
    try {
        win::ProcessHandle run = win::CreateProcess("/usr/bin/systemctl " + arguments);
        // Waits up to 60 s. A timeout, a non-zero exit or an exception is only logged and never
        // reaches the caller.
        if (!run.Wait(60000) || run.ExitCode() != 0) LogWarning("systemctl " + arguments + " failed");
    } catch (const std::exception& e) {
        LogWarning("systemctl " + arguments + ": " + e.what());
    }
}

}  // namespace

fs::path EntriesBase(const fs::path& machineRoot) {
    return IsMachineRoot(machineRoot) ? fs::path("/") : machineRoot / "etc";
}

std::vector<DesktopEntry> MakeDesktopEntries(const DesktopEntryInputs& inputs) {
    const EntryFiles files = FilesFor(inputs.machineRoot);
    return {{files.unit, UnitText(inputs)}, {files.autostart, AutostartText(inputs)}, {files.polkit, PolkitText(inputs)}};
}

fs::path FindNvadm() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty() || folder.front() != '/') continue;
        const fs::path candidate = fs::path(folder) / "nvadm";
        std::string why;
        // The first candidate that OpenRootOnlyFile opens wins. The /usr/bin/nvadm fallback is
        // returned unchecked.
        if (win::OpenRootOnlyFile(candidate, why).IsOpen()) return candidate;
    }
    return "/usr/bin/nvadm";
}

void WriteDesktopEntries(const DesktopEntryInputs& inputs) {
    for (const DesktopEntry& entry : MakeDesktopEntries(inputs)) {
        // Each file is tried on its own, so one failure leaves the others written. A failed
        // MakeDirs is logged, and the write is still attempted.
        try {
            if (!win::MakeDirs(entry.file.parent_path(), 0755))
                LogError("WriteDesktopEntries: cannot make " + entry.file.parent_path().string());
            WriteFileAtomically(entry.file.string(), entry.text);
        } catch (const std::exception& e) {
            LogError(std::string("WriteDesktopEntries: ") + e.what());
        }
    }
    if (IsMachineRoot(inputs.machineRoot) && SystemdRuns()) {
        // Reloading first lets systemd read the new unit file before enable links it under
        // WantedBy.
        Systemctl("daemon-reload");
        Systemctl(std::string("enable ") + kUnitName);
    }
}

void RemoveDesktopEntries(const fs::path& machineRoot) {
    // Disable runs while the unit file still exists, because it reads [Install] to find the links
    // to remove.
    if (IsMachineRoot(machineRoot) && SystemdRuns()) Systemctl(std::string("disable ") + kUnitName);
    const EntryFiles files = FilesFor(machineRoot);
    for (const fs::path& file : {files.unit, files.autostart, files.polkit}) {
        // An already missing file (ENOENT) is ignored, so removing twice logs nothing.
        if (unlink(file.c_str()) != 0 && errno != ENOENT)
            LogError("RemoveDesktopEntries: cannot remove " + file.string() + ": " + std::strerror(errno));
    }
    if (IsMachineRoot(machineRoot) && SystemdRuns()) Systemctl("daemon-reload");
}

}  // namespace nv
