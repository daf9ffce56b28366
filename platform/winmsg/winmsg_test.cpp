// Window messages within one process: tables, windows and the message loop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/root/machine_root.h"
#include "platform/winmsg/winmsg.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;
using namespace win;

// Each test runs with NORVANE_SESSION set to 3. root_ lives for the whole test, and its path() is
// where the path test looks for stray files.
class WinMsg : public ::testing::Test {
protected:
    // The session number is read from the environment, so tests that switch sessions set it back
    // to 3 before their next check, and WindowsDir uses the same number.
    void SetUp() override { setenv("NORVANE_SESSION", "3", 1); }
    void TearDown() override { unsetenv("NORVANE_SESSION"); }
    // This is the session folder that holds the windows' entries; the path test lists it and
    // checks its mode.
    fs::path WindowsDir() const { return SessionObjectsDir(3) / "windows"; }

    nvtest::TempRoot root_;
};

// A registered name maps to one number in 0xC000–0xFFFF whatever its letter case, and registering
// the same name again returns that number. The empty name gives 0 with InvalidParameter, and a
// 256-character name also gives 0.
TEST_F(WinMsg, RegisteredMessagesAreStableAndIgnoreCase) {
    UINT tray = RegisterWindowMessage("wmNorvaneTray");
    UINT center = RegisterWindowMessage("wmNorvaneCenter");
    EXPECT_GE(tray, 0xC000u);
    EXPECT_LE(tray, 0xFFFFu);
    EXPECT_GE(center, 0xC000u);
    EXPECT_NE(tray, center);
    EXPECT_EQ(RegisterWindowMessage("WMNORVANETRAY"), tray);
    EXPECT_EQ(RegisterWindowMessage("wmNorvaneCenter"), center);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    EXPECT_EQ(LastWinMsgError(), WinMsgError::InvalidParameter);
    EXPECT_EQ(RegisterWindowMessage(std::string(256, 'x')), 0u);
}

// Adding a name again, in any case, returns the same atom and adds a reference. Each delete drops
// one reference, and the atom is found until the last one goes.
TEST_F(WinMsg, GlobalAtomsAreCountedAndNamed) {
    ATOM atom = GlobalAddAtom("NorvaneAtom");
    ASSERT_GE(atom, 0xC000);
    EXPECT_EQ(GlobalAddAtom("NORVANEATOM"), atom);  // a second reference
    EXPECT_EQ(GlobalFindAtom("norvaneatom"), atom);
    EXPECT_EQ(GlobalGetAtomName(atom), "NorvaneAtom");
    char buffer[8];
    // Eight bytes hold seven characters and the terminator, so only "Norvane" of "NorvaneAtom" is
    // copied, and the return counts those 7 characters.
    EXPECT_EQ(GlobalGetAtomName(atom, buffer, sizeof buffer), 7u);  // cut to fit, with NUL
    EXPECT_STREQ(buffer, "Norvane");

    EXPECT_EQ(GlobalDeleteAtom(atom), 0);  // one reference left
    EXPECT_EQ(GlobalFindAtom("NorvaneAtom"), atom);
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);  // gone now
    EXPECT_EQ(GlobalFindAtom("NorvaneAtom"), 0);
    EXPECT_EQ(LastWinMsgError(), WinMsgError::FileNotFound);
    EXPECT_EQ(GlobalDeleteAtom(atom), atom);  // failure returns the atom
    // A deleted atom's name reads back empty.
    EXPECT_EQ(GlobalGetAtomName(atom), "");

    // A "#n" name is an integer atom whose value is n itself for 1..0xBFFF. "#0", "#49152"
    // (0xC000) and a non-digit tail all give 0.
    struct Case {
        const char* name;
        ATOM atom;
    } integers[] = {{"#1", 1}, {"#123", 123}, {"#49151", 0xBFFF}, {"#0", 0}, {"#49152", 0}, {"#12x", 0}};
    for (const auto& c : integers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GlobalAddAtom(c.name), c.atom);
    }
    // The integer atom's name reads back as "#123", and deleting it reports success with 0.
    EXPECT_EQ(GlobalGetAtomName(123), "#123");
    EXPECT_EQ(GlobalDeleteAtom(123), 0);
}

