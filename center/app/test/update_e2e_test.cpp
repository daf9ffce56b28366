// Updates end to end in a fresh machine root: Norvane_srv with its filter on drive C:, the
// test tray logged in and answering "protect", a window of the tray's class that records
// "wmNorvaneTray", the reference version service offering signed packages, and the real
// "Norvane.exe autoupdate".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "addon/engine/online/test/refservice_process.h"
#include "center/update/update_check.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/winmsg/winmsg.h"
#include "service/filter/test/driver_support.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {

namespace fs = std::filesystem;
using nvfilter::ReadText;
using nvfilter::WriteText;
using nvtest::WaitFor;

// Drive path of the installation folder; SetUp maps it to a host folder with DrivePathToHost, puts
// both programs and the installed definitions there, and the version checks read it back with
// CurrentDefinitionVersion and CurrentApplicationVersion.
constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";
constexpr const char* kSystemFile = "C:\\Windows\\System32\\nvupdate.dll";

// A window of the tray's class: what the silent update tells the tray.
class TrayStandIn {
public:
    // message_ is set in the initializer list and is declared first, so it already holds the
    // registered id when the window procedure below can first run.
    TrayStandIn() : message_(win::RegisterWindowMessage(nv::kMsgTray)) {
        // The window procedure runs on thread_'s own thread. For the tray message it records
        // wParam and returns 1, and for any other message it returns 0, so seen_ holds only what
        // the silent update sent, in order of arrival.
        window_ = thread_.CreateWindow(nv::kTrayWindowClass, [this](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM) {
            if (msg != message_) return win::LRESULT{0};
            std::lock_guard guard(lock_);
            seen_.push_back(static_cast<int>(w));
            return win::LRESULT{1};
        });
    }
    // False when CreateWindow gave no window, in which case nothing can ever be recorded.
    bool Valid() const { return window_ != nullptr; }
    // Returns a copy taken under lock_, so the test thread can compare it while the window thread
    // may still be appending.
    std::vector<int> Seen() const {
        std::lock_guard guard(lock_);
        return seen_;
    }

private:
    win::UINT message_;
    win::MessageThread thread_;
    win::HWND window_ = nullptr;
    mutable std::mutex lock_;  // guards seen_
    std::vector<int> seen_;
};

class UpdateEndToEnd : public ::testing::Test {
protected:
    // A fatal ASSERT here ends SetUp, and gtest then skips the test body, so no test runs without
    // a connected filter.
    void SetUp() override {
        // A non-empty string names what the machine lacks, and it is printed as the failure
        // message.
        const std::string missing = nvfilter::MissingPrerequisite();
        ASSERT_TRUE(missing.empty()) << missing;
        win::InitMachineRoot();
        program_ = *win::DrivePathToHost(kProgramFolder);
        packages_ = root_.path() / "packages";
        // The work folder holds the definition list and the definition files built for the offer,
        // apart from the installed copy in program_.
        for (const fs::path& folder : {program_, packages_, root_.path() / "work"}) fs::create_directories(folder);
        // Mode 0755 on the folder and on each program lets the unprivileged user in the user test
        // enter the folder and run Norvane.exe.
        fs::permissions(program_, fs::perms(0755));
        for (const char* program : {"Norvane_srv.exe", "Norvane.exe"}) {
            fs::copy_file(nvtest::BuildBinDir() / program, program_ / program);
            fs::permissions(program_ / program, fs::perms(0755));
        }
        WriteText(*win::DrivePathToHost(kSystemFile), "system file\n");
        // Installed: definitions without the file; offered: definitions with it.
        MakeDefinitions("%SYSDIR%\\drivers\\etc\\hosts\n", "1.0.0.005", program_ / "BIN_NVDATA.HCF");
        nv::WriteInt(nv::kValProtectionMode, 3);
        serviceLog_ = root_.path() / "service.log";
        // NORVANE_LOG=on,stderr sends the service's log into serviceLog_, which LogHas searches
        // and every failure message prints.
        service_ = nvtest::SpawnToFile({(program_ / "Norvane_srv.exe").string(), "/N"}, serviceLog_.string(),
                                       {"NORVANE_LOG=on,stderr"});
        ASSERT_GT(service_, 0);
        // nvadm waits up to 30000 ms for the service's ready event; a non-zero exit code means the
        // event was never set.
        ASSERT_EQ(Nvadm({"event", "wait", "Global\\hcSrvReady", "30000"}).exitCode, 0) << ReadText(serviceLog_);
        // Until the filter port is connected the Denied checks would say nothing about protection,
        // so the tests wait for this log line.
        ASSERT_TRUE(WaitFor([&] { return LogHas("InitProtection: the filter port is connected"); })) << ReadText(serviceLog_);
    }
    // Stops the tray first, then asks the service to stop through its event and kills it only if
    // it has not exited within 20000 ms; the driver is unloaded last so the next test can load it
    // again.
    void TearDown() override {
        nvtest::KillChild(tray_);
        // service_ stays 0 when SetUp failed before the spawn, and then there is no service to
        // stop.
        if (service_ > 0) {
            Nvadm({"event", "set", "Global\\evNorvaneStopService"});
            if (nvtest::WaitExit(service_, 20000) < 0) nvtest::KillChild(service_);
        }
        nvfilter::UnloadDriverAndWait();
    }

