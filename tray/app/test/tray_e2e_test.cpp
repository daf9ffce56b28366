// Norvane_Tray end to end: Norvane_srv as a real process in a fresh machine root (it loads
// nv_prot.sys, so drive C: is filtered through FUSE), the real tray on Qt's offscreen platform
// (or on an Xvfb display where a window is answered with xdotool, as a user would), and `rm`
// run by the shell on a protected file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/winmsg/winmsg.h"
#include "service/filter/test/driver_support.h"
#include "testing/wait_for.h"
#include "testing/process_runner.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nvfilter::ReadText;
using nvfilter::WriteText;
using nvtest::WaitFor;

constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";
constexpr const char* kCustomFile = "C:\\docs\\mine.txt";

using nvtest::WaitExit;

pid_t Spawn(const std::vector<std::string>& args, const fs::path& output, std::vector<std::string> env = {}) {
    return nvtest::SpawnToFile(args, output.string(), std::move(env));
}

void Kill(pid_t& pid) { nvtest::KillChild(pid); }

// An X display of our own (Xvfb), for windows that a test answers with xdotool.
class Xvfb {
public:
    explicit Xvfb(const fs::path& folder) {
        const fs::path out = folder / "xvfb.out";
        const fs::path fdFile = folder / "xvfb.display";
        // -displayfd writes the display number it found free.
        const int fd = ::open(fdFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        pid_ = nvtest::SpawnToFile(args, out.string());
        if (pid_ < 0) pid_ = 0;
        ::close(fd);
        WaitFor([&] { return !ReadText(fdFile).empty() && ReadText(fdFile).back() == '\n'; });
        std::string number = ReadText(fdFile);
        if (!number.empty()) display_ = ":" + number.substr(0, number.find('\n'));
    }
    ~Xvfb() { Kill(pid_); }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// A notification area on the test's display: trayer, an XEmbed system tray like a desktop
// panel's, in which Qt's QSystemTrayIcon embeds. Start it before the tray, which looks for a
// notification area once, when it starts.
class NotificationArea {
public:
    NotificationArea(const Xvfb& x, const fs::path& folder) {
        pid_ = nvtest::SpawnToFile({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                    "--height", "24", "--SetDockType", "false"},
                                   (folder / "trayer.out").string(), {"DISPLAY=" + x.Display()});
        if (pid_ < 0) pid_ = 0;
        // Its panel is mapped once it manages the tray selection.
        ready_ = pid_ > 0 && WaitFor([&] { return !Search(x.Display(), {"--class", "^trayer$"}).empty(); });
    }
    ~NotificationArea() { Kill(pid_); }
    bool Ready() const { return ready_; }

    // The visible windows that xdotool finds with these search options.
    static std::vector<std::string> Search(const std::string& display, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"/usr/bin/env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible"};
        args.insert(args.end(), options.begin(), options.end());
        const auto found = nvtest::RunProcess(args);
        std::vector<std::string> windows;
        for (size_t at = 0; at < found.out.size();) {
            const size_t end = found.out.find('\n', at);
            if (end == std::string::npos) break;
            if (end > at) windows.push_back(found.out.substr(at, end - at));
            at = end + 1;
        }
        return windows;
    }

private:
    pid_t pid_ = 0;
    bool ready_ = false;
};

// Where trayer comes from, for the tests that need it.
constexpr const char* kNeedsTrayer =
    "trayer (an XEmbed system tray, Debian package trayer) is needed to show the tray icon on the test's display";

bool HaveTrayer() { return nvtest::RunProcess({"/bin/sh", "-c", "command -v trayer"}).exitCode == 0; }

class TrayEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = nvfilter::MissingPrerequisite();
        ASSERT_TRUE(missing.empty()) << missing;
        // The tray, the service's questions and the test's messages meet in one session.
        ::setenv("NORVANE_SESSION", std::to_string(100 + (::getpid() % 800)).c_str(), 1);
        win::InitMachineRoot();
        c_ = *win::DrivePathToHost("C:\\");
        program_ = *win::DrivePathToHost(kProgramFolder);
        fs::create_directories(program_);
        fs::permissions(program_, fs::perms(0755));
        for (const char* file : {"Norvane_srv.exe", "Norvane_Tray.exe"}) {
            fs::copy_file(nvtest::BuildBinDir() / file, program_ / file);
            fs::permissions(program_ / file, fs::perms(0755));
        }
        const fs::path hosts = *win::DrivePathToHost("C:\\Windows\\System32\\drivers\\etc\\hosts");
        fs::create_directories(hosts.parent_path());
        WriteText(hosts, "127.0.0.1 localhost\n");
        WriteText(root_.path() / "definitions.txt", "%SYSDIR%\\drivers\\etc\\hosts\n");
        auto built = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvdefgen").string(), "build",
                                         (root_.path() / "definitions.txt").string(), "1.0.0.1",
                                         (program_ / "BIN_NVDATA.HCF").string()});
        ASSERT_EQ(built.exitCode, 0) << built.err;
        fs::create_directories(c_ / "docs");
        WriteText(c_ / "docs" / "mine.txt", "custom file\n");
        WriteText(c_ / "docs" / "other.txt", "another custom file\n");
        WriteText(program_ / "USER_NVDATA.TXT", "c:\\docs\\mine.txt\r\nc:\\docs\\other.txt\r\n");
        nv::WriteInt(nv::kValShowStartupScreen, 0);
        serviceLog_ = root_.path() / "service.log";
        trayLog_ = root_.path() / "tray.log";
    }
    void TearDown() override {
        Kill(tray_);
        if (service_ > 0) {
            Nvadm({"event", "set", "Global\\evNorvaneStopService"});
            if (WaitExit(service_, 20000) < 0) Kill(service_);
        }
        nvfilter::UnloadDriverAndWait();
    }

    static nvtest::ProcessResult Nvadm(std::vector<std::string> args) {
        args.insert(args.begin(), (nvtest::BuildBinDir() / "nvadm").string());
        return nvtest::RunProcess(args);
    }
    void StartService() {
        // Installed as NV_Service, so the tray finds it running.
        ASSERT_EQ(nvtest::RunProcess({(program_ / "Norvane_srv.exe").string(), "/I"}).exitCode, 0);
        service_ = Spawn({(program_ / "Norvane_srv.exe").string(), "/N"}, serviceLog_, {"NORVANE_LOG=on,stderr"});
        ASSERT_GT(service_, 0);
        ASSERT_EQ(Nvadm({"event", "wait", "Global\\hcSrvReady", "30000"}).exitCode, 0) << ReadText(serviceLog_);
        ASSERT_TRUE(WaitFor([&] { return ReadText(serviceLog_).find("InitProtection: the filter port is connected") != std::string::npos; }))
            << ReadText(serviceLog_);
    }
    // The real tray: offscreen unless a display is given. "/DEBUG" skips the service checks
    // (the service runs as a console program here, not under the service manager).
    void StartTray(const std::string& display = {}, bool debug = true) {
        std::vector<std::string> env = {"NORVANE_LOG=on,stderr"};
        if (display.empty()) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
        } else {
            env.push_back("QT_QPA_PLATFORM=xcb");
            env.push_back("DISPLAY=" + display);
        }
        std::vector<std::string> args = {(program_ / "Norvane_Tray.exe").string()};
        if (debug) args.push_back("/DEBUG");
        tray_ = Spawn(args, trayLog_, env);
        ASSERT_GT(tray_, 0);
        ASSERT_TRUE(WaitFor([&] { return win::FindWindow(nv::kTrayWindowClass) != nullptr; })) << ReadText(trayLog_);
    }
    void WaitLoggedIn() {
        ASSERT_TRUE(WaitFor([&] { return ReadText(serviceLog_).find("login_answer") != std::string::npos; }))
            << ReadText(serviceLog_) << ReadText(trayLog_);
    }
    void SetMode(int mode) const { nv::WriteInt(nv::kValProtectionMode, mode); }
    nvtest::ProcessResult Rm() const { return nvfilter::Shell("rm -f '" + (c_ / "docs" / "mine.txt").string() + "'"); }
    bool FileThere() const { return fs::exists(c_ / "docs" / "mine.txt"); }
    int Questions() const {
        const std::string log = ReadText(serviceLog_);
        int n = 0;
        for (size_t at = 0; (at = log.find("type=question#", at)) != std::string::npos; ++at) ++n;
        return n;
    }
    static std::string Today() {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return std::string(nv::kValStatPrefix) + std::to_string(local.tm_wday + 1);
    }
    // xdotool on the display: the first window whose name matches.
    static std::string FindXWindow(const std::string& display, const std::string& name) {
        auto found = nvtest::RunProcess({"/usr/bin/env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--name", name});
        return found.exitCode == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
    }
    static int Keys(const std::string& display, const std::string& window, const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"/usr/bin/env", "DISPLAY=" + display, "xdotool", "windowfocus", "--sync", window, "key", "--delay", "50"};
        args.insert(args.end(), keys.begin(), keys.end());
        return nvtest::RunProcess(args).exitCode;
    }
    // Answers the Ask window: Down selects the allow choice, Return is OK.
    void AnswerAskWindow(const Xvfb& x, bool allow) {
        std::string window;
        ASSERT_TRUE(WaitFor([&] { return !(window = FindXWindow(x.Display(), "Norvane - Attempt to")).empty(); }))
            << ReadText(trayLog_);
        std::vector<std::string> keys;
        if (allow) keys.push_back("Down");
        keys.push_back("Return");
        ASSERT_EQ(Keys(x.Display(), window, keys), 0);
    }

    // The tray icon's menu, opened as a user does: a right click on the icon in the
    // notification area. Returns the menu's window.
    std::string OpenIconMenu(const Xvfb& x) {
        // With no other window open, the icon is the tray's only visible window (class
        // "Norvane"), and then the icon and its menu.
        std::vector<std::string> icon;
        EXPECT_TRUE(WaitFor([&] { return (icon = NotificationArea::Search(x.Display(), {"--class", "^Norvane$"})).size() == 1; }))
            << "the tray icon is not in the notification area\n" << ReadText(trayLog_);
        if (icon.size() != 1) return {};
        auto clicked = nvtest::RunProcess({"/usr/bin/env", "DISPLAY=" + x.Display(), "xdotool", "mousemove", "--sync",
                                           "--window", icon[0], "11", "11", "click", "3"});
        EXPECT_EQ(clicked.exitCode, 0) << clicked.err;
        std::vector<std::string> menu;
        EXPECT_TRUE(WaitFor([&] {
            menu = NotificationArea::Search(x.Display(), {"--class", "^Norvane$"});
            std::erase(menu, icon[0]);
            return menu.size() == 1;
        })) << "the icon's menu did not open\n" << ReadText(trayLog_);
        return menu.size() == 1 ? menu[0] : std::string();
    }
    // Chooses the install-mode item of the open menu with the keyboard: it is the second
    // item from the bottom ("Turn Off" is the last).
    static int ChooseInstallModeItem(const Xvfb& x) {
        return nvtest::RunProcess({"/usr/bin/env", "DISPLAY=" + x.Display(), "xdotool", "key", "--delay", "80", "Up",
                                   "Up", "Return"})
            .exitCode;
    }
    // Opens an existing file for appending and writes nothing: a modification the protection
    // asks about that leaves the file as it is. True when it was let through.
    bool AppendPasses(const fs::path& file) const {
        const auto result = nvfilter::Shell(": >> '" + file.string() + "'");
        EXPECT_TRUE(result.exitCode == 0 || nvfilter::Denied(result)) << result.err;
        return result.exitCode == 0;
    }
    bool AnyTrayWindow(const Xvfb& x) const { return !FindXWindow(x.Display(), "Norvane - ").empty(); }
    // Switches install mode on from the icon's menu, for the dialog's first period (1 minute).
    void SwitchInstallModeOn(const Xvfb& x) {
        ASSERT_FALSE(OpenIconMenu(x).empty());
        ASSERT_EQ(ChooseInstallModeItem(x), 0);
        std::string dialog;
        ASSERT_TRUE(WaitFor([&] {
            return !(dialog = FindXWindow(x.Display(), "Norvane - Install/Modify Mode \\(Protection disabled\\)")).empty();
        })) << ReadText(trayLog_);
        // "In 1 minute" is preselected; Return is OK.
        ASSERT_EQ(Keys(x.Display(), dialog, {"Return"}), 0);
        ASSERT_TRUE(WaitFor([&] { return !AnyTrayWindow(x); })) << "the install-mode dialog stays open";
    }
    // Starts the service and the tray on a display with a notification area, in Deny & Report
    // mode, where every blocked operation would show a window.
    void StartWithNotificationArea(const Xvfb& x, const NotificationArea& area) {
        ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(area.Ready()) << "trayer did not start\n" << ReadText(root_.path() / "trayer.out");
        SetMode(2);
        StartService();
        StartTray(x.Display());
        WaitLoggedIn();
    }

    nvtest::TempRoot root_;
    fs::path c_, program_, serviceLog_, trayLog_;
    pid_t service_ = 0;
    pid_t tray_ = 0;
};

