// "Norvane.exe install", "uninstall" and "startsrv" as a setup program runs them: the center
// is placed in "C:\Program Files\Norvane\" of a fresh machine root and run there as root,
// with the real service, filter manager, driver and tray it carries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "center/install/desktop_entries.h"
#include "center/install/program_rights.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/process/session_user.h"
#include "platform/root/machine_root.h"
#include "platform/registry/registry.h"
#include "platform/winmsg/winmsg.h"
#include "service/filter/test/driver_support.h"
#include "testing/file_text.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {
namespace fs = std::filesystem;
using nvtest::WaitFor;

// The program folder in drive notation, as the installer's registry values name it.
constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";

// Each test gets a fresh machine root. root_ is declared first, so the temporary root exists
// before SetUp initialises it, and TearDown leaves no service or filter running for the next test.
class InstallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The test fails, rather than skips, when a prerequisite of the filter driver is missing.
        const std::string missing = nvfilter::MissingPrerequisite();
        ASSERT_TRUE(missing.empty()) << missing;
        // The uninstaller ends the trays of its own session; a session of this test's own.
        session_ = std::to_string(300000 + ::getpid() % 100000);
        ::setenv("NORVANE_SESSION", session_.c_str(), 1);
        win::InitMachineRoot();
        // 0755 whatever mode the temporary root was made with, so other users such as nobody can
        // reach the program folder below it.
        fs::permissions(root_.path(), fs::perms(0755));
        program_ = *win::DrivePathToHost(kProgramFolder);
        driver_ = *win::DrivePathToHost("C:\\Windows\\system32\\drivers\\nv_prot.sys");
        fs::create_directories(program_);
        // Only the center is copied; the service, tray, definitions and driver come out of its
        // resources during installation.
        fs::copy_file(nvtest::BuildBinDir() / "Norvane.exe", program_ / "Norvane.exe");
        // The installation reports to no web site from a test.
        nv::WriteString(nv::kValConfigUrl, "");
        log_ = root_.path() / "center.log";
    }
    void TearDown() override {
        // Stopping the service and waiting for the driver to unload leaves drive C: unfiltered for
        // the next test.
        nvtest::KillChild(tray_);
        Nvadm({"sc", "stop", "NV_Service"});
        nvfilter::UnloadDriverAndWait();
    }

    // Norvane.exe of the program folder with one argument; its exit status.
    int Center(const std::string& argument) {
        // Output goes to log_ for the failure messages. The build's bin folder comes first on
        // PATH, so the center finds nvadm there.
        pid_t pid = nvtest::SpawnToFile({(program_ / "Norvane.exe").string(), argument}, log_.string(),
                                        {"NORVANE_LOG=on,stderr", "PATH=" + nvtest::BuildBinDir().string() + ":/usr/bin:/bin"});
        const int status = nvtest::WaitExit(pid, 120000);
        // A negative status kills the child, so it cannot outlive the test.
        if (status < 0) nvtest::KillChild(pid);
        return status;
    }
    static nvtest::ProcessResult Nvadm(std::vector<std::string> args) {
        args.insert(args.begin(), (nvtest::BuildBinDir() / "nvadm").string());
        return nvtest::RunProcess(args);
    }
    // True only when the output is exactly "RUNNING\n".
    static bool ServiceRuns() { return Nvadm({"sc", "query", "NV_Service"}).out == "RUNNING\n"; }
    static bool DriveCProtected() {
        const std::string volumes = Nvadm({"flt", "volumes"}).out;
        // Only the first listed volume counts, and it must begin with "C:" in either case and have
        // more after it: "c:\n" passes, "C:" alone does not.
        return volumes.size() > 2 && std::toupper(static_cast<unsigned char>(volumes[0])) == 'C' && volumes[1] == ':';
    }
    bool Mounted() const {
        // The temporary root still appears in this process's mount table while something is
        // mounted under it.
        return nvtest::ReadFileText("/proc/self/mountinfo").find(root_.path().string()) != std::string::npos;
    }
    std::string Log() const { return nvtest::ReadFileText(log_); }
    std::vector<nv::DesktopEntry> Entries() const {
        // Built from the same inputs the installer uses, so the files it wrote can be compared
        // text for text.
        return nv::MakeDesktopEntries({root_.path(), program_ / "Norvane.exe", program_ / "Norvane_Tray.exe",
                                       nvtest::BuildBinDir() / "nvadm"});
    }

    nvtest::TempRoot root_;
    std::string session_;
    fs::path program_, driver_, log_;
    // Pid of a tray the test spawned itself; 0 when none was.
    pid_t tray_ = 0;
};

