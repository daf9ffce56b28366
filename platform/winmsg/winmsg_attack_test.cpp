// What another local user (nobody) cannot do to root's windows and tables: remove or replace
// root's files, plant links where root writes, pass a window off as root's or point root's
// send at another program's socket, or stall root with a lock or a window that never answers.
// Each attack runs as nobody on a fresh machine root; the legitimate use is checked alongside.
// These tests need root to switch users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/test_support.h"
#include "platform/root/machine_root.h"
#include "platform/winmsg/winmsg.h"
#include "platform/winmsg/winmsg_internal.h"
#include "platform/winmsg/winmsg_test_support.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;
using namespace win;
using kerneltest::BecomeNobody;
using kerneltest::MsSince;
using winmsgtest::Child;
using winmsgtest::LinePipe;

constexpr uid_t kNobody = 65534;
constexpr uint32_t kSession = 7;

class WinMsgAttack : public ::testing::Test {
protected:
    void SetUp() override { setenv("NORVANE_SESSION", std::to_string(kSession).c_str(), 1); }
    void TearDown() override { unsetenv("NORVANE_SESSION"); }
    static fs::path TablesDir() { return GlobalObjectsDir() / "winmsg"; }
    static fs::path WindowsDir() { return SessionObjectsDir(kSession) / "windows"; }

    nvtest::TempRoot root_;
};

