// Norvane_srv as a real program in a fresh machine root: one instance, "hcSrvReady" once its
// pipe listens, every event of its loop, and the run as a service through the manager.
// The program is copied into "C:\Program Files\Norvane\" of the root, so that its program
// folder is the root's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/defs/def_file.h"
#include "common/ipc/pipe_ipc_client.h"
#include "common/lists/user_safe_process_list.h"
#include "common/settings/settings.h"
#include "common/sign/ed25519.h"
#include "common/sys/process_utils.h"
#include "common/sys/resource.h"
#include "platform/drives/drives.h"
#include "platform/fltmgr/user/fltuser.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/process/session_user.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"
#include "platform/scm/scm.h"
#include "service/ipc/message_text.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

extern char** environ;

namespace {

using nvtest::WaitFor;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// A tray that logs in as the calling user and keeps what the service sends.
class LoginClient : public nv::TPipeIPCClient {
public:
    LoginClient() { SetPipeName("HCService"); }
    ~LoginClient() override {
        Stop();
        WaitFor();
    }
    // The "login_answer", or empty when none came.
    std::string Login() {
        if (!Start()) return {};
        SendMessage(nv::LoginText(nv::CurrentUserSidText(), "C:\\", std::to_string(getpid())));
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(20), [this] { return !answer_.empty(); });
        return answer_;
    }

protected:
    void OnMessage(const std::string& text) override {
        if (nv::KindOfTrayMessage(text) != nv::TrayMessageKind::Other) return;
        if (nv::MessageValue(text, "type") != "login_answer") return;
        std::lock_guard guard(lock_);
        answer_ = text;
        changed_.notify_all();
    }

private:
    std::mutex lock_;  // guards answer_
    std::condition_variable changed_;
    std::string answer_;
};

class NorvaneSrvTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        win::InitMachineRoot();
        program_ = *win::DrivePathToHost(kProgramFolder);
        fs::create_directories(program_ / "Update");
        fs::permissions(program_, fs::perms(0755));
        fs::permissions(program_ / "Update", fs::perms(0755));
        fs::copy_file(nvtest::BuildBinDir() / "Norvane_srv.exe", Service());
        fs::permissions(Service(), fs::perms(0755));
        log_ = root_.path() / "service.log";
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // A killed service leaves its driver loaded (and drive C: mounted) by design.
        win::FilterUnload(std::string_view("nv_prot"));
    }

    fs::path Service() const { return program_ / "Norvane_srv.exe"; }

    // Starts the program with the arguments, its log on standard error going to log_.
    void Spawn(const std::vector<std::string>& args) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> argvStore = {Service().string()};
        argvStore.insert(argvStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argvStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore = {"NORVANE_LOG=on,stderr"};
        for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Waits for the spawned program to end; its exit status, or -1 when it runs on.
    int WaitExit(int ms = 20000) {
        for (auto end = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    bool LogHas(const std::string& text) const { return ReadText(log_).find(text) != std::string::npos; }
    bool WaitLog(const std::string& text) const {
        return WaitFor([&] { return LogHas(text); });
    }
    static nvtest::ProcessResult Run(std::vector<std::string> args, const std::string& program) {
        args.insert(args.begin(), program);
        return nvtest::RunProcess(args);
    }
    static nvtest::ProcessResult Nvadm(std::vector<std::string> args) {
        return Run(std::move(args), (nvtest::BuildBinDir() / "nvadm").string());
    }
    static bool SetEvent(const std::string& name) { return Nvadm({"event", "set", "Global\\" + name}).exitCode == 0; }
    static nvtest::ProcessResult Nvpack(std::vector<std::string> args) {
        return Run(std::move(args), (nvtest::BuildBinDir() / "nvpack").string());
    }
    static bool WaitReady() { return Nvadm({"event", "wait", "Global\\hcSrvReady", "20000"}).exitCode == 0; }

    nvtest::TempRoot root_;
    fs::path program_;
    fs::path log_;
    pid_t pid_ = 0;
};

TEST_F(NorvaneSrvTest, OneInstanceReadyOnceItsPipeListensAndStoppedByItsEvent) {
    Spawn({"/N"});
    ASSERT_TRUE(WaitReady()) << ReadText(log_);
    win::Event ready("Global\\hcSrvReady");
    EXPECT_TRUE(ready.IsSet());
    // The pipe listens: a tray logs in (no definitions yet).
    LoginClient tray;
    const std::string answer = tray.Login();
    EXPECT_EQ(answer, "type=login_answer\r\nstatus=dberror\r\ncid=0\r\nserverName=" +
                          std::string(nv::MessageValue(answer, "serverName")));
    EXPECT_EQ(nv::MessageValue(answer, "serverName").rfind("RSSC_CServer2_", 0), 0u);
    // The instance holds the mutex; a second instance ends at once without running.
    win::Mutex running("Global\\NV_SERVICE_RUN_MUTEX");
    EXPECT_EQ(running.Wait(0), win::WaitResult::Timeout);
    auto started = Clock::now();
    auto second = Run({"/N"}, Service().string());
    std::printf("second instance ended after %lld ms\n", Ms(Clock::now() - started));
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.err.empty()) << second.err;

    // A stop request is honoured within one pass of the loop.
    started = Clock::now();
    ASSERT_TRUE(SetEvent("evNorvaneStopService"));
    EXPECT_EQ(WaitExit(), 0) << ReadText(log_);
    std::printf("stop honoured after %lld ms\n", Ms(Clock::now() - started));
    EXPECT_TRUE(LogHas("MHCServiceC.Execute evNorvaneStopService"));
    EXPECT_FALSE(ready.IsSet());  // cleared at stop
    EXPECT_EQ(running.Wait(0), win::WaitResult::Signaled);
    running.Release();
}

// Another user (nobody) can wait for "hcSrvReady" and ask for a reload, as a tray does, but
// can neither stop, update nor uninstall the service, nor reach its run mutex.
TEST_F(NorvaneSrvTest, OnlyRootStopsUpdatesOrUninstallsIt) {
    Spawn({"-n"});
    ASSERT_TRUE(WaitReady()) << ReadText(log_);
    // Once "hcSrvReady" is set, root's events are there already: no one can take their names.
    for (const char* name : {"evNorvaneStopService", "evNorvaneUninstall", "evNorvaneUpdateService"}) {
        struct stat event {};
        ASSERT_EQ(stat(win::ObjectPath(std::string("Global\\") + name).c_str(), &event), 0) << name;
        EXPECT_EQ(event.st_uid, 0u) << name;
        EXPECT_EQ(event.st_mode & 0077, 0u) << name;
    }
    auto nvadmAsNobody = [](std::vector<std::string> args) {
        args.insert(args.begin(), (nvtest::BuildBinDir() / "nvadm").string());
        return nvtest::RunProcess(args, nvtest::kNobody).exitCode;
    };
    EXPECT_EQ(nvadmAsNobody({"event", "wait", "Global\\hcSrvReady", "0"}), 0);
    for (const char* name : {"evNorvaneStopService", "evNorvaneUninstall", "evNorvaneUpdateService"}) {
        EXPECT_EQ(nvadmAsNobody({"event", "set", std::string("Global\\") + name}), 3) << name;
    }
    struct stat st {};
    ASSERT_EQ(stat(win::ObjectPath("Global\\NV_SERVICE_RUN_MUTEX").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A reload nobody asks for is done: the loop has passed the stop and uninstall events
    // since, and the service runs on.
    // ("ProtectionMode" is read again, a missing value written back as "0".)
    EXPECT_TRUE(WaitFor([] { return nv::ReadString(nv::kValProtectionMode, "absent") == "0"; }));
    win::RegistryKey::Create(win::Hive::LocalMachine, nv::kSettingsKey).DeleteValue(nv::kValProtectionMode);
    EXPECT_EQ(nvadmAsNobody({"event", "set", "Global\\evNorvaneRefreshConfigService"}), 0);
    EXPECT_TRUE(WaitFor([] { return nv::ReadString(nv::kValProtectionMode, "absent") == "0"; }));
    EXPECT_FALSE(LogHas("MHCServiceC.Execute evNorvaneStopService"));
    EXPECT_FALSE(LogHas("MHCServiceC.Execute evNorvaneUninstall"));
    EXPECT_EQ(WaitExit(0), -1);
    // Root stops it.
    ASSERT_TRUE(SetEvent("evNorvaneStopService"));
    EXPECT_EQ(WaitExit(), 0) << ReadText(log_);
}

TEST_F(NorvaneSrvTest, EachEventOfTheLoopDoesItsWork) {
    Spawn({"-n"});
    ASSERT_TRUE(WaitReady()) << ReadText(log_);

    // evNorvaneRefreshConfigService: "ProtectionMode" is read again (a missing value is
    // written back as "0", as at start).
    // "hcSrvReady" comes first, then the mode is read.
    EXPECT_TRUE(WaitFor([] { return nv::ReadString(nv::kValProtectionMode, "absent") == "0"; }));
    win::RegistryKey::Create(win::Hive::LocalMachine, nv::kSettingsKey).DeleteValue(nv::kValProtectionMode);
    ASSERT_TRUE(SetEvent("evNorvaneRefreshConfigService"));
    EXPECT_TRUE(WaitFor([] { return nv::ReadString(nv::kValProtectionMode, "absent") == "0"; }));

    // evNorvaneRefreshSystemData: the definitions, loaded empty at the first log-in, are
    // reloaded in place; the next log-in finds them.
    LoginClient first;
    EXPECT_EQ(nv::MessageValue(first.Login(), "status"), "dberror");
    EXPECT_TRUE(WaitLog("new user accepted S-1-5-18"));  // "-n": reported on the console
    nv::WriteFileAtomically((program_ / "BIN_NVDATA.HCF").string(),
                            nv::EncodeDefFile("1.0.0.7", {{1, 2}, {3, 4}, {5, 6}}, true));
    ASSERT_TRUE(SetEvent("evNorvaneRefreshSystemData"));
    ASSERT_TRUE(WaitLog("ReloadSysDBList: version")) << ReadText(log_);
    LoginClient second;
    EXPECT_EQ(nv::MessageValue(second.Login(), "status"), "ok");

    // evNorvaneRefreshUserData: the custom files and folders.
    std::ofstream(program_ / "USER_NVDATA.TXT") << "c:\\docs\\a.txt\r\nc:\\docs\\b.txt\r\nc:\\work\\\r\n";
    ASSERT_TRUE(SetEvent("evNorvaneRefreshUserData"));
    EXPECT_TRUE(WaitLog("LoadUserDBLists: filez 2 dirz 1")) << ReadText(log_);

    // evNorvaneRefreshUserProcs: the user-taught processes.
    {
        nv::TUserSafeProcessList taught(std::string(kProgramFolder) + "USER_PROCDATA.TXT");
        taught.Add("C:\\Tools\\editor.exe", ".doc");
        taught.Add("C:\\Tools\\viewer.exe", ".txt");
        ASSERT_TRUE(taught.SaveToFile());
    }
    ASSERT_TRUE(SetEvent("evNorvaneRefreshUserProcs"));
    EXPECT_TRUE(WaitLog(": 2 processes")) << ReadText(log_);

    // evNorvaneUpdateService: the center of a signed package is put in place and started; a
    // bare "Norvane.exe" stays in "Update\".
    const fs::path marker = root_.path() / "center.txt";
    const fs::path newCenter = root_.path() / "Norvane.exe";
    std::ofstream(newCenter) << "#!/bin/sh\necho \"$@\" > " << marker.string() << "\n";
    fs::permissions(newCenter, fs::perms(0755));
    const fs::path package = program_ / "Update" / "APP-1.0.0.84.cab";
    ASSERT_EQ(Nvpack({"make", package.string(), newCenter.string()}).exitCode, 0);
    ASSERT_EQ(Nvpack({"sign", package.string()}).exitCode, 0);
    ASSERT_TRUE(SetEvent("evNorvaneUpdateService"));
    EXPECT_TRUE(WaitFor([&] { return ReadText(marker) == "/update\n"; })) << ReadText(log_);
    EXPECT_FALSE(fs::exists(package));
    std::ofstream(program_ / "Update" / "Norvane.exe") << "#!/bin/sh\necho planted > " << marker.string() << "\n";
    fs::permissions(program_ / "Update" / "Norvane.exe", fs::perms(0755));
    ASSERT_TRUE(SetEvent("evNorvaneUpdateService"));
    EXPECT_TRUE(WaitLog("MHCServiceC.DoUpdate REFUSED")) << ReadText(log_);
    EXPECT_TRUE(fs::exists(program_ / "Update" / "Norvane.exe"));
    EXPECT_EQ(ReadText(marker), "/update\n");

    // evNorvaneUninstall: the driver's service and key go, then the service ends.
    {
        win::ScManagerHandle manager;
        ASSERT_EQ(win::OpenSCManager("", "", win::kScManagerAllAccess, manager), 0u);
        win::ServiceConfig driver;
        driver.serviceType = win::kServiceFileSystemDriver;
        driver.startType = win::kServiceDemandStart;
        driver.binaryPathName = "C:\\Windows\\system32\\drivers\\nv_prot.sys";
        driver.displayName = "Norvane Filter Driver";
        // The service registers its driver itself when it can load it.
        win::ScServiceHandle handle;
        uint32_t created = win::CreateService(manager, "nv_prot", driver, win::kServiceAllAccess, handle);
        ASSERT_TRUE(created == 0 || created == win::kScErrorServiceExists) << created;
    }
    ASSERT_TRUE(SetEvent("evNorvaneUninstall"));
    EXPECT_EQ(WaitExit(), 0) << ReadText(log_);
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\nv_prot"));
}

TEST_F(NorvaneSrvTest, StartsTheTrayOnceRunTrayNextHasPassed) {
    // The console session's desktop: explorer.exe of user nobody in a session of this test's
    // own (sessions are machine-wide; tests running at the same time must not meet).
    const uint32_t session = 200000 + static_cast<uint32_t>(getpid()) % 100000;
    const fs::path windows = root_.path() / "drive_c" / "Windows";
    fs::copy_file("/bin/sleep", windows / "explorer.exe");
    win::LaunchOptions desktop;
    desktop.uid = nvtest::kNobody;
    desktop.gid = nvtest::kNobody;
    desktop.sessionId = session;
    desktop.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    auto explorer = win::CreateProcess("C:\\Windows\\explorer.exe 60", desktop);
    ASSERT_TRUE(WaitFor([&] { return nv::FindProcessInSession("explorer.exe", session) > 0; }));
    win::SetConsoleSessionId(session);
    ASSERT_TRUE(win::SetConsoleSessionUser(session, nvtest::kNobody));
    const fs::path out = root_.path() / "drive_c" / "out";
    fs::create_directory(out);
    fs::permissions(out, fs::perms(01777));
    std::ofstream(program_ / "Norvane_Tray.exe")
        << "#!/bin/sh\necho $(id -u) $NORVANE_SESSION $(date +%s) > " << (out / "tray.txt").string() << "\n";
    fs::permissions(program_ / "Norvane_Tray.exe", fs::perms(0755));

    Spawn({"/N"});
    ASSERT_TRUE(WaitReady()) << ReadText(log_);
    // Due two seconds from now; the service learns of it by its event.
    const auto due = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + 2;
    nv::WriteDateTime(nv::kValRunTrayNext, nv::NowAsDateTime() + 2.0 / 86400);
    ASSERT_TRUE(SetEvent("evNorvaneRefreshTrayStart"));
    ASSERT_TRUE(WaitFor([&] { return !ReadText(out / "tray.txt").empty(); })) << ReadText(log_);
    std::istringstream report(ReadText(out / "tray.txt"));
    long long uid = 0, reportedSession = 0, when = 0;
    report >> uid >> reportedSession >> when;
    EXPECT_EQ(uid, nvtest::kNobody);
    EXPECT_EQ(reportedSession, session);
    EXPECT_GE(when, static_cast<long long>(due));
    EXPECT_EQ(nv::ReadDateTime(nv::kValRunTrayNext, -1), 0.0);

    ASSERT_TRUE(SetEvent("evNorvaneStopService"));
    EXPECT_EQ(WaitExit(), 0);
    kill(explorer.pid(), SIGKILL);
    explorer.Wait(10000);
}

TEST_F(NorvaneSrvTest, AppliesAWaitingUpdateAtStart) {
    const fs::path marker = root_.path() / "center.txt";
    const fs::path newCenter = root_.path() / "Norvane.exe";
    std::ofstream(newCenter) << "#!/bin/sh\necho \"$@\" > " << marker.string() << "\n";
    const fs::path package = program_ / "Update" / "APP.cab";
    ASSERT_EQ(Nvpack({"make", package.string(), newCenter.string()}).exitCode, 0);
    ASSERT_EQ(Nvpack({"sign", package.string()}).exitCode, 0);
    Spawn({"/N"});
    EXPECT_TRUE(WaitFor([&] { return ReadText(marker) == "/update\n"; })) << ReadText(log_);
    ASSERT_TRUE(SetEvent("evNorvaneStopService"));
    EXPECT_EQ(WaitExit(), 0);
}

// The attack on the update path: a user writes "Norvane.exe" and a package of their own into
// "Update\" (which users may write) and asks for the update. The user can neither sign with
// the build's key nor set the update event; and when the service looks at "Update\" (at its
// start, at root's update event) it runs nothing of theirs.
TEST_F(NorvaneSrvTest, ACenterPlantedByAnotherUserIsNeverRunAsRoot) {
    fs::permissions(program_ / "Update", fs::perms(01777));
    const fs::path work = root_.path() / "nobody";
    fs::create_directories(work);
    ASSERT_EQ(chown(work.c_str(), nvtest::kNobody, nvtest::kNobody), 0);
    fs::permissions(root_.path(), fs::perms(0755));
    const fs::path marker = work / "ran.txt";
    std::ofstream(program_ / "Norvane.exe") << "old center";
    fs::permissions(program_ / "Norvane.exe", fs::perms(0755));
    // The user's own key, as any user can make one.
    const fs::path key = work / "mine.pem";
    std::ofstream(key) << nv::sign::SigningKey::Generate().PrivatePem();
    ASSERT_EQ(chown(key.c_str(), nvtest::kNobody, nvtest::kNobody), 0);

    // $1 the user's folder, $2 "Update\", $3 nvpack, $4 the user's key, $5 the marker.
    const std::string plant =
        "set -e; cd \"$1\"; printf '#!/bin/sh\\nid -u > \"%s\"\\n' \"$5\" > Norvane.exe; chmod 755 Norvane.exe;"
        " cp Norvane.exe \"$2/Norvane.exe\";"
        " \"$3\" make \"$2/APP.cab\" Norvane.exe; \"$3\" make \"$2/MINE.cab\" Norvane.exe;"
        " \"$3\" sign \"$2/MINE.cab\" --key \"$4\";"
        " if \"$3\" sign \"$2/APP.cab\"; then exit 9; fi";
    auto planted = nvtest::RunProcess({"/bin/sh", "-c", plant, "sh", work.string(), (program_ / "Update").string(),
                                       (nvtest::BuildBinDir() / "nvpack").string(), key.string(), marker.string()},
                                      nvtest::kNobody);
    ASSERT_EQ(planted.exitCode, 0) << planted.err;
    ASSERT_TRUE(fs::exists(program_ / "Update" / "MINE.cab.sig"));
    ASSERT_FALSE(fs::exists(program_ / "Update" / "APP.cab.sig")) << "the user signed with the build's key";

    auto refusals = [&] {
        std::string text = ReadText(log_);
        size_t n = 0;
        for (size_t at = text.find("with a good signature holds"); at != std::string::npos;
             at = text.find("with a good signature holds", at + 1))
            ++n;
        return n;
    };
    Spawn({"-n"});
    ASSERT_TRUE(WaitReady()) << ReadText(log_);
    ASSERT_TRUE(WaitFor([&] { return refusals() >= 1; })) << ReadText(log_);
    auto asked = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvadm").string(), "event", "set",
                                     "Global\\evNorvaneUpdateService"}, nvtest::kNobody);
    EXPECT_EQ(asked.exitCode, 3) << "another user set the update event";
    // Root asks, as a real update would; the planted files are looked at again.
    ASSERT_TRUE(SetEvent("evNorvaneUpdateService"));
    ASSERT_TRUE(WaitFor([&] { return refusals() >= 2; })) << ReadText(log_);
    EXPECT_TRUE(LogHas("Signature.Verify REFUSED")) << ReadText(log_);
    EXPECT_FALSE(fs::exists(marker)) << "the planted center ran as uid " << ReadText(marker);
    EXPECT_EQ(ReadText(program_ / "Norvane.exe"), "old center");
    ASSERT_TRUE(SetEvent("evNorvaneStopService"));
    EXPECT_EQ(WaitExit(), 0);
}

TEST_F(NorvaneSrvTest, InstallsRunsAndRemovesItselfAsAService) {
    auto install = Run({"/I"}, Service().string());
    ASSERT_EQ(install.exitCode, 0) << install.err;
    {
        win::ScManagerHandle manager;
        win::ScServiceHandle service;
        ASSERT_EQ(win::OpenSCManager("", "", win::kScManagerConnect, manager), 0u);
        ASSERT_EQ(win::OpenService(manager, "NV_Service", win::kServiceQueryConfig, service), 0u);
        win::ServiceConfig config;
        ASSERT_EQ(win::QueryServiceConfig(service, config), 0u);
        EXPECT_EQ(config.binaryPathName, "\"C:\\Program Files\\Norvane\\Norvane_srv.exe\"");
        EXPECT_EQ(config.displayName, "Norvane Deletion Prevention Service");
        EXPECT_EQ(config.startType, win::kServiceAutoStart);
        EXPECT_EQ(config.serviceType, win::kServiceWin32OwnProcess);
    }
    EXPECT_EQ(Nvadm({"sc", "query", "NV_Service"}).out, "STOPPED\n");
    auto start = Nvadm({"sc", "start", "NV_Service"});
    ASSERT_EQ(start.exitCode, 0) << start.err;
    EXPECT_TRUE(WaitFor([] { return Nvadm({"sc", "query", "NV_Service"}).out == "RUNNING\n"; }));
    ASSERT_TRUE(WaitReady());
    LoginClient tray;
    EXPECT_FALSE(tray.Login().empty());

    auto stop = Nvadm({"sc", "stop", "NV_Service"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_TRUE(WaitFor([] { return Nvadm({"sc", "query", "NV_Service"}).out == "STOPPED\n"; }));
    auto remove = Run({"/D"}, Service().string());
    EXPECT_EQ(remove.exitCode, 0) << remove.err;
    EXPECT_NE(Nvadm({"sc", "query", "NV_Service"}).exitCode, 0);
}

TEST_F(NorvaneSrvTest, CommandLineErrorsAndVersion) {
    EXPECT_EQ(Run({"-x"}, Service().string()).err, "Unknown switch -x\n");
    EXPECT_EQ(Run({"abc"}, Service().string()).err, "Invalid parameter abc\n");
    nv::TFileVersion version(Service().string());
    EXPECT_EQ(version.ProductName, "Norvane");
    EXPECT_EQ(version.FileDescription, "Norvane Service");
    EXPECT_EQ(version.VersionText(), "1.0.0.50");
    EXPECT_EQ(version.OriginalFilename, "Norvane_srv.exe");
}

}  // namespace
