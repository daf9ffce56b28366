/*
 * Resolves the folders of an emulated Windows installation from registry values, with fixed Vista
 * defaults as fallback, and builds a new machine root. Each reading function opens a key, takes a
 * non-empty string value and strips trailing backslashes; a missing value, an empty value or a
 * RegistryError gives the default instead. InitMachineRoot needs euid 0. It makes the drives and
 * runtime folders, writes registry values only where they are missing, and then creates the host
 * folders those values point to. Because the folders are resolved after the values are written,
 * values that already existed decide where the folders go.
 */
#include "platform/machine/machine.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "platform/drives/drives.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"
#include "platform/text/char_case.h"

namespace win {
namespace fs = std::filesystem;

namespace {

// An empty string value counts as missing, so both an absent value and "" yield the fallback.
std::string ReadMachineString(const char* key, const char* name, std::string fallback) {
    try {
        if (auto k = RegistryKey::Open(Hive::LocalMachine, key)) {
            if (auto v = k->ReadString(name); v && !v->empty()) return *v;
        }
    } catch (const RegistryError&) {
        // An unreadable registry leaves the Windows default.
    }
    return fallback;
}

// The loop stops at three characters so that a drive root keeps its backslash: "C:\Windows\\"
// becomes "C:\Windows", while "C:\" stays "C:\".
std::string StripSlash(std::string path) {
    while (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
}

const char* kStartMenuBelowAppData = "\\Microsoft\\Windows\\Start Menu";

// Values that already exist are never overwritten, which is what lets InitMachineRoot run again
// without undoing changed settings.
void WriteIfMissing(RegistryKey& key, const std::string& name, const std::string& value,
                    RegType type = RegType::Sz) {
    if (!key.Read(name)) key.WriteString(name, value, type);
}

// A drive path with no host mapping is skipped; create_directories can still throw on a host
// filesystem error.
void MakeFolder(const std::string& drivePath) {
    if (auto host = DrivePathToHost(drivePath)) fs::create_directories(*host);
}

}  // namespace

std::string WindowsDirectory() { return StripSlash(ReadMachineString(kNtCurrentVersionKey, "SystemRoot", "C:\\Windows")); }

std::string SystemDirectory() { return WindowsDirectory() + "\\system32"; }

std::string ProgramFilesDirectory() {
    return StripSlash(ReadMachineString(kCurrentVersionKey, "ProgramFilesDir", "C:\\Program Files"));
}

std::string CommonFilesDirectory() {
    // The fallback is built from ProgramFilesDirectory, so a changed ProgramFilesDir also moves
    // the default Common Files folder.
    return StripSlash(ReadMachineString(kCurrentVersionKey, "CommonFilesDir", ProgramFilesDirectory() + "\\Common Files"));
}

std::string DownloadedProgramFilesDirectory() {
    return StripSlash(ReadMachineString("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                        "ActiveXCache", WindowsDirectory() + "\\Downloaded Program Files"));
}

std::string ProfileFolder(uid_t uid) {
    // uid 0 gets the system profile below the system folder, for example
    // "C:\Windows\system32\config\systemprofile"; any other uid gets a folder named after its
    // account.
    if (uid == 0) return SystemDirectory() + "\\config\\systemprofile";
    return "C:\\Users\\" + AccountNameOfUid(uid);
}

std::vector<std::pair<std::string, std::string>> DefaultUserShellFolders(uid_t uid) {
    std::string profile = ProfileFolder(uid);
    std::string appData = profile + "\\AppData\\Roaming";
    std::string startMenu = appData + kStartMenuBelowAppData;
    return {
        {"Desktop", profile + "\\Desktop"},
        {"Favorites", profile + "\\Favorites"},
        {"AppData", appData},
        {"Local AppData", profile + "\\AppData\\Local"},
        {"Start Menu", startMenu},
        {"Programs", startMenu + "\\Programs"},
        {"Startup", startMenu + "\\Programs\\Startup"},
        {"Cookies", appData + "\\Microsoft\\Windows\\Cookies"},
        {"Personal", profile + "\\Documents"},
    };
}

std::vector<std::pair<std::string, std::string>> DefaultCommonShellFolders() {
    std::string data = "C:\\ProgramData";
    std::string startMenu = data + kStartMenuBelowAppData;
    return {
        {"Common Desktop", "C:\\Users\\Public\\Desktop"},
        {"Common AppData", data},
        {"Common Start Menu", startMenu},
        {"Common Programs", startMenu + "\\Programs"},
        {"Common Startup", startMenu + "\\Programs\\Startup"},
        {"Common Documents", "C:\\Users\\Public\\Documents"},
    };
}

std::string ShellFolder(std::string_view name) {
    // Only a name that begins with "Common " exactly (case-sensitive) reads HKLM; every other name
    // reads HKCU.
    bool common = name.rfind("Common ", 0) == 0;
    try {
        if (auto key = RegistryKey::Open(common ? Hive::LocalMachine : Hive::CurrentUser, kShellFoldersKey)) {
            if (auto v = key->ReadString(name); v && !v->empty()) return StripSlash(*v);
        }
    } catch (const RegistryError&) {
        // Falls back to the default below.
    }
    // The default is chosen by case-insensitive name from the effective uid's defaults. A name
    // found in neither list returns an empty string.
    auto defaults = common ? DefaultCommonShellFolders() : DefaultUserShellFolders(geteuid());
    for (const auto& [n, path] : defaults) {
        if (EqualsIgnoreCase(n, name)) return path;
    }
    return {};
}

std::string TempPath() {
    try {
        if (auto key = RegistryKey::Open(Hive::CurrentUser, "Environment")) {
            if (auto temp = key->ReadString("TEMP"); temp && !temp->empty()) {
                std::string value = *temp;
                const std::string token = "%USERPROFILE%";
                // Only the first "%USERPROFILE%" is replaced, and other variables are left as
                // written. For root, "%USERPROFILE%\AppData\Local\Temp" becomes
                // "C:\Windows\system32\config\systemprofile\AppData\Local\Temp\".
                if (auto pos = value.find(token); pos != std::string::npos) {
                    value.replace(pos, token.size(), ProfileFolder(geteuid()));
                }
                return StripSlash(value) + "\\";
            }
        }
    } catch (const RegistryError&) {
        // Falls back to the Windows folder's Temp.
    }
    return WindowsDirectory() + "\\Temp\\";
}

void InitMachineRoot() {
    if (geteuid() != 0) throw std::runtime_error("making a machine root needs root");
    fs::path root = MachineRoot();
    if (!MakeDirs(root, 0755)) throw std::runtime_error("cannot create machine root " + root.string());
    fs::create_directories(root / "drive_c");
    // The c: link is relative ("../drive_c"), so it resolves inside the machine root and needs no
    // absolute host path.
    if (!FindDrive('c')) {
        MakeDirs(DosDevicesDir(), 0755);
        fs::create_directory_symlink("../drive_c", DosDevicesDir() / "c:");
    }
    if (!FindDrive('z')) AddDrive('z', "/");
    // Runtime folders are made by root, so that no user owns what all users share; what a
    // user made in their place first is set aside. run/ itself is root's alone.
    EnsureRootFolder(RunDir(), 0755);
    // Mode 01777 is world-writable with the sticky bit: any user may create entries, but only an
    // entry's owner (or root) may remove or rename it.
    EnsureRootFolder(GlobalObjectsDir(), 01777);
    EnsureRootFolder(GlobalObjectsDir() / "winmsg", 01777);  // each user's own table files
    EnsureRootFolder(RunDir() / "session", 01777);
    EnsureRootFolder(RunDir() / "pipe", 01777);
    EnsureRootFolder(RunDir() / "pipe-locks", 01777);  // users' pipe servers lock names there

    auto nt = RegistryKey::Create(Hive::LocalMachine, kNtCurrentVersionKey);
    WriteIfMissing(nt, "SystemRoot", "C:\\Windows");
    WriteIfMissing(nt, "CurrentVersion", "6.0");
    WriteIfMissing(nt, "CurrentBuildNumber", "6002");
    WriteIfMissing(nt, "CSDVersion", "Service Pack 2");
    WriteIfMissing(nt, "ProductName", "Windows Vista (TM) Business");
    auto options = RegistryKey::Create(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions");
    WriteIfMissing(options, "ProductType", "WinNT");
    auto current = RegistryKey::Create(Hive::LocalMachine, kCurrentVersionKey);
    WriteIfMissing(current, "ProgramFilesDir", "C:\\Program Files");
    WriteIfMissing(current, "CommonFilesDir", "C:\\Program Files\\Common Files");
    auto internet = RegistryKey::Create(Hive::LocalMachine, std::string(kCurrentVersionKey) + "\\Internet Settings");
    WriteIfMissing(internet, "ActiveXCache", "C:\\Windows\\Downloaded Program Files");
    RegistryKey::Create(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services");
    RegistryKey::Create(Hive::LocalMachine, std::string(kCurrentVersionKey) + "\\Run");
    // The shared hive is made by root, so that every user's writes later find it in place.
    RegistryKey::Create(Hive::LocalMachine, "Software\\Classes");

    auto common = RegistryKey::Create(Hive::LocalMachine, kShellFoldersKey);
    for (const auto& [name, path] : DefaultCommonShellFolders()) WriteIfMissing(common, name, path);
    auto own = RegistryKey::Create(Hive::CurrentUser, kShellFoldersKey);
    // The per-user values written here use uid 0's profile, matching the root-only caller that
    // writes them to Hive::CurrentUser.
    for (const auto& [name, path] : DefaultUserShellFolders(0)) WriteIfMissing(own, name, path);
    auto env = RegistryKey::Create(Hive::CurrentUser, "Environment");
    WriteIfMissing(env, "TEMP", "%USERPROFILE%\\AppData\\Local\\Temp", RegType::ExpandSz);

    for (const std::string& folder :
         {WindowsDirectory(), SystemDirectory(), SystemDirectory() + "\\drivers", WindowsDirectory() + "\\Temp",
          ProgramFilesDirectory(), CommonFilesDirectory(), DownloadedProgramFilesDirectory(),
          std::string("C:\\Users\\Public")}) {
        MakeFolder(folder);
    }
    for (const auto& [name, path] : DefaultCommonShellFolders()) MakeFolder(path);
    for (const auto& [name, path] : DefaultUserShellFolders(0)) MakeFolder(path);
    // TempPath expands TEMP against the effective user's profile, which here is root's, so root's
    // Local\Temp is created.
    MakeFolder(TempPath());
    // Users make their own profile folders below C:\Users on first use.
    if (auto users = DrivePathToHost("C:\\Users")) fs::permissions(*users, fs::perms(01777));
}

}  // namespace win