TEST_F(InstallEndToEnd, InstallSetsUpTheWholeProduct) {
    // Set before the installation, so it must survive as an existing setting.
    nv::WriteString(nv::kValProtectionMode, "3");  // a setting already there is kept
    ASSERT_EQ(Center("install"), 0) << Log();

    // A running service with the filter on drive C:.
    EXPECT_TRUE(WaitFor(ServiceRuns)) << Log();
    EXPECT_TRUE(WaitFor(DriveCProtected)) << Nvadm({"flt", "volumes"}).out;
    {
        // Start 2 is the automatic start, and the image path is quoted because it holds a space.
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\NV_Service");
        ASSERT_TRUE(key);
        EXPECT_EQ(key->ReadString("DisplayName"), "Norvane Deletion Prevention Service");
        EXPECT_EQ(key->ReadString("Description"), nv::kServiceDescription);
        EXPECT_EQ(key->ReadDword("Start"), 2u);
        EXPECT_EQ(key->ReadString("ImagePath"), "\"C:\\Program Files\\Norvane\\Norvane_srv.exe\"");
    }
    // The settings of "CONFIG", the existing one kept; the user id made.
    EXPECT_EQ(nv::ReadString(nv::kValProtectionMode, ""), "3");
    EXPECT_EQ(nv::ReadString("DISTID", ""), "2");
    EXPECT_EQ(nv::ReadString("DIST_ID", ""), "$DISTID$");
    EXPECT_EQ(nv::ReadString("MoreInfoURL", ""), "https://search.norvane.com/search/dispatcher.aspx?tp=nv&qkw=%search");
    // The empty value from SetUp is still there: the "x" default would show if it were missing.
    EXPECT_EQ(nv::ReadString(nv::kValConfigUrl, "x"), "");
    EXPECT_FALSE(nv::ReadString(nv::kValUid, "").empty());
    auto run = win::RegistryKey::Open(win::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->ReadString("Norvane"), std::string(kProgramFolder) + "Norvane_Tray.exe");

    // The files with their rights; nobody cannot replace a program.
    for (const nv::RightsEntry& entry : nv::InstallationRights()) {
        // Folder entries lose their trailing backslash, so "Update\" checks the folder itself.
        std::string path = (entry.path == nv::kDriverRightsPath ? driver_ : program_ / entry.path).string();
        while (path.back() == '\\') path.pop_back();
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        // 07777 keeps the sticky bit, so Info and Update must come out as 01777.
        EXPECT_EQ(st.st_mode & 07777, entry.mode) << path;
        // The owner is checked only for root's entries; the user files belong to whichever desktop
        // user was found.
        if (entry.owner == nv::RightsOwner::Root) {
            EXPECT_EQ(st.st_uid, 0u) << path;
        }
    }
    EXPECT_EQ(nvtest::ReadFileText(program_ / "Norvane_srv.exe"),
              nvtest::ReadFileText(nvtest::BuildBinDir() / "Norvane_srv.exe"));
    EXPECT_EQ(nvtest::ReadFileText(program_ / "Norvane_Tray.exe"),
              nvtest::ReadFileText(nvtest::BuildBinDir() / "Norvane_Tray.exe"));
    // As nobody, the script tries to write over the service, then to move a new entry into the
    // folder, then to write over it again. Its status is the last copy's, which must fail, and the
    // service's bytes must be unchanged.
    auto replaced = nvtest::RunProcess({"/bin/sh", "-c", "cp /bin/true \"$1/Norvane_srv.exe\" || mv /dev/null \"$1/x\";"
                                        " cp /bin/true \"$1/Norvane_srv.exe\"", "sh", program_.string()}, nvtest::kNobody);
    EXPECT_NE(replaced.exitCode, 0);
    EXPECT_EQ(nvtest::ReadFileText(program_ / "Norvane_srv.exe"),
              nvtest::ReadFileText(nvtest::BuildBinDir() / "Norvane_srv.exe"));

    // The boot, login and elevation entries below the root's etc/.
    for (const nv::DesktopEntry& entry : Entries())
        EXPECT_EQ(nvtest::ReadFileText(entry.file), entry.text) << entry.file;
    // What the boot entry runs starts the automatic services again.
    ASSERT_EQ(Nvadm({"sc", "stop", "NV_Service"}).exitCode, 0);
    // The filter leaving C: shows the stopped service took the driver down, so the start that
    // follows is the boot entry's own doing.
    ASSERT_TRUE(WaitFor([] { return !DriveCProtected(); }));
    auto boot = Nvadm({"sc", "autostart"});
    EXPECT_EQ(boot.exitCode, 0) << boot.err;
    // The boot command prints the services it started, and only the product's service is
    // automatic.
    EXPECT_EQ(boot.out, "NV_Service\n");
    EXPECT_TRUE(WaitFor(ServiceRuns));
    EXPECT_TRUE(WaitFor(DriveCProtected));
}