// Properties are set only on the desktop window of the current session, and their names ignore
// case. Values are plain integers, negatives included. A missing property reads as 0, so a stored
// 0 looks the same as no property.
TEST_F(WinMsg, DesktopPropertiesHoldIntegers) {
    HWND desktop = GetDesktopWindow();
    EXPECT_TRUE(IsWindow(desktop));
    EXPECT_EQ(GetProp(desktop, "propNorvaneStartup"), 0);
    ASSERT_TRUE(SetProp(desktop, "propNorvaneStartup", 1));
    ASSERT_TRUE(SetProp(desktop, "KW2WINDOWHANDLE", 0x7FFF1234));
    ASSERT_TRUE(SetProp(desktop, "KW2CACHECOUNTER", -5));
    EXPECT_EQ(GetProp(desktop, "PROPNORVANESTARTUP"), 1);
    EXPECT_EQ(GetProp(desktop, "KW2WINDOWHANDLE"), 0x7FFF1234);
    EXPECT_EQ(GetProp(desktop, "KW2CACHECOUNTER"), -5);
    ASSERT_TRUE(SetProp(desktop, "kw2cachecounter", 6));  // same property, new value
    EXPECT_EQ(GetProp(desktop, "KW2CACHECOUNTER"), 6);
    // RemoveProp returns the removed value. The second removal finds nothing and returns 0.
    EXPECT_EQ(RemoveProp(desktop, "KW2CACHECOUNTER"), 6);
    EXPECT_EQ(GetProp(desktop, "KW2CACHECOUNTER"), 0);
    EXPECT_EQ(RemoveProp(desktop, "KW2CACHECOUNTER"), 0);

    // Another session has a desktop of its own.
    setenv("NORVANE_SESSION", "4", 1);
    // The value set in session 3 is absent from session 4's desktop and is back once session 3 is
    // selected again.
    EXPECT_EQ(GetProp(GetDesktopWindow(), "propNorvaneStartup"), 0);
    setenv("NORVANE_SESSION", "3", 1);
    EXPECT_EQ(GetProp(GetDesktopWindow(), "propNorvaneStartup"), 1);
    // Properties of other windows are not kept.
    EXPECT_FALSE(SetProp(reinterpret_cast<HWND>(0x20000), "x", 1));
}

// FindWindow matches the class ignoring case and returns the newest window of that class. It can
// narrow by title, also ignoring case ("norvane" finds "Norvane"), and sees only the current
// session's windows.
TEST_F(WinMsg, WindowsAreFoundByClassWithinTheirSession) {
    auto proc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
    auto first = Window::Create("classNorvaneCenter", proc, "Norvane");
    auto second = Window::Create("classNorvaneCenter", proc, "Other");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->Handle(), second->Handle());
    EXPECT_TRUE(IsWindow(first->Handle()));
    // The window's owner is reported as this test process.
    EXPECT_EQ(GetWindowProcessId(first->Handle()), getpid());
    // The most recently created one, whatever the letter case of the class.
    EXPECT_EQ(FindWindow("CLASSNORVANECENTER"), second->Handle());
    EXPECT_EQ(FindWindow("classNorvaneCenter", "norvane"), first->Handle());
    EXPECT_EQ(FindWindow("classNorvaneTray"), nullptr);

    setenv("NORVANE_SESSION", "4", 1);
    EXPECT_EQ(FindWindow("classNorvaneCenter"), nullptr);
    // From session 4 the handle itself is not a valid window; the window is not merely hidden from
    // the search.
    EXPECT_FALSE(IsWindow(first->Handle()));
    setenv("NORVANE_SESSION", "3", 1);

    HWND gone = second->Handle();
    // Destroying the Window object ends the handle, and the search falls back to the older window
    // of the class.
    second.reset();
    EXPECT_FALSE(IsWindow(gone));
    EXPECT_EQ(FindWindow("classNorvaneCenter"), first->Handle());
    EXPECT_FALSE(PostMessage(gone, WM_USER, 0, 0));
    EXPECT_EQ(LastWinMsgError(), WinMsgError::InvalidWindowHandle);
    // A null handle, a small integer and a large arbitrary value are each rejected by IsWindow and
    // by PostMessage.
    for (HWND bad : {static_cast<HWND>(nullptr), reinterpret_cast<HWND>(3), reinterpret_cast<HWND>(0x7FFFFFFF)}) {
        EXPECT_FALSE(IsWindow(bad));
        EXPECT_FALSE(PostMessage(bad, WM_USER, 0, 0));
    }
}

// ProcessWindows lists a pid's windows in creation order with class and title. A destroyed window
// drops out of the list.
TEST_F(WinMsg, AProcessListsItsLiveWindowsInTheOrderTheyWereMade) {
    auto proc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
    auto first = Window::Create("classMrgInfo", proc, "example.com is safe");
    auto second = Window::Create("classMrgWarning", proc, "Dangerous website");
    ASSERT_TRUE(first && second);
    auto listed = ProcessWindows(getpid());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].hwnd, first->Handle());
    EXPECT_EQ(listed[0].className, "classMrgInfo");
    EXPECT_EQ(listed[0].title, "example.com is safe");
    EXPECT_EQ(listed[1].className, "classMrgWarning");
    // A pid 100000 above this one is taken to own none of these windows.
    EXPECT_TRUE(ProcessWindows(getpid() + 100000).empty()) << "another process has none of them";
    first.reset();
    listed = ProcessWindows(getpid());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "Dangerous website");
}