    // Writes the list to work/list.txt and has nvdefgen build a definition file of that version at
    // out; a non-zero exit code fails the test and shows nvdefgen's stderr.
    void MakeDefinitions(const std::string& list, const std::string& version, const fs::path& out) {
        WriteText(root_.path() / "work" / "list.txt", list);
        auto built = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvdefgen").string(), "build",
                                         (root_.path() / "work" / "list.txt").string(), version, out.string()});
        ASSERT_EQ(built.exitCode, 0) << built.err;
    }
    // A signed cabinet in the service's folder holding file under its own name.
    void Offer(const std::string& package, const fs::path& file) {
        // Packing and signing both happen inside packages_, the folder the version service is
        // given with --packages, so the signed cabinet is what it offers.
        ASSERT_EQ(Run("nvpack", {"make", (packages_ / package).string(), file.string()}).exitCode, 0);
        ASSERT_EQ(Run("nvpack", {"sign", (packages_ / package).string()}).exitCode, 0);
    }
    void StartVersionService() {
        service_ref_ = std::make_unique<mrgtest::RefService>(
            "version", std::vector<std::string>{"--packages", packages_.string()}, root_.path() / "journal");
        // Port 0 means the reference service did not come up.
        ASSERT_NE(service_ref_->Port(), 0);
        // The configuration URL goes into the settings, which is where the autoupdate run looks
        // for its version service.
        nv::WriteString(nv::kValConfigUrl, service_ref_->Url("/hc.asmx/GetVersionENC?i=%cfg_i%&u=%cfg_u%&p=%cfg_p%"));
    }
    void StartTray() {
        // The tray writes its state to this record; "status=ok" in it is taken as the tray being
        // logged in to the service.
        const fs::path record = root_.path() / "tray.txt";
        tray_ = nvtest::SpawnToFile({(nvtest::BuildBinDir() / "nv_testtray").string(), "--answer", "protect",
                                     "--record", record.string()},
                                    (root_.path() / "tray.out").string());
        ASSERT_GT(tray_, 0);
        ASSERT_TRUE(WaitFor([&] { return ReadText(record).find("status=ok") != std::string::npos; }))
            << ReadText(record) << ReadText(serviceLog_);
    }
    // Runs the installed Norvane.exe as the test's own user and returns once it exits.
    nvtest::ProcessResult AutoUpdate() {
        return nvtest::RunProcess({(program_ / "Norvane.exe").string(), "autoupdate"});
    }
    // args is taken by value so the tool's path can be put in front of it.
    static nvtest::ProcessResult Run(const std::string& tool, std::vector<std::string> args) {
        args.insert(args.begin(), (nvtest::BuildBinDir() / tool).string());
        return nvtest::RunProcess(args);
    }
    static nvtest::ProcessResult Nvadm(std::vector<std::string> args) { return Run("nvadm", std::move(args)); }
    bool LogHas(const std::string& text) const { return ReadText(serviceLog_).find(text) != std::string::npos; }
    // Wraps the host path in single quotes so the shell reads it as one word.
    std::string Host(const std::string& drivePath) const { return "'" + win::DrivePathToHost(drivePath)->string() + "'"; }

    nvtest::TempRoot root_;
    fs::path program_;
    fs::path packages_;
    fs::path serviceLog_;
    // 0 means not spawned; TearDown stops the service only when this is positive.
    pid_t service_ = 0;
    pid_t tray_ = 0;
    std::unique_ptr<mrgtest::RefService> service_ref_;
};

