// nvadm win against a real window of this process, run as a separate process.
#include <gtest/gtest.h>

#include <mutex>
#include <tuple>

#include "platform/winmsg/winmsg.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {

// Test 525 looks this class up in upper case, so find is expected to match the class name without
// regard to case.
constexpr const char* kClass = "classNvadmWinTest";

nvtest::ProcessResult Nvadm(std::vector<std::string> args) {
    args.insert(args.begin(), (nvtest::BuildBinDir() / "nvadm").string());
    return nvtest::RunProcess(args);
}

class NvadmWin : public ::testing::Test {
protected:
    // Set before any window is made, so every nvadm child started by the fixture names the same
    // session.
    NvadmWin() { setenv("NORVANE_SESSION", "57", 1); }
    void Open() {
        // Records each message and returns wParam + lParam, so send's printed result proves both
        // arrived: 40 + -38 prints 2.
        hwnd = thread.CreateWindow(kClass, [this](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
            // The procedure runs on the message thread while the test thread reads through Got, so
            // both take the lock.
            std::lock_guard<std::mutex> hold(lock);
            got.emplace_back(msg, w, l);
            return static_cast<win::LRESULT>(w) + l;
        });
        ASSERT_NE(hwnd, nullptr);
    }
    // Returns a copy under the lock, so the caller can inspect it while new messages keep
    // arriving.
    std::vector<std::tuple<win::UINT, win::WPARAM, win::LPARAM>> Got() {
        std::lock_guard<std::mutex> hold(lock);
        return got;
    }
    nvtest::TempRoot root;
    std::mutex lock;  // guards got
    std::vector<std::tuple<win::UINT, win::WPARAM, win::LPARAM>> got;
    // Members are destroyed in reverse order, so thread goes before got and lock, which its
    // procedure uses.
    win::MessageThread thread;
    win::HWND hwnd = nullptr;
};

TEST_F(NvadmWin, FindPrintsTheHandleAndFailsWithoutAWindow) {
    // No window exists yet, so find exits 1 with a message on standard error.
    auto none = Nvadm({"win", "find", kClass});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no window"), std::string::npos);
    Open();
    auto found = Nvadm({"win", "find", "CLASSNVADMWINTEST"});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    char expected[32];
    // Formats the handle exactly as Find prints it.
    std::snprintf(expected, sizeof expected, "0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    EXPECT_EQ(found.out, expected);
}

TEST_F(NvadmWin, PostAndSendARegisteredMessageOrANumber) {
    // The arguments parse, so the 1 comes from the window lookup, not from usage.
    EXPECT_EQ(Nvadm({"win", "post", kClass, "wmNorvaneTray", "0", "0"}).exitCode, 1);  // no window yet
    Open();
    const win::UINT tray = win::RegisterWindowMessage("wmNorvaneTray");
    auto post = Nvadm({"win", "post", kClass, "wmNorvaneTray", "3", "2"});
    ASSERT_EQ(post.exitCode, 0) << post.err;
    // Posting does not wait for the message to be handled, so the test polls until it has been
    // recorded.
    ASSERT_TRUE(nvtest::WaitFor([&] { return Got().size() == 1; }));
    EXPECT_EQ(Got()[0], std::make_tuple(tray, win::WPARAM{3}, win::LPARAM{2}));
    // "0x500" takes ParseNumber's hex branch, "-38" parses as a negative LPARAM, and 3000 replaces
    // the 5000 ms default.
    auto send = Nvadm({"win", "send", kClass, "0x500", "40", "-38", "3000"});
    ASSERT_EQ(send.exitCode, 0) << send.err;
    EXPECT_EQ(send.out, "2\n");
    EXPECT_EQ(Got().back(), std::make_tuple(win::UINT{0x500}, win::WPARAM{40}, win::LPARAM{-38}));
    // "x" is not a number, so the command fails with status 2 before any window lookup.
    auto bad = Nvadm({"win", "send", kClass, "wmNorvaneTray", "x", "0"});
    EXPECT_EQ(bad.exitCode, 2);
    // Only four arguments reach PostOrSend, which needs five, so it prints usage and exits 2.
    EXPECT_EQ(Nvadm({"win", "post", kClass, "1"}).exitCode, 2);
}

TEST_F(NvadmWin, PropertiesOfTheDesktopWindow) {
    // A property that has never been set reads as 0.
    EXPECT_EQ(Nvadm({"win", "prop", "get", "propNorvaneStartup"}).out, "0\n");
    ASSERT_EQ(Nvadm({"win", "prop", "set", "propNorvaneStartup", "1"}).exitCode, 0);
    EXPECT_EQ(win::GetProp(win::GetDesktopWindow(), "propNorvaneStartup"), 1);
    EXPECT_EQ(Nvadm({"win", "prop", "get", "propNorvaneStartup"}).out, "1\n");
    // remove prints the value it took away, so 1 here, and the property reads 0 afterwards.
    EXPECT_EQ(Nvadm({"win", "prop", "remove", "propNorvaneStartup"}).out, "1\n");
    EXPECT_EQ(win::GetProp(win::GetDesktopWindow(), "propNorvaneStartup"), 0);
    // set without a VALUE has three arguments, matches no branch in Prop, and falls through to
    // usage with status 2.
    EXPECT_EQ(Nvadm({"win", "prop", "set", "p"}).exitCode, 2);
}

}  // namespace
