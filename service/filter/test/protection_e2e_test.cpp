// The protection path end to end: Norvane_srv as a real process in a fresh machine root
// (it writes, installs and loads nv_prot.sys, so drive C: is filtered through FUSE), the
// test tray nv_testtray logged in and answering, and programs run by the shell whose
// operations on protected files are asked about.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/defs/def_file.h"
#include "common/defs/def_key.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/fltmgr/user/fltuser.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "service/filter/test/driver_support.h"
#include "testing/wait_for.h"
#include "testing/process_runner.h"


namespace {

using nvtest::WaitFor;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nvfilter::ReadText;
using nvfilter::WriteText;

constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";
constexpr const char* kSystemFile = "C:\\Windows\\System32\\nvtest.dll";
constexpr const char* kHosts = "C:\\Windows\\System32\\drivers\\etc\\hosts";
constexpr uid_t kNobody = 65534;

using nvtest::WaitExit;

pid_t Spawn(const std::vector<std::string>& args, const fs::path& output, std::vector<std::string> env = {}) {
    return nvtest::SpawnToFile(args, output.string(), std::move(env));
}

void Kill(pid_t& pid) { nvtest::KillChild(pid); }

constexpr int kHeldExit = -2;
std::string Explain(const nvtest::ProcessResult& result) {
    if (result.exitCode == kHeldExit) {
        return "held for 30 s without an answer: the service stopped answering (it waits on the very file "
               "the operation holds); the service was killed to release it";
    }
    return "exit " + std::to_string(result.exitCode) + ": " + result.err;
}

class ProtectionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = nvfilter::MissingPrerequisite();
        ASSERT_TRUE(missing.empty()) << missing;
        win::InitMachineRoot();
        c_ = *win::DrivePathToHost("C:\\");
        program_ = *win::DrivePathToHost(kProgramFolder);
        fs::create_directories(program_);
        fs::permissions(program_, fs::perms(0755));
        fs::copy_file(nvtest::BuildBinDir() / "Norvane_srv.exe", program_ / "Norvane_srv.exe");
        fs::permissions(program_ / "Norvane_srv.exe", fs::perms(0755));
        // Two system files in the definitions, made by the producer with their folders, one
        // custom file and one custom folder.
        WriteText(*win::DrivePathToHost(kSystemFile), "system file\n");
        fs::create_directories(win::DrivePathToHost(kHosts)->parent_path());
        WriteText(*win::DrivePathToHost(kHosts), "127.0.0.1 localhost\n");
        WriteText(root_.path() / "definitions.txt", std::string(kSystemFile) + "\n%SYSDIR%\\drivers\\etc\\hosts\n");
        auto built = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvdefgen").string(), "build",
                                         (root_.path() / "definitions.txt").string(), "1.0.0.1",
                                         (program_ / "BIN_NVDATA.HCF").string()});
        ASSERT_EQ(built.exitCode, 0) << built.err;
        fs::create_directories(c_ / "docs");
        fs::create_directories(c_ / "work" / "keep");
        WriteText(c_ / "docs" / "mine.txt", "custom file\n");
        WriteText(program_ / "USER_NVDATA.TXT", "c:\\docs\\mine.txt\r\nc:\\work\\keep\\\r\n");
        fs::create_directories(c_ / "other");
        SetMode(3);
        serviceLog_ = root_.path() / "service.log";
        trayRecord_ = root_.path() / "tray.txt";
        StartService();
    }
    void TearDown() override {
        Kill(tray_);
        for (pid_t& tray : otherTrays_) Kill(tray);
        if (service_ > 0) {
            Nvadm({"event", "set", "Global\\evNorvaneStopService"});
            if (WaitExit(service_, 20000) < 0) Kill(service_);
        }
        nvfilter::UnloadDriverAndWait();
    }

    // A shell command as its own process. One that the protection holds is given 30 s: a
    // question that is never answered must fail the test, not hang it, so the service is
    // then killed (its port closes and the driver lets the operation pass).
    nvtest::ProcessResult RunBounded(const std::string& command) {
        const fs::path out = root_.path() / "command.out";
        fs::remove(out);
        pid_t pid = Spawn({"/bin/sh", "-c", command}, out);
        nvtest::ProcessResult result;
        result.exitCode = WaitExit(pid, 30000);
        if (result.exitCode == -1) {
            // A service thread stuck in the drive cannot end, so the filter host goes first:
            // its end aborts every request of the drive.
            KillFilterHost();
            Kill(service_);
            WaitExit(pid, 20000);
            Kill(pid);
            result.exitCode = kHeldExit;
        }
        result.err = ReadText(out);
        result.out = result.err;  // one file holds both
        return result;
    }
    // The filter-manager host of this machine root, as a crash would end it: its mount
    // watchdog (a process of the same name) lives on.
    void KillFilterHost() const {
        pid_t host = std::atoi(ReadText(win::flt::FltmgrDir() / "host.lock").c_str());
        if (host > 1) kill(host, SIGKILL);
    }
    static nvtest::ProcessResult Nvadm(std::vector<std::string> args) {
        args.insert(args.begin(), (nvtest::BuildBinDir() / "nvadm").string());
        return nvtest::RunProcess(args);
    }
    static void SetMode(int mode) { nv::WriteInt(nv::kValProtectionMode, mode); }
    bool ServiceLogHas(const std::string& text) const { return ReadText(serviceLog_).find(text) != std::string::npos; }

    void StartService() {
        service_ = Spawn({(program_ / "Norvane_srv.exe").string(), "/N"}, serviceLog_, {"NORVANE_LOG=on,stderr"});
        ASSERT_GT(service_, 0);
        ASSERT_EQ(Nvadm({"event", "wait", "Global\\hcSrvReady", "30000"}).exitCode, 0) << ReadText(serviceLog_);
        ASSERT_TRUE(WaitFor([&] { return ServiceLogHas("InitProtection: the filter port is connected"); }))
            << ReadText(serviceLog_);
    }
    // A tray of the user (root when none) answering every question with `answer`; returns once it
    // is logged in and the service has loaded the lists.
    void StartTray(const std::string& answer, std::optional<uid_t> uid = std::nullopt) {
        tray_ = StartTrayOf(uid, answer, trayRecord_);
    }
    // A tray of the user (root when none), recording into `record`; its pid.
    pid_t StartTrayOf(std::optional<uid_t> uid, const std::string& answer, const fs::path& record) {
        fs::remove(record);
        std::vector<std::string> args = {(nvtest::BuildBinDir() / "nv_testtray").string(), "--answer", answer,
                                         "--record", record.string()};
        if (uid) args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid),
                                            "--regid=" + std::to_string(*uid), "--clear-groups"});
        pid_t tray = Spawn(args, record.parent_path() / (record.stem().string() + ".out"));
        EXPECT_GT(tray, 0);
        EXPECT_TRUE(WaitFor([&] { return ReadText(record).find("status=ok") != std::string::npos; }))
            << ReadText(record) << ReadText(serviceLog_);
        return tray;
    }
    // A folder that the user `uid` may write in (for its tray's record).
    fs::path UserFolder(uid_t uid) const {
        const fs::path folder = root_.path() / ("user-" + std::to_string(uid));
        fs::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
        return folder;
    }
    static int QuestionsIn(const fs::path& record) {
        std::string text = ReadText(record);
        int n = 0;
        for (size_t at = 0; (at = text.find("recv type=question#", at)) != std::string::npos; ++at) ++n;
        return n;
    }
    static std::string AsUser(uid_t uid, const std::string& command) {
        return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
               " --clear-groups sh -c \"" + command + "\"";
    }
    int Questions() const { return QuestionsIn(trayRecord_); }
    std::string Host(const std::string& drivePath) const { return "'" + win::DrivePathToHost(drivePath)->string() + "'"; }
    void ResetFiles() const {
        WriteText(*win::DrivePathToHost(kSystemFile), "system file\n");
        WriteText(c_ / "docs" / "mine.txt", "custom file\n");
        fs::create_directories(c_ / "work" / "keep");
    }

    // The risky operations on a file, as shell commands with %F for the file.
    struct Operation {
        const char* command;
        int action;
    };
    static std::vector<Operation> Operations() {
        return {
            {"echo x > %F", 4},
            {"echo x >> %F", 4},
            {"truncate -s 0 %F", 4},
            {"rm -f %F", 1},
            {"mv %F %F.renamed", 2},
            {"mv %F %O/moved", 2},
            {"ln %F %O/hardlink", 16},
        };
    }
    std::string Command(const char* pattern, const std::string& file) const {
        std::string command = pattern;
        for (size_t at; (at = command.find("%F")) != std::string::npos;) command.replace(at, 2, file);
        for (size_t at; (at = command.find("%O")) != std::string::npos;) command.replace(at, 2, Host("C:\\other"));
        return command;
    }

    nvtest::TempRoot root_;
    fs::path c_;
    fs::path program_;
    fs::path serviceLog_;
    fs::path trayRecord_;
    pid_t service_ = 0;
    pid_t tray_ = 0;
    std::vector<pid_t> otherTrays_;
};