TEST_F(TrayEndToEnd, DenyModeDeniesWithNoWindow) {
    Xvfb x(root_.path());
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    SetMode(3);
    StartService();
    StartTray(x.Display());
    WaitLoggedIn();
    EXPECT_TRUE(nvfilter::Denied(Rm()));
    EXPECT_TRUE(FileThere());
    EXPECT_GE(Questions(), 1);
    // No window comes (Deny & Report below shows that one would be seen).
    EXPECT_FALSE(WaitFor([&] { return !FindXWindow(x.Display(), "Norvane - ").empty(); }, std::chrono::milliseconds(2000)));
    // Deny mode counts nothing.
    EXPECT_EQ(nv::ReadInt(Today(), 0), 0);
}

TEST_F(TrayEndToEnd, DenyAndReportDeniesCountsTheSavedFileAndReports) {
    Xvfb x(root_.path());
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    SetMode(2);
    nv::WriteInt(Today(), 0);
    StartService();
    StartTray(x.Display());
    WaitLoggedIn();
    EXPECT_TRUE(nvfilter::Denied(Rm()));
    EXPECT_TRUE(FileThere());
    EXPECT_TRUE(WaitFor([&] { return nv::ReadInt(Today(), 0) == 1; })) << nv::ReadInt(Today(), 0);
    EXPECT_TRUE(WaitFor([&] {
        return !FindXWindow(x.Display(), "Norvane - Attempt to delete a file/folder blocked!").empty();
    })) << ReadText(trayLog_);
}

