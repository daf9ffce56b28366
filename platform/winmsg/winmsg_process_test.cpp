// Window messages between real processes: each child is a forked process with windows of
// its own; lines on a pipe tell the test what the child saw.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/root/machine_root.h"
#include "platform/winmsg/winmsg.h"
#include "platform/winmsg/winmsg_test_support.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;
using namespace win;
using winmsgtest::Child;
using winmsgtest::LinePipe;

// Used as both the group and the user id that the other-user test switches to.
constexpr uid_t kNobody = 65534;

// Every test runs in session 5, so the killed-window test must look under SessionObjectsDir(5).
// The variable is removed again after each test.
class WinMsgProcesses : public ::testing::Test {
protected:
    void SetUp() override { setenv("NORVANE_SESSION", "5", 1); }
    void TearDown() override { unsetenv("NORVANE_SESSION"); }

    // A member, so it is built before SetUp and destroyed only after TearDown.
    nvtest::TempRoot root_;
};

// The child's window: reports every registered "wmNorvaneTray" message, answers sends, and
// ends its loop on wParam 0.
int TrayChild(const LinePipe& out, bool dispatch = true) {
    // The parent registers the same name with different case and expects the same id back, which
    // this child reports on its ready line.
    UINT message = RegisterWindowMessage("wmNorvaneTray");
    MessageLoop loop;
    // WM_COPYDATA is handled before the registered-message check. Any other message that is not
    // the registered one returns -1.
    HWND hwnd = loop.CreateWindow("classNorvaneTray", [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        const MessageSender* sender = CurrentMessageSender();
        if (msg == WM_COPYDATA) {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            // This checksum folds each byte as sum * 31 + byte, and the test recomputes it over
            // its own payload. For the bytes "ab": 0*31+97 = 97, then 97*31+98 = 3105.
            uint64_t sum = 0;
            const auto* bytes = static_cast<const uint8_t*>(cds->lpData);
            for (uint32_t i = 0; i < cds->cbData; ++i) sum = sum * 31 + bytes[i];
            out.Write("copy " + std::to_string(cds->dwData) + " " + std::to_string(cds->cbData) + " " +
                      std::to_string(sum));
            // Returning cbData makes the sender's result equal the payload size, which
            // CopyDataReachesAnotherProcess checks.
            return static_cast<LRESULT>(cds->cbData);
        }
        if (msg != message) return -1;
        // The line reads "msg <w> <l> sent|posted pid <pid> uid <uid>". Tests compare it whole for
        // posts and by prefix substring for sends.
        out.Write("msg " + std::to_string(w) + " " + std::to_string(l) + " " + (sender->sent ? "sent" : "posted") +
                  " pid " + std::to_string(sender->pid) + " uid " + std::to_string(sender->uid));
        // wParam 0 makes Run return 0, so a child that was told to stop exits with 0, and the
        // tests check that code through Wait.
        if (w == 0) loop.Quit(0);
        // The result is w * 2 + l. A send of (20, 3) yields 43, and the other user's send of (4,
        // 1) yields 9.
        return static_cast<LRESULT>(w * 2 + static_cast<WPARAM>(l));
    });
    // Exit code 2 marks a failed CreateWindow. This return happens before any ready line is
    // written.
    if (hwnd == nullptr) return 2;
    // The handle is written as a decimal integer followed by the message id. ParseReady reads both
    // back in that order.
    out.Write("ready " + std::to_string(reinterpret_cast<uintptr_t>(hwnd)) + " " + std::to_string(message));
    // The window exists and can be found, but nothing ever runs the loop. Sends to it therefore
    // cannot be answered.
    if (!dispatch) {
        while (true) pause();  // a hung window: never looks at its messages
    }
    return loop.Run();
}

HWND ParseReady(const std::optional<std::string>& line, UINT* message = nullptr) {
    // Any missing line, or one not starting with "ready ", yields nullptr. substr(6) drops exactly
    // that prefix.
    if (!line || line->rfind("ready ", 0) != 0) return nullptr;
    std::istringstream in(line->substr(6));
    uintptr_t value = 0;
    UINT id = 0;
    in >> value >> id;
    if (message != nullptr) *message = id;
    return reinterpret_cast<HWND>(value);
}