TEST_F(InstallEndToEnd, InstallOverAnInstallationKeepsTheUsersSettings) {
    ASSERT_EQ(Center("install"), 0) << Log();
    ASSERT_TRUE(WaitFor(DriveCProtected)) << Log();
    nv::WriteString(nv::kValProtectionMode, "0");
    nv::WriteString(nv::kValShowStartupScreen, "0");
    // Stale definitions and a user's own list, so the second run shows which file is rewritten and
    // which is kept.
    nvtest::WriteFileText(program_ / "BIN_NVDATA.HCF", "old definitions");
    nvtest::WriteFileText(program_ / "USER_NVDATA.TXT", "c:\\docs\\mine.txt\r\n");
    ASSERT_EQ(Center("install"), 0) << Log();
    EXPECT_EQ(nv::ReadString(nv::kValProtectionMode, ""), "0");
    EXPECT_EQ(nv::ReadString(nv::kValShowStartupScreen, ""), "0");
    EXPECT_EQ(nvtest::ReadFileText(program_ / "USER_NVDATA.TXT"), "c:\\docs\\mine.txt\r\n");
    // The system definitions come back from the resource, while the user's list and settings stay
    // as the user left them.
    EXPECT_NE(nvtest::ReadFileText(program_ / "BIN_NVDATA.HCF"), "old definitions");
    EXPECT_TRUE(ServiceRuns());
    EXPECT_TRUE(DriveCProtected());
}

// What the service runs after it has put a new center in place, with a desktop user
// (nobody) in the console session.
TEST_F(InstallEndToEnd, UpdateRestartsTheServiceAndStartsTheTrayOfTheDesktopUser) {
    // Example: session 312345 gives console session 312347.
    const uint32_t console = static_cast<uint32_t>(std::stoul(session_)) + 2;
    const fs::path windows = *win::DrivePathToHost("C:\\Windows");
    // A sleep program copied as the shell and started for 120 s as nobody in the console session.
    fs::copy_file("/bin/sleep", windows / "explorer.exe");
    win::LaunchOptions desktop;
    desktop.uid = nvtest::kNobody;
    desktop.gid = nvtest::kNobody;
    desktop.sessionId = console;
    desktop.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen"};
    auto explorer = win::CreateProcess("C:\\Windows\\explorer.exe 120", desktop);
    win::SetConsoleSessionId(console);
    // With no pkexec or sudo uid in the environment, DesktopUser falls back to this recorded user
    // of the console session.
    ASSERT_TRUE(win::SetConsoleSessionUser(console, nvtest::kNobody));

    ASSERT_EQ(Center("install"), 0) << Log();
    ASSERT_TRUE(WaitFor(DriveCProtected)) << Log();
    // The desktop user's lists are that user's.
    struct stat st {};
    ASSERT_EQ(stat((program_ / "USER_PROCDATA.TXT").c_str(), &st), 0);
    // The user's learnt-processes file belongs to that desktop user.
    EXPECT_EQ(st.st_uid, nvtest::kNobody);
    // A tray counts only when its image name, its user and its session all match; 0 when none
    // does.
    auto trayOfNobody = [&] {
        for (const win::ProcessEntry& p : win::ProcessSnapshot())
            if (p.imageName == "Norvane_Tray.exe" && p.uid == nvtest::kNobody && p.sessionId == console) return p.pid;
        return pid_t{0};
    };
    // Started by "install" already; ended so that the update's start is seen.
    if (pid_t tray = trayOfNobody()) {
        // Killed so that any tray seen after the update must be the update's own.
        kill(tray, SIGKILL);
        ASSERT_TRUE(WaitFor([&] { return trayOfNobody() == 0; }));
    }

    nv::WriteString(nv::kValProtectionMode, "1");
    nvtest::WriteFileText(program_ / "BIN_NVDATA.HCF", "old definitions");
    ASSERT_EQ(Center("/update"), 0) << Log();
    EXPECT_NE(nvtest::ReadFileText(program_ / "BIN_NVDATA.HCF"), "old definitions");
    EXPECT_EQ(nv::ReadString(nv::kValProtectionMode, ""), "1");
    EXPECT_TRUE(WaitFor(ServiceRuns)) << Log();
    EXPECT_TRUE(WaitFor(DriveCProtected)) << Log();
    // The stop requests are cleared again: the new service stays.
    EXPECT_EQ(Nvadm({"event", "wait", "Global\\evNorvaneStopService", "0"}).exitCode, 1);
    EXPECT_TRUE(ServiceRuns());
    // The tray runs as the desktop user in that user's session.
    pid_t tray = 0;
    EXPECT_TRUE(WaitFor([&] { return (tray = trayOfNobody()) != 0; })) << Log();
    if (tray != 0) kill(tray, SIGKILL);
    kill(explorer.pid(), SIGKILL);
    explorer.Wait(10000);
}