TEST_F(TrayEndToEnd, AskModeWindowAnsweredAllowOrDeny) {
    Xvfb x(root_.path());
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    SetMode(1);
    StartService();
    StartTray(x.Display());
    WaitLoggedIn();
    // Deny: the preselected protect choice and OK.
    auto denied = std::async(std::launch::async, [&] { return Rm(); });
    AnswerAskWindow(x, false);
    EXPECT_TRUE(nvfilter::Denied(denied.get()));
    EXPECT_TRUE(FileThere());
    // The one-file answer is remembered for that file; a second rm of it is denied at once.
    EXPECT_TRUE(nvfilter::Denied(Rm()));
}

TEST_F(TrayEndToEnd, AskModeWindowAnsweredAllowLetsItThrough) {
    Xvfb x(root_.path());
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    SetMode(1);
    StartService();
    StartTray(x.Display());
    WaitLoggedIn();
    auto allowed = std::async(std::launch::async, [&] { return Rm(); });
    AnswerAskWindow(x, true);
    auto result = allowed.get();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(FileThere());
}

TEST_F(TrayEndToEnd, AllowProcessBoxLetsTheNextWriteOfThatExtensionPassWithoutAQuestion) {
    Xvfb x(root_.path());
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    SetMode(1);
    StartService();
    StartTray(x.Display());
    WaitLoggedIn();
    auto allowed = std::async(std::launch::async, [&] { return Rm(); });
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = FindXWindow(x.Display(), "Norvane - Attempt to")).empty(); }))
        << ReadText(trayLog_);
    // The allow choice, then Tab to "Always allow this process to delete/modify .TXT files".
    ASSERT_EQ(Keys(x.Display(), window, {"Down", "Tab", "space", "Return"}), 0);
    auto result = allowed.get();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The tray saves the pair and signals the service, which reloads its list.
    ASSERT_TRUE(WaitFor([&] {
        return ReadText(serviceLog_).find("USER_PROCDATA.TXT: 1 processes") != std::string::npos;
    })) << ReadText(trayLog_) << ReadText(serviceLog_);
    // The next rm of a protected .txt file passes without a question.
    const int asked = Questions();
    auto other = nvfilter::Shell("rm -f '" + (c_ / "docs" / "other.txt").string() + "'");
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_FALSE(fs::exists(c_ / "docs" / "other.txt"));
    EXPECT_EQ(Questions(), asked) << ReadText(serviceLog_);
}