TEST_F(UpdateEndToEnd, AutoupdateInstallsNewDefinitionsThatTheRunningServiceUsesAtOnce) {
    StartTray();
    TrayStandIn tray;
    ASSERT_TRUE(tray.Valid());
    // Before: the file is in no list, so writing it passes.
    auto before = nvfilter::Shell("echo before >> " + Host(kSystemFile));
    EXPECT_FALSE(nvfilter::Denied(before)) << before.err;

    MakeDefinitions(std::string(kSystemFile) + "\n%SYSDIR%\\drivers\\etc\\hosts\n", "1.0.0.006",
                    root_.path() / "work" / "BIN_NVDATA.HCF");
    Offer("BIN_NVDATA-1.0.0.006.cab", root_.path() / "work" / "BIN_NVDATA.HCF");
    StartVersionService();
    auto update = AutoUpdate();
    ASSERT_EQ(update.exitCode, 0) << update.err;

    EXPECT_EQ(nv::CurrentDefinitionVersion(kProgramFolder), "1.0.0.006");
    EXPECT_GT(nv::ReadDateTime(nv::kValLastUpdate, 0), 0);
    // Waits for exactly two tray messages before comparing them, because the tray window receives
    // them on its own thread after AutoUpdate has returned.
    EXPECT_TRUE(WaitFor([&] { return tray.Seen().size() == 2; }));
    EXPECT_EQ(tray.Seen(), (std::vector<int>{10, 11}));
    // The same service, without a restart, reloads the list and now protects the file.
    EXPECT_TRUE(WaitFor([&] { return LogHas("ReloadSysDBList: version 1.0.0.006"); })) << ReadText(serviceLog_);
    // With a timeout of 0, WaitExit returns -1 while the process still runs, which shows the same
    // service picked up the list without a restart.
    EXPECT_EQ(nvtest::WaitExit(service_, 0), -1) << "the service ended";
    auto after = nvfilter::Shell("echo after >> " + Host(kSystemFile));
    EXPECT_TRUE(nvfilter::Denied(after)) << after.err;
    // Only "before" was appended; the denied "after" write left the file as it was.
    EXPECT_EQ(ReadText(*win::DrivePathToHost(kSystemFile)), "system file\nbefore\n");
    // The package was downloaded into "Update\" and must be gone once it is installed.
    EXPECT_FALSE(fs::exists(program_ / "Update" / "BIN_NVDATA-1.0.0.006.cab"));

    // Nothing newer now: the tray hears nothing more.
    auto again = AutoUpdate();
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // The list is still {10, 11}, so the second run sent nothing to the tray.
    EXPECT_EQ(tray.Seen(), (std::vector<int>{10, 11}));
}

TEST_F(UpdateEndToEnd, AutoupdateHandsANewApplicationToTheServiceWhichRunsItWithUpdate) {
    const fs::path center = root_.path() / "work" / "Norvane.exe";
    fs::copy_file(nvtest::BuildBinDir() / "nv_center_update_probe", center);
    Offer("APP-1.0.0.84.cab", center);
    StartVersionService();
    auto update = AutoUpdate();
    ASSERT_EQ(update.exitCode, 0) << update.err;
    // The service verified the package, put its program in place and started it.
    const fs::path marker = root_.path() / "update_probe.txt";
    // The probe writes its arguments to update_probe.txt in the machine root, one line per start,
    // so "/update\n" means exactly one start with the single argument "/update".
    ASSERT_TRUE(WaitFor([&] { return ReadText(marker) == "/update\n"; })) << ReadText(serviceLog_);
    EXPECT_EQ(nv::CurrentApplicationVersion(kProgramFolder), "1.0.0.84");
    EXPECT_FALSE(fs::exists(program_ / "Update" / "APP-1.0.0.84.cab"));
    // Both the cabinet and its signature file must be removed after the install.
    EXPECT_FALSE(fs::exists(program_ / "Update" / "APP-1.0.0.84.cab.sig"));
    EXPECT_EQ(nvtest::WaitExit(service_, 0), -1) << "the service ended";
}

}  // namespace

namespace {

// A desktop user's silent update may not write the root's program folder: it leaves the
// signed package in "Update\" and asks the service, which checks it again and installs it.
TEST_F(UpdateEndToEnd, AUsersAutoupdateHasTheServiceInstallTheDefinitions) {
    // The test must run as root so it can start autoupdate as the nobody user.
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    fs::create_directories(program_ / "Update");
    // Mode 01777 lets any user write into "Update\" but remove only their own files.
    fs::permissions(program_ / "Update", fs::perms(01777));  // as the installation leaves it
    StartTray();
    MakeDefinitions(std::string(kSystemFile) + "\n", "1.0.0.006", root_.path() / "work" / "BIN_NVDATA.HCF");
    Offer("BIN_NVDATA-1.0.0.006.cab", root_.path() / "work" / "BIN_NVDATA.HCF");
    StartVersionService();
    nv::WriteString(nv::kValInstalled, "1");  // users read the settings; root writes them

    // Runs as nobody, who can write "Update\" but not the program folder, so only the service can
    // install the definitions.
    auto update = nvtest::RunProcess({(program_ / "Norvane.exe").string(), "autoupdate"}, nvtest::kNobody);
    ASSERT_EQ(update.exitCode, 0) << update.err << ReadText(serviceLog_);
    EXPECT_EQ(nv::CurrentDefinitionVersion(kProgramFolder), "1.0.0.006");
    EXPECT_TRUE(LogHas("MHCServiceC.InstallDefinitions 1.0.0.006")) << ReadText(serviceLog_);
    struct stat installed {};
    ASSERT_EQ(::stat((program_ / "BIN_NVDATA.HCF").c_str(), &installed), 0);
    // Owner uid 0 shows that the service, running as root, wrote the file and not the user's
    // process.
    EXPECT_EQ(installed.st_uid, 0u);
    EXPECT_FALSE(fs::exists(program_ / "Update" / "BIN_NVDATA-1.0.0.006.cab"));
    EXPECT_TRUE(WaitFor([&] { return LogHas("ReloadSysDBList: version 1.0.0.006"); })) << ReadText(serviceLog_);
    auto after = nvfilter::Shell("echo after >> " + Host(kSystemFile));
    EXPECT_TRUE(nvfilter::Denied(after)) << after.err;
}

}  // namespace