TEST_F(WinMsgProcesses, FindPostAndSendToAWindowOfAnotherProcess) {
    LinePipe lines;
    Child child([&] { return TrayChild(lines); });
    UINT childMessage = 0;
    HWND hwnd = ParseReady(lines.Read(), &childMessage);
    ASSERT_NE(hwnd, nullptr);

    // The same registered id in both processes, and the window found by class.
    UINT message = RegisterWindowMessage("WMNORVANETRAY");
    EXPECT_EQ(message, childMessage);
    EXPECT_EQ(FindWindow("classNorvaneTray"), hwnd);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(GetWindowProcessId(hwnd), child.Pid());

    // Fifty posts are sent before any line is read, and the lines are then checked in the same
    // order. Posted messages must therefore arrive in order, each with lParam i + 1000.
    for (int i = 1; i <= 50; ++i) ASSERT_TRUE(PostMessage(hwnd, message, static_cast<WPARAM>(i), i + 1000));
    for (int i = 1; i <= 50; ++i) {
        auto line = lines.Read();
        ASSERT_TRUE(line);
        // The sender seen by the child is this test process, with its pid and effective uid.
        EXPECT_EQ(*line, "msg " + std::to_string(i) + " " + std::to_string(i + 1000) + " posted pid " +
                             std::to_string(getpid()) + " uid " + std::to_string(geteuid()));
    }
    uintptr_t result = 0;
    // The result is 20 * 2 + 3 = 43.
    ASSERT_NE(SendMessageTimeout(hwnd, message, 20, 3, SMTO_ABORTIFHUNG, 10000, &result), 0);
    EXPECT_EQ(result, 43u);
    auto sentLine = lines.Read();
    ASSERT_TRUE(sentLine);
    EXPECT_NE(sentLine->find("msg 20 3 sent"), std::string::npos);

    // wParam 0 ends the child's loop. Once the child has exited, its window can no longer be found
    // by handle or by class.
    ASSERT_TRUE(PostMessage(hwnd, message, 0, 0));
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(FindWindow("classNorvaneTray"), nullptr);
}