TEST_F(InstallEndToEnd, UninstallEndsTheTrayAndLeavesNothingOfOurs) {
    ASSERT_EQ(Center("install"), 0) << Log();
    ASSERT_TRUE(WaitFor(DriveCProtected)) << Log();
    // The tray of a desktop session other than the uninstaller's.
    const std::string desktop = std::to_string(std::stoul(session_) + 1);
    tray_ = nvtest::SpawnToFile({(program_ / "Norvane_Tray.exe").string(), "/DEBUG"},
                                (root_.path() / "tray.log").string(),
                                {"QT_QPA_PLATFORM=offscreen", "NORVANE_SESSION=" + desktop});
    ::setenv("NORVANE_SESSION", desktop.c_str(), 1);
    const bool trayUp = WaitFor([] { return win::FindWindow(nv::kTrayWindowClass) != nullptr; });
    ::setenv("NORVANE_SESSION", session_.c_str(), 1);
    ASSERT_TRUE(trayUp) << nvtest::ReadFileText(root_.path() / "tray.log");

    ASSERT_EQ(Center("uninstall"), 0) << Log();
    // The tray ended by itself (the stop event), not killed.
    EXPECT_EQ(nvtest::WaitExit(tray_, 1000), 0) << nvtest::ReadFileText(root_.path() / "tray.log");
    EXPECT_NE(Nvadm({"sc", "query", "NV_Service"}).exitCode, 0) << "the service is still there";
    EXPECT_TRUE(WaitFor([] { return Nvadm({"flt", "volumes"}).out.empty(); }));
    // The unmount of the root can lag behind the center's exit, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return !Mounted(); }));
    for (const char* key : {"Software\\Norvane", "SYSTEM\\CurrentControlSet\\Services\\NV_Service",
                            "SYSTEM\\CurrentControlSet\\Services\\nv_prot"})
        EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, key)) << key;
    auto run = win::RegistryKey::Open(win::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_FALSE(run && run->Read("Norvane")) << "the Run value is still there";
    std::string left;
    std::error_code ec;
    // The listing is only for the failure message; the error code keeps the iterator from throwing
    // once the folder is gone.
    for (const auto& entry : fs::recursive_directory_iterator(program_, ec)) left += entry.path().string() + "\n";
    EXPECT_FALSE(fs::exists(program_)) << "the program folder is still there with\n" << left << Log();
    EXPECT_FALSE(fs::exists(driver_));
    for (const nv::DesktopEntry& entry : Entries()) EXPECT_FALSE(fs::exists(entry.file)) << entry.file;
}

TEST_F(InstallEndToEnd, StartsrvWithoutTheServiceDoesNothing) {
    // In a fresh root holding only the center, startsrv still exits 0 but registers, extracts and
    // starts nothing.
    ASSERT_EQ(Center("startsrv"), 0) << Log();
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\NV_Service"));
    EXPECT_NE(Nvadm({"sc", "query", "NV_Service"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(program_ / "Norvane_srv.exe"));
    EXPECT_TRUE(Nvadm({"flt", "volumes"}).out.empty());
}

}  // namespace