HWND AsHwnd(uintptr_t value) { return reinterpret_cast<HWND>(value); }
uintptr_t Value(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

// A process with one window of the class: says "ready <hwnd>", then reports each message as
// "got <msg> <wParam> uid <sender uid>" and answers sends with wParam + 1. A hung window
// never looks at its messages.
int WindowChild(const LinePipe& out, const char* className, bool asNobody, bool hung = false) {
    if (asNobody && !BecomeNobody()) return 90;
    MessageLoop loop;
    HWND hwnd = loop.CreateWindow(className, [&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        out.Write("got " + std::to_string(msg) + " " + std::to_string(w) + " uid " +
                  std::to_string(CurrentMessageSender()->uid));
        return static_cast<LRESULT>(w + 1);
    });
    if (hwnd == nullptr) return 2;
    out.Write("ready " + std::to_string(Value(hwnd)));
    if (hung) {
        while (true) pause();
    }
    return loop.Run();
}

HWND ReadyHandle(LinePipe& lines) {
    auto line = lines.Read();
    if (!line || line->rfind("ready ", 0) != 0) return nullptr;
    return AsHwnd(std::stoull(line->substr(6)));
}

bool WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// A listening window socket of the calling user at path; its descriptor (kept open).
int ListenAt(const fs::path& path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string text = path.string();
    if (fd < 0 || text.size() >= sizeof addr.sun_path) return -1;
    text.copy(addr.sun_path, text.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) return -1;
    return fd;
}

TEST_F(WinMsgAttack, NobodyCannotPlantOrReplaceFilesInRootsTableFolder) {
    NV_REQUIRE_ROOT();
    ASSERT_TRUE(EnsureRootFolder(RunDir(), 0755) && EnsureRootFolder(GlobalObjectsDir(), 01777));
    // A root file that a followed link would change.
    const fs::path victim = root_.path() / "victim";
    ASSERT_TRUE(WriteText(victim, "root's own\n"));
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);

    // Nobody makes the tables folder before root does: it is set aside.
    Child early([&] { return BecomeNobody() && mkdir(TablesDir().c_str(), 0777) == 0 ? 0 : 1; });
    ASSERT_EQ(early.Wait(), 0);
    ASSERT_NE(RegisterWindowMessage("wmRootFirst"), 0u);
    struct stat st {};
    ASSERT_EQ(lstat(TablesDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    // Into root's folder nobody plants links and rows under root's names, before root
    // writes those tables.
    Child plant([&] {
        if (!BecomeNobody()) return 90;
        if (symlink(victim.c_str(), (TablesDir() / "atoms.0.lock").c_str()) != 0) return 1;
        if (symlink(victim.c_str(), (TablesDir() / (".atoms.0.tmp" + std::to_string(getppid()))).c_str()) != 0) return 2;
        return WriteText(TablesDir() / "atoms.0", "C123\t5\t1\tPlantedAtom\n") ? 0 : 3;
    });
    ASSERT_EQ(plant.Wait(), 0);
    ATOM atom = GlobalAddAtom("RootAtom");
    ASSERT_NE(atom, 0);
    EXPECT_EQ(GlobalFindAtom("PlantedAtom"), 0) << "a file nobody wrote under root's name counted as root's";
    EXPECT_EQ(GlobalFindAtom("RootAtom"), atom);
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "root's own\n");
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const char* name : {"atoms.0", "atoms.0.lock", "messages.0", "messages.0.lock"}) {
        ASSERT_EQ(lstat((TablesDir() / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_uid, 0u) << name;
    }

    // Root's files in the tables and windows folders stay root's: nobody can remove
    // or replace them, or open root's writer locks. Nobody's own use goes on.
    ASSERT_TRUE(SetProp(GetDesktopWindow(), "propRoot", 5));
    auto window = Window::Create("classRootService", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    ASSERT_TRUE(window);
    const std::string base = winmsg::HandleName(window->Handle());
    const std::vector<fs::path> rootsFiles = {
        TablesDir() / "messages.0", TablesDir() / "atoms.0", TablesDir() / "messages.0.lock",
        WindowsDir() / "desktop" / "props.0", WindowsDir() / (base + ".info"), WindowsDir() / (base + ".sock")};
    const UINT rootMessage = RegisterWindowMessage("wmShared");
    LinePipe lines;
    Child attack([&] {
        if (!BecomeNobody()) return 90;
        const fs::path own = TablesDir() / "nobody-file";
        if (!WriteText(own, "x\n")) return 1;
        for (const auto& file : rootsFiles) {
            if (unlink(file.c_str()) == 0 || rename(own.c_str(), file.c_str()) == 0) {
                lines.Write("replaced " + file.string());
            }
        }
        for (const char* lock : {"messages.0.lock", "atoms.0.lock"}) {
            if (open((TablesDir() / lock).c_str(), O_RDONLY) >= 0) lines.Write(std::string("opened ") + lock);
        }
        ATOM own_atom = GlobalAddAtom("NobodyAtom");
        lines.Write("use " + std::to_string(RegisterWindowMessage("WMSHARED")) + " " + std::to_string(own_atom) + " " +
                    std::to_string(GetProp(GetDesktopWindow(), "propRoot")) + " " +
                    std::to_string(SetProp(GetDesktopWindow(), "propShared", 3)));
        return 0;
    });
    EXPECT_EQ(attack.Wait(), 0);
    auto line = lines.Read();
    ASSERT_TRUE(line);
    std::istringstream use(*line);
    std::string word;
    UINT seenMessage = 0, seenAtom = 0;
    intptr_t seenProp = 0;
    int setOk = 0;
    use >> word >> seenMessage >> seenAtom >> seenProp >> setOk;
    ASSERT_EQ(word, "use") << *line;
    EXPECT_EQ(seenMessage, rootMessage);
    EXPECT_EQ(GlobalFindAtom("NobodyAtom"), seenAtom);
    EXPECT_EQ(seenProp, 5);
    EXPECT_EQ(setOk, 1);
    EXPECT_EQ(GetProp(GetDesktopWindow(), "propShared"), 3);
    EXPECT_TRUE(IsWindow(window->Handle()));
    EXPECT_EQ(FindWindow("classRootService"), window->Handle());
}

TEST_F(WinMsgAttack, NobodyCannotSendRootsWindowFilesThroughALink) {
    NV_REQUIRE_ROOT();
    ASSERT_TRUE(EnsureRootFolder(RunDir(), 0755) && EnsureRootFolder(RunDir() / "session", 01777));
    const fs::path elsewhere = root_.path() / "elsewhere";
    ASSERT_TRUE(fs::create_directory(elsewhere));
    // Nobody comes first in the session and makes its windows folder a link to a folder of
    // its choosing.
    Child plant([&] {
        if (!BecomeNobody() || mkdir(SessionObjectsDir(kSession).c_str(), 01777) != 0) return 1;
        return symlink(elsewhere.c_str(), WindowsDir().c_str()) == 0 ? 0 : 2;
    });
    ASSERT_EQ(plant.Wait(), 0);
    auto window = Window::Create("classRootService", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    EXPECT_FALSE(window);
    EXPECT_FALSE(SetProp(GetDesktopWindow(), "propRoot", 1));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "root wrote through nobody's link";
}

TEST_F(WinMsgAttack, NobodyCannotPassAWindowOffAsRootsNorPointRootAtAnotherSocket) {
    NV_REQUIRE_ROOT();
    LinePipe rootLines;
    Child rootWindow([&] { return WindowChild(rootLines, "classRootService", /*asNobody=*/false); });
    HWND rootHwnd = ReadyHandle(rootLines);
    ASSERT_NE(rootHwnd, nullptr);
    LinePipe trayLines;
    Child tray([&] { return WindowChild(trayLines, "classNorvaneTray", /*asNobody=*/true); });
    HWND trayHwnd = ReadyHandle(trayLines);
    ASSERT_NE(trayHwnd, nullptr);

    // Nobody makes a window of root's class, and forges records: one that names root as its
    // owner, one that names root's process, and an honest one whose socket is a link to
    // root's window.
    const HWND forgedRoot = AsHwnd(0x7FFFFFF0), forgedPid = AsHwnd(0x7FFFFFE0), swapped = AsHwnd(0x7FFFFFD0);
    LinePipe forgerLines;
    Child forger([&] {
        if (!BecomeNobody()) return 90;
        auto own = Window::Create("classRootService", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        if (!own) return 1;
        winmsg::WindowRecord record;
        record.uid = 0;
        record.pid = rootWindow.Pid();
        record.startTime = winmsg::ProcessStartTime(rootWindow.Pid());
        record.sequence = ~0ull >> 1;
        record.className = "classForged";
        const fs::path dir = WindowsDir();
        if (ListenAt(dir / (winmsg::HandleName(forgedRoot) + ".sock")) < 0 ||
            ListenAt(dir / (winmsg::HandleName(forgedPid) + ".sock")) < 0) {
            return 2;
        }
        if (!WriteText(dir / (winmsg::HandleName(forgedRoot) + ".info"), winmsg::FormatRecord(record))) return 3;
        record.uid = kNobody;
        if (!WriteText(dir / (winmsg::HandleName(forgedPid) + ".info"), winmsg::FormatRecord(record))) return 4;
        record.pid = getpid();
        record.startTime = winmsg::ProcessStartTime(getpid());
        record.className = "classSwap";
        if (symlink((dir / (winmsg::HandleName(rootHwnd) + ".sock")).c_str(),
                    (dir / (winmsg::HandleName(swapped) + ".sock")).c_str()) != 0 ||
            !WriteText(dir / (winmsg::HandleName(swapped) + ".info"), winmsg::FormatRecord(record))) {
            return 5;
        }
        forgerLines.Write("ready " + std::to_string(Value(own->Handle())) + " " +
                          std::to_string(Value(FindWindow("classRootService"))));
        pause();
        return 0;
    });
    auto forged = forgerLines.Read();
    ASSERT_TRUE(forged) << "the forger failed with " << forger.Wait();
    std::istringstream in(forged->substr(6));
    uintptr_t nobodysOwn = 0, nobodysFind = 0;
    in >> nobodysOwn >> nobodysFind;
    EXPECT_EQ(nobodysFind, nobodysOwn) << "a user finds its own window of a class first";

    // Root finds its own window of its class, and none of the forged ones.
    EXPECT_EQ(FindWindow("classRootService"), rootHwnd);
    EXPECT_EQ(FindWindow("classForged"), nullptr);
    EXPECT_FALSE(IsWindow(forgedRoot));
    EXPECT_FALSE(IsWindow(forgedPid));
    EXPECT_EQ(GetWindowProcessId(forgedRoot), 0);
    // The swapped socket leads to root's window: root's post must not arrive there.
    EXPECT_EQ(FindWindow("classSwap"), swapped);
    EXPECT_FALSE(PostMessage(swapped, WM_USER + 5, 55, 0));
    EXPECT_EQ(LastWinMsgError(), WinMsgError::AccessDenied);
    EXPECT_EQ(SendMessageTimeout(swapped, WM_USER + 5, 56, 0, SMTO_ABORTIFHUNG, 2000, nullptr), 0);
    EXPECT_EQ(LastWinMsgError(), WinMsgError::AccessDenied);
    ASSERT_TRUE(PostMessage(rootHwnd, WM_USER + 6, 66, 0));
    EXPECT_EQ(rootLines.Read(), "got " + std::to_string(WM_USER + 6) + " 66 uid 0")
        << "root's window got a message meant for nobody's";

    // Nobody's real window: root finds it, sees whose it is, and messages it.
    EXPECT_EQ(FindWindow("classNorvaneTray"), trayHwnd);
    uid_t owner = 0;
    ASSERT_TRUE(GetWindowUserId(trayHwnd, owner));
    EXPECT_EQ(owner, kNobody);
    ASSERT_TRUE(PostMessage(trayHwnd, WM_USER + 1, 11, 0));
    EXPECT_EQ(trayLines.Read(), "got " + std::to_string(WM_USER + 1) + " 11 uid 0");
    uintptr_t result = 0;
    ASSERT_NE(SendMessageTimeout(trayHwnd, WM_USER + 1, 12, 0, SMTO_ABORTIFHUNG, 10000, &result), 0);
    EXPECT_EQ(result, 13u);
    EXPECT_EQ(trayLines.Read(), "got " + std::to_string(WM_USER + 1) + " 12 uid 0");
    // And another process of nobody's (the center) finds and posts to it.
    Child center([&] {
        if (!BecomeNobody()) return 90;
        HWND found = FindWindow("classNorvaneTray");
        if (found != trayHwnd) return 1;
        return PostMessage(found, WM_USER + 2, 22, 0) ? 0 : 2;
    });
    EXPECT_EQ(center.Wait(), 0);
    EXPECT_EQ(trayLines.Read(), "got " + std::to_string(WM_USER + 2) + " 22 uid " + std::to_string(kNobody));

    PostMessage(trayHwnd, WM_CLOSE, 0, 0);
    PostMessage(rootHwnd, WM_CLOSE, 0, 0);
}

TEST_F(WinMsgAttack, NobodyCannotStallRootWithLocksOrAWindowThatNeverAnswers) {
    NV_REQUIRE_ROOT();
    // Root's tables, properties and a window exist, so that every file nobody could lock is there.
    ASSERT_NE(RegisterWindowMessage("wmPrepared"), 0u);
    ASSERT_NE(GlobalAddAtom("PreparedAtom"), 0);
    ASSERT_TRUE(SetProp(GetDesktopWindow(), "propPrepared", 1));
    auto prepared = Window::Create("classPrepared", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    ASSERT_TRUE(prepared);

    LinePipe lockerLines;
    Child locker([&] {
        if (!BecomeNobody()) return 90;
        int locked = 0;
        // A counter file where the shared handle counter used to be, for good measure.
        int counter = open((TablesDir() / "hwnd-counter").c_str(), O_RDWR | O_CREAT, 0666);
        if (counter >= 0 && flock(counter, LOCK_EX | LOCK_NB) == 0) ++locked;
        for (const fs::path& dir : {TablesDir(), WindowsDir(), WindowsDir() / "desktop"}) {
            for (const auto& entry : fs::directory_iterator(dir)) {
                int fd = open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
                if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ++locked;  // kept open
            }
        }
        lockerLines.Write("locked " + std::to_string(locked));
        pause();
        return 0;
    });
    auto lockedLine = lockerLines.Read();
    ASSERT_TRUE(lockedLine) << "the locker failed with " << locker.Wait();
    EXPECT_GE(std::stoi(lockedLine->substr(7)), 4) << "nobody locked too little for the test to mean anything";
    LinePipe hungLines;
    Child hung([&] { return WindowChild(hungLines, "classHung", /*asNobody=*/true, /*hung=*/true); });
    HWND hungHwnd = ReadyHandle(hungLines);
    ASSERT_NE(hungHwnd, nullptr);

    // Root goes on, in a child so that a stall fails the test instead of hanging it.
    LinePipe rootLines;
    Child rootWork([&] {
        auto window = Window::Create("classAfterLocks", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        if (!window) return 1;
        if (RegisterWindowMessage("wmAfterLocks") == 0) return 2;
        ATOM atom = GlobalAddAtom("AtomAfterLocks");
        if (atom == 0 || GlobalDeleteAtom(atom) != 0) return 3;
        if (!SetProp(GetDesktopWindow(), "propAfterLocks", 9) || RemoveProp(GetDesktopWindow(), "propAfterLocks") != 9) {
            return 4;
        }
        auto start = std::chrono::steady_clock::now();
        uintptr_t result = 0;
        bool timedOut = SendMessageTimeout(hungHwnd, WM_USER, 1, 0, SMTO_ABORTIFHUNG, 300, &result) == 0 &&
                        LastWinMsgError() == WinMsgError::Timeout;
        rootLines.Write("done " + std::to_string(timedOut) + " " + std::to_string(static_cast<long>(MsSince(start))));
        return 0;
    });
    auto done = rootLines.Read(60000);
    ASSERT_TRUE(done) << "root's window-message calls stalled behind nobody's locks";
    EXPECT_EQ(rootWork.Wait(), 0);
    std::istringstream in(done->substr(5));
    int timedOut = 0;
    long ms = 0;
    in >> timedOut >> ms;
    EXPECT_EQ(timedOut, 1);
    EXPECT_LT(ms, 10000) << "a send to a window that never answers held root past its time-out";
}

}  // namespace