TEST_F(TrayEndToEnd, ProtectionDisabledAnswersIgnore) {
    // The service asks (it read an active mode); the tray reads mode 0 and lets it pass.
    SetMode(2);
    StartService();
    SetMode(0);
    StartTray();
    WaitLoggedIn();
    auto result = Rm();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(FileThere());
    EXPECT_GE(Questions(), 1);
}

TEST_F(TrayEndToEnd, ASecondTrayEndsAtOnce) {
    StartTray();
    const win::HWND first = win::FindWindow(nv::kTrayWindowClass);
    pid_t second = Spawn({(program_ / "Norvane_Tray.exe").string(), "/DEBUG"}, root_.path() / "second.log",
                         {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(WaitExit(second, 20000), 0);
    EXPECT_EQ(win::FindWindow(nv::kTrayWindowClass), first);
    EXPECT_EQ(WaitExit(tray_, 300), -1) << "the first tray must run on";
}

TEST_F(TrayEndToEnd, StopEventAndMessageZeroEndTheTray) {
    StartService();
    StartTray();
    WaitLoggedIn();
    ASSERT_EQ(Nvadm({"event", "set", nv::kEvStopTray}).exitCode, 0);
    EXPECT_EQ(WaitExit(tray_, 20000), 0) << ReadText(trayLog_);
    Nvadm({"event", "reset", nv::kEvStopTray});

    StartTray();
    WaitLoggedIn();
    auto sent = Nvadm({"win", "send", nv::kTrayWindowClass, nv::kMsgTray, "0", "0"});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.out, "1\n");
    EXPECT_EQ(WaitExit(tray_, 20000), 0) << ReadText(trayLog_);
    EXPECT_NE(Nvadm({"win", "find", nv::kTrayWindowClass}).exitCode, 0);
}

TEST_F(TrayEndToEnd, TheStartUpWindowShowsOncePerSession) {
    Xvfb x(root_.path());
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    nv::WriteInt(nv::kValShowStartupScreen, 1);
    SetMode(2);
    StartTray(x.Display());
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = FindXWindow(x.Display(), "Norvane - Your computer is secure!")).empty(); }))
        << ReadText(trayLog_);
    EXPECT_EQ(Nvadm({"win", "prop", "get", nv::kPropStartup}).out, "1\n");
    // OK hides it; a second start in the session shows none.
    ASSERT_EQ(Keys(x.Display(), window, {"Return"}), 0);
    EXPECT_TRUE(WaitFor([&] { return FindXWindow(x.Display(), "Norvane - Your computer is secure!").empty(); }));
    Kill(tray_);
    StartTray(x.Display());
    WaitFor([&] { return !FindXWindow(x.Display(), "Norvane - Your computer is secure!").empty(); }, std::chrono::milliseconds(3000));
    EXPECT_TRUE(FindXWindow(x.Display(), "Norvane - Your computer is secure!").empty());
}