TEST_F(ProtectionEndToEnd, ProtectDeniesEachRiskyOperationOnSystemAndCustomFiles) {
    StartTray("protect");
    const struct {
        const char* path;
        const char* custom;
    } targets[] = {{kSystemFile, "0"}, {"C:\\docs\\mine.txt", "1"}};
    for (const auto& target : targets) {
        for (const Operation& op : Operations()) {
            const int before = Questions();
            auto result = RunBounded(Command(op.command, Host(target.path)));
            ASSERT_NE(result.exitCode, kHeldExit) << op.command << " on " << target.path << ": " << Explain(result);
            EXPECT_TRUE(nvfilter::Denied(result)) << op.command << " on " << target.path << ": " << Explain(result);
            // One question per operation: a delete is not asked again at its disposition, an open
            // that truncates is one open.
            EXPECT_EQ(Questions(), before + 1) << op.command << " on " << target.path;
            const std::string record = ReadText(trayRecord_);
            const std::string fields = "ACTION=" + std::to_string(op.action) + "#13#10FILE_CUSTOM=" + target.custom +
                                       "#13#10FOLDER=0";
            EXPECT_NE(record.rfind(fields), std::string::npos) << op.command << " on " << target.path << "\n" << record;
        }
    }
    EXPECT_EQ(ReadText(*win::DrivePathToHost(kSystemFile)), "system file\n");
    EXPECT_EQ(ReadText(c_ / "docs" / "mine.txt"), "custom file\n");

    // The custom folder: removing it is asked about and denied.
    auto rmdir = RunBounded("rmdir " + Host("C:\\work\\keep"));
    EXPECT_TRUE(nvfilter::Denied(rmdir)) << rmdir.err;
    EXPECT_TRUE(fs::is_directory(c_ / "work" / "keep"));
    EXPECT_NE(ReadText(trayRecord_).rfind("ACTION=1#13#10FILE_CUSTOM=1#13#10FOLDER=1"), std::string::npos)
        << ReadText(trayRecord_);
    // The question names the file and the requesting program.
    const std::string record = ReadText(trayRecord_);
    EXPECT_NE(record.find("nvtest.dll"), std::string::npos);
    // ... with the folder's name as it is on disk.
    EXPECT_NE(record.find("FILE_PATH=C:\\Windows\\system32\\"), std::string::npos);
}