// Names with slashes, dots and a newline still make windows that are found by name. The windows
// folder holds only "desktop" and entries named by hex digits with ".info" or ".sock".
TEST_F(WinMsg, ClassNamesNeverBecomePaths) {
    auto proc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
    std::vector<std::unique_ptr<Window>> windows;
    for (const char* name : {"../../escape", "/etc/passwd", "a/b", "..", "with\nnewline"}) {
        auto window = Window::Create(name, proc, name);
        ASSERT_TRUE(window) << name;
        EXPECT_EQ(FindWindow(name), window->Handle()) << name;
        windows.push_back(std::move(window));
    }
    std::set<std::string> kinds;
    for (const auto& entry : fs::directory_iterator(WindowsDir())) {
        std::string name = entry.path().filename().string();
        if (name == "desktop") continue;
        EXPECT_TRUE(entry.is_regular_file() || entry.is_socket()) << name;
        EXPECT_EQ(name.size(), 13u) << name;  // eight hex digits and ".info" or ".sock"
        // The suffix after the eight digits is collected, and both kinds must appear.
        kinds.insert(name.substr(8));
    }
    EXPECT_EQ(kinds, (std::set<std::string>{".info", ".sock"}));
    // Nothing named after a class appears outside the windows folder, such as a file "escape"
    // under the root's run folder.
    EXPECT_FALSE(fs::exists(root_.path() / "run" / "escape"));
    struct stat st {};
    ASSERT_EQ(stat(WindowsDir().c_str(), &st), 0);
    // Mode 01777 means anyone can write, and the sticky bit means each user can remove only their
    // own entries.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
}

// Three hundred posts come before two sends, and the procedure must see i = 0..299, then 7, then
// 8. Each reply is w*10+1, so 7 gives 71 and 8 gives 81.
TEST_F(WinMsg, LoopDispatchesPostedAndSentMessagesInOrder) {
    UINT message = RegisterWindowMessage("wmNorvaneTray");
    std::vector<std::pair<WPARAM, LPARAM>> seen;  // touched by the loop's thread only
    // count is atomic because the test thread reads it while the loop's thread writes it.
    std::atomic<int> count{0};
    MessageThread thread;
    HWND hwnd = thread.CreateWindow("classNorvaneTray", [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        // Other messages return -1 and are not recorded, so count reaches exactly 300 posts plus 2
        // sends.
        if (msg != message) return -1;
        seen.emplace_back(w, l);
        ++count;
        return static_cast<LRESULT>(w * 10 + 1);
    });
    ASSERT_NE(hwnd, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(PostMessage(hwnd, message, static_cast<WPARAM>(i), -i));
    uintptr_t result = 0;
    // The call returns nonzero when the reply arrived within 5000 ms, and the reply is stored in
    // result.
    ASSERT_NE(SendMessageTimeout(hwnd, message, 7, 70, SMTO_ABORTIFHUNG, 5000, &result), 0);
    EXPECT_EQ(result, 71u);
    EXPECT_EQ(SendMessage(hwnd, message, 8, 80), 81);
    ASSERT_TRUE(thread.DestroyWindow(hwnd));  // runs on the loop's thread, after the messages
    EXPECT_FALSE(IsWindow(hwnd));
    ASSERT_EQ(count.load(), 302);
    // The order holds however the loop takes them in batches.
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)], (std::pair<WPARAM, LPARAM>(static_cast<WPARAM>(i), -i)));
    }
    // Index 300 holds the first send (7), which is dispatched after all posted messages.
    EXPECT_EQ(seen[300].first, 7u);
}

TEST_F(WinMsg, SendFromTheOwningThreadCallsTheProcedure) {
    MessageLoop loop;
    HWND hwnd = loop.CreateWindow("classNorvaneCenter", [](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
        const MessageSender* sender = CurrentMessageSender();
        // The procedure returns -1 unless a sender record exists and names this process. Otherwise
        // it replies msg + w, here WM_USER + 5.
        return sender != nullptr && sender->pid == getpid() ? static_cast<LRESULT>(msg + w) : -1;
    });
    ASSERT_NE(hwnd, nullptr);
    uintptr_t result = 0;
    // The loop is not running: only a direct call can answer.
    ASSERT_NE(SendMessageTimeout(hwnd, WM_USER, 5, 0, SMTO_NORMAL, 1000, &result), 0);
    EXPECT_EQ(result, WM_USER + 5);
}