TEST_F(TrayEndToEnd, WindowMessagesAreAnsweredWithOne) {
    StartTray();
    const win::UINT message = win::RegisterWindowMessage(nv::kMsgTray);
    for (win::WPARAM wParam : {1, 2, 3, 10, 11}) {
        uintptr_t answer = 0;
        ASSERT_NE(win::SendMessageTimeout(win::FindWindow(nv::kTrayWindowClass), message, wParam, 0, 0, 5000, &answer), 0)
            << wParam;
        EXPECT_EQ(answer, 1u) << wParam;
    }
    // The update balloons of wParam 10 and 11 (logged, and shown where there is an icon).
    EXPECT_TRUE(WaitFor([&] {
        const std::string log = ReadText(trayLog_);
        return log.find("ShowBalloon Norvane Update: Norvane will now install application and database updates.") !=
                   std::string::npos &&
               log.find("ShowBalloon Norvane Update: Norvane has been successfully updated.") != std::string::npos;
    })) << ReadText(trayLog_);
    EXPECT_EQ(WaitExit(tray_, 200), -1) << ReadText(trayLog_);
}

TEST_F(TrayEndToEnd, MissingServiceShowsTheNotActiveDialogAndExitEndsTheTray) {
    Xvfb x(root_.path());
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    StartTray(x.Display(), false);
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] {
        return !(dialog = FindXWindow(x.Display(), "Norvane - Deletion Prevention Service Is Not Active")).empty();
    })) << ReadText(trayLog_);
    // Focus starts on the action button; Tab reaches "Exit".
    ASSERT_EQ(Keys(x.Display(), dialog, {"Tab", "space"}), 0);
    EXPECT_EQ(WaitExit(tray_, 20000), 0) << ReadText(trayLog_);
}