TEST_F(ProtectionEndToEnd, IgnoreLetsEachOperationPass) {
    StartTray("ignore");
    for (const char* path : {kSystemFile, "C:\\docs\\mine.txt"}) {
        for (const Operation& op : Operations()) {
            ResetFiles();
            fs::remove_all(c_ / "other");
            fs::create_directories(c_ / "other");
            auto result = RunBounded(Command(op.command, Host(path)));
            ASSERT_EQ(result.exitCode, 0) << op.command << " on " << path << ": " << Explain(result);
        }
    }
    auto rmdir = RunBounded("rmdir " + Host("C:\\work\\keep"));
    EXPECT_EQ(rmdir.exitCode, 0) << rmdir.err;
    EXPECT_GE(Questions(), 15);
}

TEST_F(ProtectionEndToEnd, ReadsModeZeroAndMissingTraysAreNeverAsked) {
    // No tray logged in: everything passes.
    EXPECT_EQ(RunBounded("echo a >> " + Host(kSystemFile)).exitCode, 0);

    StartTray("protect");
    // Reading is never asked about; a log file named App.Log passes.
    auto read = RunBounded("cat " + Host(kSystemFile));
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.out, "system file\na\n");
    WriteText(c_ / "docs" / "App.Log", "");
    EXPECT_EQ(RunBounded("echo line >> " + Host("C:\\docs\\App.Log")).exitCode, 0);
    EXPECT_EQ(Questions(), 0);
    // The protection on: denied.
    EXPECT_TRUE(nvfilter::Denied(RunBounded("truncate -s 0 " + Host(kSystemFile))));
    const int asked = Questions();
    EXPECT_GE(asked, 1);

    // Mode 0: passes without a question.
    SetMode(0);
    ASSERT_EQ(Nvadm({"event", "set", "Global\\evNorvaneRefreshConfigService"}).exitCode, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // one pass of the service's loop
    EXPECT_EQ(RunBounded("echo b >> " + Host(kSystemFile)).exitCode, 0);
    EXPECT_EQ(Questions(), asked);
}