// The payloads are empty, text with an embedded NUL, 64 KiB, and just over 300 KiB. Each must
// arrive byte for byte with its dwData. The reply is cbData, so every send confirms the length
// received.
TEST_F(WinMsg, CopyDataOfAnySizeArrivesWhole) {
    std::vector<std::pair<uintptr_t, std::string>> received;
    MessageThread thread;
    HWND hwnd = thread.CreateWindow("classViewer", [&](HWND, UINT msg, WPARAM, LPARAM l) -> LRESULT {
        if (msg != WM_COPYDATA) return 0;
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
        // lpData may be null for the empty payload, so an empty string is used then instead of
        // reading through null.
        received.emplace_back(cds->dwData, std::string(static_cast<const char*>(cds->lpData) ? static_cast<const char*>(cds->lpData) : "", cds->cbData));
        return static_cast<LRESULT>(cds->cbData);
    });
    ASSERT_NE(hwnd, nullptr);
    std::string big(300 * 1024 + 17, '\0');
    // The pattern depends on each byte's position, so a lost, repeated or reordered piece changes
    // the content. The size 307217 is not a multiple of 1024.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::vector<std::string> payloads = {"", std::string("*P 1, hello\0", 12), std::string(65536, 'x'), big};
    for (size_t i = 0; i < payloads.size(); ++i) {
        COPYDATASTRUCT cds;
        // Tags 100, 101, 102 and 103 show that the payloads arrive in order and unmixed.
        cds.dwData = i + 100;
        cds.cbData = static_cast<uint32_t>(payloads[i].size());
        cds.lpData = payloads[i].data();
        uintptr_t result = 0;
        ASSERT_NE(SendMessageTimeout(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 10000, &result), 0) << i;
        EXPECT_EQ(result, payloads[i].size());
    }
    // Destruction runs on the loop's thread after the sends, so received is complete when it is
    // read below.
    thread.DestroyWindow(hwnd);
    ASSERT_EQ(received.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_EQ(received[i].first, i + 100);
        EXPECT_TRUE(received[i].second == payloads[i]) << "payload " << i;
    }
    // Copy data cannot be posted, and bad descriptions are refused.
    COPYDATASTRUCT bad{1, 10, nullptr};
    EXPECT_FALSE(PostMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&bad)));
    EXPECT_EQ(SendMessageTimeout(hwnd, WM_COPYDATA, 0, 0, 0, 100, nullptr), 0);
}

// The procedure destroys its own window and quits from inside WM_CLOSE, and Run returns the code
// given to Quit, here 5.
TEST_F(WinMsg, AProcedureMayDestroyItsOwnWindow) {
    MessageLoop loop;
    HWND hwnd = nullptr;
    hwnd = loop.CreateWindow("classNorvaneCenter", [&](HWND self, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_CLOSE) {
            loop.DestroyWindow(self);
            loop.Quit(5);
        }
        return 0;
    });
    ASSERT_NE(hwnd, nullptr);
    // The message is posted before Run, so it waits in the queue until the loop starts.
    ASSERT_TRUE(PostMessage(hwnd, WM_CLOSE, 0, 0));
    EXPECT_EQ(loop.Run(), 5);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WinMsg, WorksBelowARootWithALongPath) {
    // Socket paths longer than sun_path go through /proc/self/fd.
    fs::path deep = root_.path() / std::string(60, 'd') / std::string(60, 'e');
    fs::create_directories(deep);
    // The previous root is kept so that it can be restored at the end for later tests.
    std::string previous = getenv("NORVANE_ROOT");
    setenv("NORVANE_ROOT", deep.c_str(), 1);
    {
        MessageThread thread;
        HWND hwnd = thread.CreateWindow("classLong", [](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
            return static_cast<LRESULT>(w + 1);
        });
        ASSERT_NE(hwnd, nullptr);
        // Even a socket name of eight hex digits plus ".sock" gives a path over 108 bytes under
        // this root.
        EXPECT_GT((SessionObjectsDir(3) / "windows" / "00000000.sock").string().size(), 108u);
        EXPECT_EQ(FindWindow("classLong"), hwnd);
        // The procedure replies w + 1, so 41 gives 42.
        EXPECT_EQ(SendMessage(hwnd, WM_USER, 41, 0), 42);
    }
    setenv("NORVANE_ROOT", previous.c_str(), 1);
}

}  // namespace
