#include "center/install/installer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include "center/install/default_settings.h"
#include "center/install/desktop_entries.h"
#include "center/install/install_report.h"
#include "center/install/program_rights.h"
#include "center/install/removal.h"
#include "common/log/log.h"
#include "common/settings/settings.h"
#include "common/sys/os_version.h"
#include "common/sys/process_utils.h"
#include "common/sys/resource.h"
#include "common/sys/service.h"
#include "common/sys/sync.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"
#include "platform/root/unique_fd.h"

namespace nv {
namespace {
namespace fs = std::filesystem;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

fs::path Host(const std::string& drivePath) {
    auto host = win::DrivePathToHost(drivePath);
    return host ? *host : fs::path();
}

std::string DriverPath() { return win::SystemDirectory() + "\\drivers\\" + kDriverFile; }
const char* DriverResource() { return IsWow64(static_cast<int>(getpid())) ? "BIN_DRV64" : "BIN_DRV"; }

bool FileExists(const std::string& drivePath) {
    std::error_code ec;
    const fs::path host = Host(drivePath);
    return !host.empty() && fs::is_regular_file(host, ec);
}

// "Norvane.exe" runs from drive C:, which the filter serves through the filter manager. When
// the service unloads the driver, that path loses its server, and a page of the program not
// yet read would then fault (SIGBUS): all of it is read and kept in memory first.
// The program folder is learnt from the running program's path now, for the same reason: once
// the drive is no longer served, that path no longer names a drive. The resources, which
// are not loaded with the program, are read from a copy of the whole file in memory.
std::string g_ownImage;  // the module the resources are read from; empty: the running file
win::UniqueFd g_ownImageFd;

void CopyOwnProgramToMemory() {
    win::UniqueFd source(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    win::UniqueFd copy(memfd_create("Norvane.exe", MFD_CLOEXEC));
    struct stat st {};
    if (!source.IsOpen() || !copy.IsOpen() || fstat(source.Get(), &st) != 0) {
        LogError(std::string("cannot copy the program into memory: ") + std::strerror(errno));
        return;
    }
    for (off_t done = 0; done < st.st_size;) {
        const ssize_t n = sendfile(copy.Get(), source.Get(), nullptr, static_cast<size_t>(st.st_size - done));
        if (n <= 0) {
            LogError(std::string("cannot copy the program into memory: ") + std::strerror(errno));
            return;
        }
        done += n;
    }
    g_ownImage = "/proc/self/fd/" + std::to_string(copy.Get());
    g_ownImageFd = std::move(copy);
}

void KeepOwnProgramInMemory() {
    if (mlockall(MCL_CURRENT) != 0) LogWarning(std::string("mlockall: ") + std::strerror(errno));
    ProgramFolder();
    CopyOwnProgramToMemory();
}

// One resource of `module` (empty: the own executable) into `target`, replacing the file
// there without a moment in which the name is missing.
bool WriteResource(const char* resource, const std::string& module, const std::string& target) {
    TFileResourceReader reader;
    if (!reader.Open(win::ResourceId(resource), module) || !reader.SaveToFile(target)) {
        LogError(std::string("ExtractComponents cannot write ") + resource + " to " + target);
        return false;
    }
    return true;
}

TService ProductService() {
    TService service(kServiceName);
    service.displayName = kServiceDisplayName;
    service.description = kServiceDescription;
    service.startType = win::kServiceAutoStart;
    service.SetBinaryPath(ServicePath());
    return service;
}

void SetGlobalEvent(const char* name, bool set) {
    TGlobalEvent event(name, win::ObjectAccess::OwnerOnly);
    if (!(set ? event.Set() : event.Reset())) LogError(std::string("cannot ") + (set ? "set " : "reset ") + name);
}

// The tray of the console session's desktop user, with that user's environment; at the
// next desktop login the autostart entry starts it otherwise.
void StartTrayOfDesktopUser() {
    if (!FileExists(TrayPath())) return;
    if (FindTrayWindow() != nullptr) return;
    if (!RunInUserSession(win::ConsoleSessionId(), TrayPath(), "", 0x3000, true))
        LogInfo("the tray was not started now (no desktop user in the console session); it starts at the next login");
}

// The Run value, and the entries that start the services at boot and the tray at login.
void WriteStartEntries() {
    try {
        win::RegistryKey::Create(win::Hive::LocalMachine, RunKeyPath()).WriteString(kRunValue, TrayPath());
    } catch (const std::exception& e) {
        LogError(std::string("the Run value cannot be written: ") + e.what());
    }
    WriteDesktopEntries({win::MachineRoot(), Host(CenterPath()), Host(TrayPath()), FindNvadm()});
}

void WriteComponents() {
    WriteDefaultSettings(g_ownImage);
    ExtractComponents();
    ApplyInstallationRights(Host(ProgramFolder()), Host(DriverPath()), DesktopUser());
}

}  // namespace

bool ExtractComponents() {
    bool ok = WriteResource("BIN_TRAY", g_ownImage, TrayPath());
    ok = WriteResource("BIN_SVC", g_ownImage, ServicePath()) && ok;
    ok = WriteResource("BIN_NVDATA", g_ownImage, SystemDataPath()) && ok;
    if (FileExists(ServicePath())) {
        std::error_code ec;
        fs::create_directories(Host(DriverPath()).parent_path(), ec);
        ok = WriteResource(DriverResource(), ServicePath(), DriverPath()) && ok;
    }
    return ok;
}

bool RegisterService() {
    if (!FileExists(ServicePath())) return false;
    TService service = ProductService();
    return service.Install(true, true);
}

bool StartInstalledService(bool waitRunning) {
    TService service = ProductService();
    if (!service.IsInstalled()) return false;
    return service.Start(waitRunning, true);
}

int RunInstall() {
    if (win::HWND desktop = win::GetDesktopWindow()) win::SetProp(desktop, kPropStartup, 1);
    WriteComponents();
    InstallationId();  // the user id is made with the first read of the settings
    TInstallHitThr report(true);
    report.Start();
    WriteStartEntries();
    Pause(1000);
    RegisterService();
    Pause(1000);
    StartInstalledService(false);
    Pause(1000);
    StartTrayOfDesktopUser();
    report.WaitFinished(21);
    return 0;
}

int RunUpdate() {
    KeepOwnProgramInMemory();
    // The service starts this command in a session of its own: the trays are in others.
    const std::vector<uint32_t> traySessions = TraySessions();
    SignalStopTray(traySessions, true);
    SetGlobalEvent(kEvStopService, true);
    Pause(1000);
    WaitForServiceStop();
    WaitForTraysToEnd();
    // The new service and tray must not find the stop requests still set.
    SetGlobalEvent(kEvStopService, false);
    SignalStopTray(traySessions, false);
    WriteComponents();
    RegisterService();
    StartInstalledService(false);
    StartTrayOfDesktopUser();
    if (win::HWND tray = FindTrayWindow())
        win::PostMessage(tray, win::RegisterWindowMessage(kMsgTray), kTrayUpdateInstalled, 0);
    return 0;
}

int RunUninstall() {
    KeepOwnProgramInMemory();
    // The trays of every session end before the driver goes: they too run from the filtered
    // drive C:.
    const std::vector<uint32_t> traySessions = TraySessions();
    SignalStopTray(traySessions, true);
    WaitForTraysToEnd();
    SetGlobalEvent(kEvUninstall, true);
    TInstallHitThr report(false);
    report.Start();
    if (win::HWND center = FindCenterWindow())
        win::PostMessage(center, win::RegisterWindowMessage(kMsgCenter), kCenterClose, 0);
    RemoveService();
    RemoveSettings();
    RemoveProgramFiles(Host(ProgramFolder()), Host(DriverPath()));
    RemoveDesktopEntries(win::MachineRoot());
    report.WaitFinished(11);
    SetGlobalEvent(kEvUninstall, false);
    SignalStopTray(traySessions, false);
    return 0;
}

int RunRegisterService() {
    RegisterService();
    return 0;
}

int RunStartService() {
    StartInstalledService(true);
    return 0;
}

}  // namespace nv