TEST_F(ProtectionEndToEnd, KillingTheTrayWithItsQuestionOpenLetsTheOperationPass) {
    StartTray("never");
    pid_t rm = Spawn({"/bin/sh", "-c", "echo held >> " + Host(kSystemFile)}, root_.path() / "rm.out");
    ASSERT_TRUE(WaitFor([&] { return Questions() == 1; })) << ReadText(trayRecord_);
    EXPECT_EQ(WaitExit(rm, 300), -1);  // held while the question is open
    Kill(tray_);
    EXPECT_EQ(WaitExit(rm, 20000), 0) << ReadText(root_.path() / "rm.out");
    EXPECT_EQ(ReadText(*win::DrivePathToHost(kSystemFile)), "system file\nheld\n");
}

TEST_F(ProtectionEndToEnd, WithoutTheServiceEverythingPassesAndItProtectsAgainWhenBack) {
    StartTray("protect");
    EXPECT_TRUE(nvfilter::Denied(RunBounded("echo x >> " + Host(kSystemFile))));
    // Killed: the driver stays loaded with no client on its port and lets everything pass.
    Kill(service_);
    std::vector<win::AttachedVolume> volumes;
    ASSERT_EQ(win::FilterListVolumes(volumes), win::S_OK);
    EXPECT_FALSE(volumes.empty());
    EXPECT_EQ(RunBounded("echo x >> " + Host(kSystemFile)).exitCode, 0);
    Kill(tray_);

    // Back: the driver runs already; the service connects to it again.
    StartService();
    EXPECT_TRUE(ServiceLogHas("LoadProtectorDriver: The minifilter is already running."));
    StartTray("protect");
    EXPECT_TRUE(nvfilter::Denied(RunBounded("echo y > " + Host(kSystemFile))));

    // Stopped: the driver is unloaded and everything passes.
    ASSERT_EQ(Nvadm({"event", "set", "Global\\evNorvaneStopService"}).exitCode, 0);
    EXPECT_EQ(WaitExit(service_, 20000), 0) << ReadText(serviceLog_);
    EXPECT_EQ(RunBounded("rm " + Host(kSystemFile)).exitCode, 0);
}