TEST_F(WinMsgProcesses, CopyDataReachesAnotherProcess) {
    LinePipe lines;
    Child child([&] { return TrayChild(lines); });
    HWND hwnd = ParseReady(lines.Read());
    ASSERT_NE(hwnd, nullptr);
    // There are three payloads. The first is empty. The second spans 23 bytes, so it takes the
    // literal's explicit "\0" and its terminator, two trailing NUL bytes. The third is 200000
    // bytes, more than kChunk, so it must travel in several packets.
    std::vector<std::string> payloads = {"", std::string("*P 77, *c 1,*a 5,text\0", 23), std::string(200000, 'q')};
    // A NUL byte in the middle shows the data is not cut short at a zero byte.
    payloads.back()[123] = '\0';
    for (size_t i = 0; i < payloads.size(); ++i) {
        COPYDATASTRUCT cds;
        // dwData carries the payload's index, so each reported line names which payload it was.
        cds.dwData = i;
        cds.cbData = static_cast<uint32_t>(payloads[i].size());
        cds.lpData = payloads[i].data();
        uintptr_t result = 0;
        ASSERT_NE(SendMessageTimeout(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 10000, &result), 0);
        EXPECT_EQ(result, payloads[i].size());
        uint64_t sum = 0;
        for (unsigned char c : payloads[i]) sum = sum * 31 + c;
        EXPECT_EQ(lines.Read(), "copy " + std::to_string(i) + " " + std::to_string(payloads[i].size()) + " " +
                                    std::to_string(sum));
    }
    // wParam 0 stops the child so that Wait returns its exit code.
    PostMessage(hwnd, RegisterWindowMessage("wmNorvaneTray"), 0, 0);
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(WinMsgProcesses, SendingToAHungWindowTimesOut) {
    LinePipe lines;
    Child child([&] { return TrayChild(lines, /*dispatch=*/false); });
    HWND hwnd = ParseReady(lines.Read());
    ASSERT_NE(hwnd, nullptr);
    UINT message = RegisterWindowMessage("wmNorvaneTray");
    uintptr_t result = 12345;
    // After 100 ms with no reply, the call returns 0, sets the Timeout error and leaves result as
    // it was.
    EXPECT_EQ(SendMessageTimeout(hwnd, message, 1, 1, SMTO_ABORTIFHUNG, 100, &result), 0);
    EXPECT_EQ(LastWinMsgError(), WinMsgError::Timeout);
    EXPECT_EQ(result, 12345u);  // untouched
    // Posting does not wait: the message queues for the day the window looks again.
    EXPECT_TRUE(PostMessage(hwnd, message, 1, 1));
    // The owner process still runs, so the handle stays a window even though it never answers.
    EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(WinMsgProcesses, AWindowWhoseProcessWasKilledIsAbsent) {
    LinePipe lines;
    Child child([&] { return TrayChild(lines); });
    HWND hwnd = ParseReady(lines.Read());
    ASSERT_NE(hwnd, nullptr);
    ASSERT_EQ(FindWindow("classNorvaneTray"), hwnd);
    // The window's files stay behind after the kill. Only the later lookups notice that the owner
    // is dead.
    child.Kill();

    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(FindWindow("classNorvaneTray"), nullptr);
    // A dead owner counts as an invalid handle, not as a timeout.
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
    EXPECT_EQ(LastWinMsgError(), WinMsgError::InvalidWindowHandle);
    EXPECT_EQ(SendMessageTimeout(hwnd, WM_USER, 0, 0, SMTO_ABORTIFHUNG, 100, nullptr), 0);
    // Its files were cleaned up by the lookups.
    size_t left = 0;
    // The desktop entry is skipped because it is a folder of the windows directory, not a window's
    // file.
    for (const auto& entry : fs::directory_iterator(SessionObjectsDir(5) / "windows")) {
        if (entry.path().filename() != "desktop") ++left;
    }
    EXPECT_EQ(left, 0u);
}

TEST_F(WinMsgProcesses, DesktopPropertiesAndAtomsAreSharedBetweenProcesses) {
    HWND desktop = GetDesktopWindow();
    // The property and the atom are made before the fork. The child's checks then show that it
    // reads them from the shared store.
    ASSERT_TRUE(SetProp(desktop, "propNorvaneStartup", 1));
    ATOM atom = GlobalAddAtom("NorvaneShared");
    ASSERT_NE(atom, 0);
    LinePipe lines;
    Child child([&] {
        // Each failing step returns its own code, so Wait tells which step failed.
        if (GetProp(GetDesktopWindow(), "propNorvaneStartup") != 1) return 1;
        if (!SetProp(GetDesktopWindow(), "KW2CACHECOUNTER", 41)) return 2;
        if (GlobalFindAtom("norvaneshared") != atom) return 3;
        if (GlobalGetAtomName(atom) != "NorvaneShared") return 4;
        if (GlobalAddAtom("NorvaneShared") != atom) return 5;  // a second reference
        // The child reports the id it got. The parent then checks that its own lookup of that name
        // gives the same id.
        lines.Write("child atom " + std::to_string(GlobalAddAtom("ChildAtom")));
        // The desktop of another session is another desktop.
        setenv("NORVANE_SESSION", "6", 1);
        if (GetProp(GetDesktopWindow(), "propNorvaneStartup") != 0) return 6;
        return 0;
    });
    auto line = lines.Read();
    // Wait comes before the property check so that the child's SetProp has finished.
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(GetProp(desktop, "KW2CACHECOUNTER"), 41);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "child atom " + std::to_string(GlobalFindAtom("ChildAtom")));
    // There are two references to the atom, the parent's and the child's. The first delete leaves
    // one reference, so the atom is still found.
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(GlobalFindAtom("NorvaneShared"), atom);  // the child's reference holds it
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
    // The second delete drops the last reference, and the name is gone.
    EXPECT_EQ(GlobalFindAtom("NorvaneShared"), 0);
}

TEST_F(WinMsgProcesses, ManyProcessesCreateWindowsAndRegisterAtOnce) {
    constexpr int kChildren = 8;
    LinePipe lines;
    LinePipe go;  // one byte per child starts them together
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kChildren; ++i) {
        children.push_back(std::make_unique<Child>([&, i] {
            // Each child blocks on one byte of the go pipe. The eight bytes written below release
            // all of them at nearly the same moment, so the registrations and window creations
            // race.
            if (!go.ReadByte()) return 1;
            UINT shared = RegisterWindowMessage("wmRace");
            UINT own = RegisterWindowMessage("wmRace" + std::to_string(i));
            ATOM atom = GlobalAddAtom("RaceAtom");
            auto window = Window::Create("classRace", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
            if (!window) return 2;
            lines.Write(std::to_string(reinterpret_cast<uintptr_t>(window->Handle())) + " " + std::to_string(shared) +
                        " " + std::to_string(own) + " " + std::to_string(atom));
            // The child stays alive so that its window remains live while the parent checks it.
            pause();
            return 0;
        }));
    }
    go.WriteBytes(kChildren);
    std::set<uintptr_t> handles;
    std::set<UINT> shared, own;
    std::set<ATOM> atoms;
    for (int i = 0; i < kChildren; ++i) {
        auto line = lines.Read();
        ASSERT_TRUE(line) << "child " << i << " did not report";
        std::istringstream in(*line);
        uintptr_t hwnd = 0;
        UINT s = 0, o = 0, a = 0;
        in >> hwnd >> s >> o >> a;
        handles.insert(hwnd);
        shared.insert(s);
        own.insert(o);
        atoms.insert(static_cast<ATOM>(a));
    }
    // Every window got a distinct handle and every own name a distinct id. The shared name,
    // registered eight times at once, got a single id that no own name shares. The eight
    // GlobalAddAtom calls produced one atom.
    EXPECT_EQ(handles.size(), static_cast<size_t>(kChildren));
    EXPECT_EQ(shared.size(), 1u);
    EXPECT_EQ(own.size(), static_cast<size_t>(kChildren));
    EXPECT_EQ(own.count(*shared.begin()), 0u);
    EXPECT_EQ(atoms.size(), 1u);
    // Lookup is case-insensitive: "wmrace" maps to the id registered as "wmRace".
    EXPECT_EQ(*shared.begin(), RegisterWindowMessage("wmrace"));
    for (uintptr_t hwnd : handles) EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(hwnd)));
    EXPECT_TRUE(handles.count(reinterpret_cast<uintptr_t>(FindWindow("classRace"))));
    // Eight references to one atom.
    for (int i = 0; i < kChildren; ++i) EXPECT_EQ(GlobalDeleteAtom(*atoms.begin()), 0);
    EXPECT_EQ(GlobalFindAtom("RaceAtom"), 0);
}

