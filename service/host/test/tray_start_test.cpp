// RunTray on real processes: the tray agent starts on the desktop of the console session,
// as the user of that session's "explorer.exe".
#include "service/host/tray_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/settings/settings.h"
#include "common/sys/process_utils.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/process/session_user.h"
#include "platform/root/machine_root.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kProgramFolder = "C:\\Program Files\\Norvane\\";

// Sessions are machine-wide: each test process takes numbers of its own, so that tests
// running at the same time never find each other's desktop.
uint32_t OwnSession(uint32_t n) { return 100000 + static_cast<uint32_t>(getpid()) % 100000 * 4 + n; }

class TrayStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
        win::InitMachineRoot();
        program_ = *win::DrivePathToHost(kProgramFolder);
        fs::create_directories(program_);
        fs::permissions(program_, fs::perms(0755));
        out_ = root_.path() / "drive_c" / "out";
        fs::create_directory(out_);
        fs::permissions(out_, fs::perms(01777));
    }
    void TearDown() override {
        for (auto& explorer : explorers_) {
            kill(explorer.pid(), SIGKILL);
            explorer.Wait(10000);
        }
    }
    // The desktop of a user in a session: a long sleep named explorer.exe, its environment
    // marked with `mark`.
    void StartDesktop(uint32_t session, uid_t uid = nvtest::kNobody, const std::string& mark = "nobody-desktop") {
        const fs::path windows = root_.path() / "drive_c" / "Windows";
        if (!fs::exists(windows / "explorer.exe")) fs::copy_file("/bin/sleep", windows / "explorer.exe");
        win::LaunchOptions desktop;
        desktop.uid = uid;
        desktop.gid = uid;
        desktop.sessionId = session;
        desktop.environment = std::vector<std::string>{"DESKTOP_MARK=" + mark, "PATH=/usr/bin:/bin"};
        explorers_.push_back(win::CreateProcess("C:\\Windows\\explorer.exe 60", desktop));
        const pid_t pid = explorers_.back().pid();
        for (int i = 0; i < 500; ++i) {
            auto p = win::QueryProcess(pid);
            if (p && p->imageName == "explorer.exe" && p->sessionId == session) break;
            usleep(10000);
        }
    }
    // The tray: writes its user, session, desktop mark and argument count.
    void WriteTray() {
        fs::path tray = program_ / "Norvane_Tray.exe";
        std::ofstream(tray) << "#!/bin/sh\necho $(id -u) $NORVANE_SESSION $DESKTOP_MARK $# > " << (out_ / "tray.txt").string()
                            << "\n";
        fs::permissions(tray, fs::perms(0755));
    }
    std::string TrayReport() {
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(out_ / "tray.txt");
            std::string line;
            if (std::getline(in, line) && !line.empty()) return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    nvtest::TempRoot root_;
    fs::path program_;
    fs::path out_;
    std::vector<win::ProcessHandle> explorers_;
};

TEST_F(TrayStartTest, StartsTheTrayAsTheConsoleUser) {
    const uint32_t session = OwnSession(0);
    StartDesktop(session);
    win::SetConsoleSessionId(session);
    ASSERT_TRUE(win::SetConsoleSessionUser(session, nvtest::kNobody));
    WriteTray();
    nv::WriteDateTime(nv::kValRunTrayNext, nv::NowAsDateTime() - 1.0);
    EXPECT_TRUE(nv::RunTray(kProgramFolder));
    EXPECT_EQ(TrayReport(), "65534 " + std::to_string(session) + " nobody-desktop 0");
    EXPECT_EQ(nv::ReadDateTime(nv::kValRunTrayNext, -1), 0.0);
}

TEST_F(TrayStartTest, WithoutATrayOrADesktopNothingStarts) {
    StartDesktop(OwnSession(1));
    win::SetConsoleSessionId(OwnSession(1));
    ASSERT_TRUE(win::SetConsoleSessionUser(OwnSession(1), nvtest::kNobody));
    nv::WriteDateTime(nv::kValRunTrayNext, 45000.5);
    EXPECT_FALSE(nv::RunTray(kProgramFolder));  // no Norvane_Tray.exe
    EXPECT_EQ(nv::ReadDateTime(nv::kValRunTrayNext, -1), 0.0);

    WriteTray();
    win::SetConsoleSessionId(OwnSession(2));  // a console session without a desktop
    nv::WriteDateTime(nv::kValRunTrayNext, 45000.5);
    EXPECT_FALSE(nv::RunTray(kProgramFolder));
    EXPECT_EQ(nv::ReadDateTime(nv::kValRunTrayNext, -1), 0.0);
    EXPECT_FALSE(fs::exists(out_ / "tray.txt"));
}

// Another user runs a program named explorer.exe that claims the console session, and
// started before the console user's desktop: the tray still starts as the console user,
// with that user's environment.
TEST_F(TrayStartTest, AnotherUsersExplorerLendsNeitherItsUserNorItsEnvironment) {
    constexpr uid_t kOtherUser = 65533;
    const uint32_t session = OwnSession(3);
    StartDesktop(session, kOtherUser, "other-desktop");
    StartDesktop(session);
    win::SetConsoleSessionId(session);
    ASSERT_TRUE(win::SetConsoleSessionUser(session, nvtest::kNobody));
    WriteTray();
    EXPECT_TRUE(nv::RunTray(kProgramFolder));
    EXPECT_EQ(TrayReport(), "65534 " + std::to_string(session) + " nobody-desktop 0");
}

// The session's user is believed only from a record of root's: without one, or from one
// that a user could have written, no tray starts, whoever runs a desktop there.
TEST_F(TrayStartTest, WithoutARecordOnlyRootCouldWriteNoTrayStarts) {
    const uint32_t session = OwnSession(4);
    StartDesktop(session);
    win::SetConsoleSessionId(session);
    WriteTray();
    EXPECT_FALSE(nv::RunTray(kProgramFolder));  // no record
    ASSERT_TRUE(win::SetConsoleSessionUser(session + 1, nvtest::kNobody));
    EXPECT_FALSE(nv::RunTray(kProgramFolder));  // a record of another session
    ASSERT_TRUE(win::SetConsoleSessionUser(session, nvtest::kNobody));
    const fs::path record = root_.path() / "run" / "console-user";
    ASSERT_EQ(chown(record.c_str(), nvtest::kNobody, nvtest::kNobody), 0);
    EXPECT_FALSE(nv::RunTray(kProgramFolder));  // a user's file
    EXPECT_FALSE(fs::exists(out_ / "tray.txt"));
    ASSERT_EQ(chown(record.c_str(), 0, 0), 0);
    EXPECT_TRUE(nv::RunTray(kProgramFolder));
    EXPECT_EQ(TrayReport(), "65534 " + std::to_string(session) + " nobody-desktop 0");
}

TEST(TrayStartDue, OnlyAPassedMomentIsDue) {
    struct Case {
        double next, now;
        bool due;
    };
    for (const Case& c : {Case{0, 45000, false}, Case{45000.5, 45000.4, false}, Case{45000.5, 45000.5, false},
                          Case{45000.5, 45000.6, true}}) {
        EXPECT_EQ(nv::TrayStartDue(c.next, c.now), c.due) << c.next << " " << c.now;
    }
}

}  // namespace