TEST_F(ProtectionEndToEnd, OnlyUsersWithALoggedInTrayAreAsked) {
    // Root's tray is logged in; nobody (uid 65534) has none, so nobody's writes pass unasked.
    StartTray("protect");
    const fs::path file = *win::DrivePathToHost(kSystemFile);
    fs::permissions(file, fs::perms(0666));
    auto asNobody = RunBounded("setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'echo nobody >> " +
                               file.string() + "'");
    EXPECT_EQ(asNobody.exitCode, 0) << Explain(asNobody);
    EXPECT_EQ(Questions(), 0);
    EXPECT_TRUE(nvfilter::Denied(RunBounded("echo root >> " + Host(kSystemFile))));
    EXPECT_EQ(Questions(), 1);
    const std::string record = ReadText(trayRecord_);
    EXPECT_NE(record.find("sid=S-1-5-18"), std::string::npos) << record;
    EXPECT_EQ(ReadText(file), "system file\nnobody\n");
}

// A user's copy of rm named as the product's log viewer, in a folder users may write, is no
// trusted process: its delete of a protected file is asked and denied.
TEST_F(ProtectionEndToEnd, AProgramNamedAsTheLogViewerIsNoTrustedProcess) {
    const fs::path shared = c_ / "Users" / "Public";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
    fs::permissions(c_ / "docs", fs::perms(0777));  // the file system itself would let nobody
    trayRecord_ = shared / "tray.txt";
    StartTray("protect", nvtest::kNobody);
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string viewer = (shared / "kw2.exe").string();
    auto copied = RunBounded(asNobody + "cp /bin/rm " + viewer);
    ASSERT_EQ(copied.exitCode, 0) << Explain(copied);
    auto removed = RunBounded(asNobody + viewer + " -f " + Host("C:\\docs\\mine.txt"));
    EXPECT_TRUE(nvfilter::Denied(removed)) << Explain(removed);
    EXPECT_EQ(Questions(), 1);
    EXPECT_EQ(ReadText(c_ / "docs" / "mine.txt"), "custom file\n");
}

TEST_F(ProtectionEndToEnd, QuestionsAreAskedOneAtATimeWhileOtherFilesGoOn) {
    // Each answer comes 3 s after its question; the tray keeps reading meanwhile, so a second
    // question sent before the first is answered would show up in between.
    fs::remove(trayRecord_);
    tray_ = Spawn({(nvtest::BuildBinDir() / "nv_testtray").string(), "--answer", "ignore", "--delay", "3000",
                   "--record", trayRecord_.string()},
                  root_.path() / "tray.out");
    ASSERT_GT(tray_, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadText(trayRecord_).find("status=ok") != std::string::npos; }));

    pid_t first = Spawn({"/bin/sh", "-c", "echo one >> " + Host(kSystemFile)}, root_.path() / "first.out");
    ASSERT_TRUE(WaitFor([&] { return Questions() == 1; })) << ReadText(trayRecord_);
    // Unprotected files are not held up behind the open question: the other worker serves
    // them. (A second open question would take that worker too.)
    const auto start = Clock::now();
    auto free = RunBounded("echo free > " + Host("C:\\other\\free.txt") + " && cat " + Host("C:\\other\\free.txt") +
                           " && rm " + Host("C:\\other\\free.txt"));
    EXPECT_EQ(free.exitCode, 0) << Explain(free);
    EXPECT_EQ(free.out, "free\n");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    // A second protected file meanwhile: its question waits for the first answer.
    pid_t second = Spawn({"/bin/sh", "-c", "echo two >> " + Host("C:\\docs\\mine.txt")}, root_.path() / "second.out");
    EXPECT_EQ(Questions(), 1);

    EXPECT_EQ(WaitExit(first, 20000), 0) << ReadText(root_.path() / "first.out");
    EXPECT_EQ(WaitExit(second, 20000), 0) << ReadText(root_.path() / "second.out");
    const std::string record = ReadText(trayRecord_);
    const size_t firstQuestion = record.find("recv type=question#");
    const size_t firstAnswer = record.find("sent type=question_answer");
    const size_t secondQuestion = record.find("recv type=question#", firstQuestion + 1);
    ASSERT_NE(secondQuestion, std::string::npos) << record;
    EXPECT_LT(firstAnswer, secondQuestion) << record;
}