TEST_F(WinMsgProcesses, AProcessOfAnotherUserOfTheSessionMayPostAndSend) {
    ASSERT_TRUE(geteuid() == 0) << "this test switches to another user and must run as root (CI runs it as root)";
    LinePipe lines;
    Child window([&] { return TrayChild(lines); });  // root's window
    HWND hwnd = ParseReady(lines.Read());
    ASSERT_NE(hwnd, nullptr);
    LinePipe results;
    Child other([&] {
        // setgroups and setgid must come before setuid. Once the uid is no longer root, the
        // process could no longer change its groups. Exit code 10 marks this step.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 10;
        HWND found = FindWindow("classNorvaneTray");
        if (found == nullptr) return 1;
        UINT message = RegisterWindowMessage("wmNorvaneTray");
        if (!PostMessage(found, message, 9, 9)) return 2;
        uintptr_t result = 0;
        if (SendMessageTimeout(found, message, 4, 1, SMTO_ABORTIFHUNG, 10000, &result) == 0) return 3;
        // A window of its own, which root finds as well.
        auto own = Window::Create("classNobody", [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
        if (!own) return 4;
        if (!SetProp(GetDesktopWindow(), "propNorvaneStartup", 7)) return 5;
        results.Write(std::to_string(result) + " " + std::to_string(reinterpret_cast<uintptr_t>(own->Handle())));
        pause();
        return 0;
    });
    // The posted line comes first and the sent line second, because the other process posts before
    // it sends.
    auto posted = lines.Read();
    auto sent = lines.Read();
    auto reported = results.Read();
    // When any line is missing, the other process's exit code tells which step failed.
    ASSERT_TRUE(posted && sent && reported) << "the other user's process failed with " << other.Wait();
    std::string nobody = " uid " + std::to_string(kNobody);
    // The receiver sees the other user's pid and the nobody uid as the sender, not root.
    EXPECT_NE(posted->find("msg 9 9 posted pid " + std::to_string(other.Pid()) + nobody), std::string::npos);
    EXPECT_NE(sent->find("msg 4 1 sent"), std::string::npos);
    std::istringstream in(*reported);
    uintptr_t result = 0, ownHandle = 0;
    in >> result >> ownHandle;
    // The result is 4 * 2 + 1 = 9, as computed by root's window.
    EXPECT_EQ(result, 9u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(FindWindow("classNobody")), ownHandle);
    // The property written by the nobody process is the one root reads.
    EXPECT_EQ(GetProp(GetDesktopWindow(), "propNorvaneStartup"), 7);
    // Root may still change what the other user wrote.
    EXPECT_TRUE(SetProp(GetDesktopWindow(), "propNorvaneStartup", 1));
    // wParam 0 ends root's window child so that its exit code can be checked.
    PostMessage(hwnd, RegisterWindowMessage("wmNorvaneTray"), 0, 0);
    EXPECT_EQ(window.Wait(), 0);
}

}  // namespace