TEST_F(TrayEndToEnd, InstallModeFromTheIconMenuLetsProtectedFilesChangeUntilItsTimeIsUp) {
    ASSERT_TRUE(HaveTrayer()) << kNeedsTrayer;
    Xvfb x(root_.path());
    NotificationArea area(x, root_.path());
    StartWithNotificationArea(x, area);
    ASSERT_FALSE(AppendPasses(c_ / "docs" / "mine.txt")) << "protection must be on before install mode";
    ASSERT_TRUE(WaitFor([&] { return AnyTrayWindow(x); })) << "Deny & Report shows its window";
    ASSERT_EQ(Keys(x.Display(), FindXWindow(x.Display(), "Norvane - "), {"Return"}), 0);
    ASSERT_TRUE(WaitFor([&] { return !AnyTrayWindow(x); }));

    const Clock::time_point chosen = Clock::now();
    SwitchInstallModeOn(x);
    // Every question is answered "ignore", and no window comes.
    const int asked = Questions();
    auto removed = Rm();
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(FileThere());
    EXPECT_GT(Questions(), asked) << "the service asked the tray";
    EXPECT_FALSE(WaitFor([&] { return AnyTrayWindow(x); }, std::chrono::milliseconds(2000)));

    // The main thread ends install mode once the chosen minute has passed.
    Clock::time_point lastPassed = chosen;
    bool ended = false;
    while (!ended && Clock::now() - chosen < std::chrono::seconds(150)) {
        if (AppendPasses(c_ / "docs" / "other.txt")) {
            lastPassed = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } else {
            ended = true;
        }
    }
    ASSERT_TRUE(ended) << "install mode did not end\n" << ReadText(trayLog_);
    EXPECT_GE(lastPassed - chosen, std::chrono::seconds(55)) << "install mode ended before its minute";
    EXPECT_TRUE(fs::exists(c_ / "docs" / "other.txt"));
    // Deny & Report again: the blocked change is reported (as a repeated attempt of that process
    // or as its first).
    EXPECT_TRUE(WaitFor([&] { return !FindXWindow(x.Display(), "Norvane - Attempts? to modify").empty(); }))
        << ReadText(trayLog_);
}

TEST_F(TrayEndToEnd, ReEnableProtectionFromTheIconMenuEndsInstallModeAtOnce) {
    ASSERT_TRUE(HaveTrayer()) << kNeedsTrayer;
    Xvfb x(root_.path());
    NotificationArea area(x, root_.path());
    StartWithNotificationArea(x, area);
    SwitchInstallModeOn(x);
    EXPECT_TRUE(AppendPasses(c_ / "docs" / "other.txt"));
    EXPECT_FALSE(WaitFor([&] { return AnyTrayWindow(x); }, std::chrono::milliseconds(1000)));
    // The same item now reads "Re-enable Protection" and asks nothing.
    ASSERT_FALSE(OpenIconMenu(x).empty());
    ASSERT_EQ(ChooseInstallModeItem(x), 0);
    EXPECT_TRUE(WaitFor([&] { return !AppendPasses(c_ / "docs" / "other.txt"); }, std::chrono::milliseconds(10000),
                        std::chrono::milliseconds(200)))
        << ReadText(trayLog_);
    EXPECT_TRUE(FindXWindow(x.Display(), "Norvane - Install/Modify Mode").empty()) << "no dialog when switching off";
    EXPECT_TRUE(nvfilter::Denied(Rm()));
    EXPECT_TRUE(FileThere());
}

}  // namespace