TEST_F(ProtectionEndToEnd, KillingTheFilterHostLeavesTheFilesReachable) {
    StartTray("protect");
    EXPECT_TRUE(nvfilter::Denied(RunBounded("echo x >> " + Host(kSystemFile))));
    KillFilterHost();
    ASSERT_TRUE(WaitFor([&] { return RunBounded("mountpoint -q " + c_.string()).exitCode != 0; }))
        << "drive C: stayed mounted after its host died";
    EXPECT_EQ(ReadText(*win::DrivePathToHost(kSystemFile)), "system file\n");
    EXPECT_EQ(RunBounded("echo y >> " + Host(kSystemFile)).exitCode, 0);
    EXPECT_EQ(WaitExit(service_, 200), -1) << "the service ended with its filter host";
}

TEST_F(ProtectionEndToEnd, UninstallEventUnloadsAndRemovesTheDriverButKeepsItsFile) {
    const fs::path driverFile = *win::DrivePathToHost("C:\\Windows\\system32\\drivers\\nv_prot.sys");
    EXPECT_TRUE(fs::exists(driverFile));
    EXPECT_TRUE(win::RegistryKey::Exists(win::Hive::LocalMachine,
                                         "SYSTEM\\CurrentControlSet\\Services\\nv_prot\\Instances\\AltitudeAndFlags"));
    ASSERT_EQ(Nvadm({"event", "set", "Global\\evNorvaneUninstall"}).exitCode, 0);
    EXPECT_EQ(WaitExit(service_, 20000), 0) << ReadText(serviceLog_);
    std::vector<win::AttachedVolume> volumes;
    EXPECT_TRUE(WaitFor([&] { return win::FilterListVolumes(volumes) == win::S_OK && volumes.empty(); }));
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\nv_prot"));
    EXPECT_TRUE(fs::exists(driverFile));
    EXPECT_FALSE(ServiceLogHas("UninstallProtectorDriver OpenService err"));
}

// A folder that holds protected files cannot be renamed away from them by its user: the rename
// is asked about, as the files' own operations are. Done as nobody, whose tray answers.
TEST_F(ProtectionEndToEnd, RenamingTheFolderOfAProtectedFileIsAskedAsItsUser) {
    // nobody's own folder with a custom file, in a folder where users make their folders; and
    // the folder of a system file, which nobody was given.
    const fs::path users = *win::DrivePathToHost("C:\\Users");
    fs::create_directories(users / "u");
    fs::permissions(users, fs::perms(01777));
    WriteText(users / "u" / "doc.txt", "my document\n");
    ASSERT_EQ(::chown((users / "u").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((users / "u" / "doc.txt").c_str(), kNobody, kNobody), 0);
    WriteText(program_ / "USER_NVDATA.TXT", "c:\\docs\\mine.txt\r\nc:\\work\\keep\\\r\nC:\\Users\\u\\doc.txt\r\n");
    const fs::path etc = win::DrivePathToHost(kHosts)->parent_path();
    fs::permissions(etc.parent_path(), fs::perms(0777));
    ASSERT_EQ(::chown(etc.c_str(), kNobody, kNobody), 0) << etc << ": " << std::strerror(errno);

    const fs::path record = UserFolder(kNobody) / "tray.txt";
    const struct {
        std::string from, to;
        const char* custom;
        fs::path file;
    } cases[] = {
        {Host("C:\\Users\\u"), Host("C:\\Users") + "/u.moved", "1", users / "u" / "doc.txt"},
        {Host("C:\\Windows\\System32\\drivers\\etc"), Host("C:\\Windows\\System32\\drivers") + "/etc.moved", "0",
         *win::DrivePathToHost(kHosts)},
    };
    for (const char* answer : {"protect", "ignore"}) {
        pid_t tray = StartTrayOf(kNobody, answer, record);
        otherTrays_.push_back(tray);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(answer) + ": " + c.from);
            const int before = QuestionsIn(record);
            auto moved = RunBounded(AsUser(kNobody, "mv " + c.from + " " + c.to));
            ASSERT_NE(moved.exitCode, kHeldExit) << Explain(moved);
            EXPECT_EQ(QuestionsIn(record), before + 1) << ReadText(record);
            const std::string text = ReadText(record);
            EXPECT_NE(text.rfind("ACTION=8#13#10FILE_CUSTOM=" + std::string(c.custom) + "#13#10FOLDER=1"),
                      std::string::npos) << text;
            if (std::string(answer) == "protect") {
                EXPECT_TRUE(nvfilter::Denied(moved)) << Explain(moved);
                EXPECT_TRUE(fs::exists(c.file));
            } else {
                EXPECT_EQ(moved.exitCode, 0) << Explain(moved);
                // Put back for the next answer (root's rename is not asked: root has no tray).
                auto back = RunBounded("mv " + c.to + " " + c.from);
                EXPECT_EQ(back.exitCode, 0) << Explain(back);
            }
        }
        Kill(otherTrays_.back());
        otherTrays_.pop_back();
    }
    // A folder that holds nothing protected is renamed without a question.
    fs::create_directories(users / "free");
    ASSERT_EQ(::chown((users / "free").c_str(), kNobody, kNobody), 0);
    pid_t tray = StartTrayOf(kNobody, "protect", record);
    otherTrays_.push_back(tray);
    auto free = RunBounded(AsUser(kNobody, "mv " + Host("C:\\Users\\free") + " " + Host("C:\\Users") + "/free.moved"));
    EXPECT_EQ(free.exitCode, 0) << Explain(free);
    EXPECT_EQ(QuestionsIn(record), 0);
}

// A user whose tray never answers holds up only that user's own asked operations: another
// user's unprotected writes and asked operations go on at once.
TEST_F(ProtectionEndToEnd, ATrayThatNeverAnswersHoldsUpOnlyItsOwnUser) {
    StartTray("never");  // root's
    const fs::path nobodyRecord = UserFolder(kNobody) / "tray.txt";
    otherTrays_.push_back(StartTrayOf(kNobody, "protect", nobodyRecord));

    // Two of root's risky operations on protected files: both held (the port's two workers
    // used to be taken by them).
    pid_t first = Spawn({"/bin/sh", "-c", "echo one >> " + Host(kSystemFile)}, root_.path() / "first.out");
    pid_t second = Spawn({"/bin/sh", "-c", "echo two >> " + Host("C:\\docs\\mine.txt")}, root_.path() / "second.out");
    ASSERT_TRUE(WaitFor([&] { return Questions() == 1; })) << ReadText(trayRecord_);
    EXPECT_EQ(WaitExit(first, 200), -1);
    EXPECT_EQ(WaitExit(second, 200), -1);

    // nobody's unprotected write and nobody's asked operation are answered meanwhile.
    const fs::path publicFolder = *win::DrivePathToHost("C:\\Users\\Public");
    fs::create_directories(publicFolder);
    fs::permissions(publicFolder, fs::perms(01777));
    auto write = RunBounded(AsUser(kNobody, "echo > " + Host("C:\\Users\\Public") + "/f"));
    EXPECT_EQ(write.exitCode, 0) << Explain(write);
    fs::permissions(c_ / "docs" / "mine.txt", fs::perms(0666));
    auto asked = RunBounded(AsUser(kNobody, "echo nobody >> " + Host("C:\\docs\\mine.txt")));
    EXPECT_TRUE(nvfilter::Denied(asked)) << Explain(asked);
    EXPECT_EQ(QuestionsIn(nobodyRecord), 1) << ReadText(nobodyRecord);
    // Still one question open to root's tray; its second operation waits behind it.
    EXPECT_EQ(Questions(), 1);
    EXPECT_EQ(WaitExit(first, 50), -1);
    EXPECT_EQ(WaitExit(second, 50), -1);

    // Root's tray leaves: both of its operations pass.
    Kill(tray_);
    EXPECT_EQ(WaitExit(first, 20000), 0) << ReadText(root_.path() / "first.out");
    EXPECT_EQ(WaitExit(second, 20000), 0) << ReadText(root_.path() / "second.out");
    EXPECT_EQ(ReadText(c_ / "docs" / "mine.txt"), "custom file\ntwo\n");
}

}  // namespace
