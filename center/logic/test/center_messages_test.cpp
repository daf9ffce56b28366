/*
 * Tests how the center's registered window message turns each wParam code into calls on the window
 * view. It also tests that a second start and WM_COPYDATA status lines reach a running center
 * window. A recording view collects one string per call, so each test compares the whole sequence
 * at once. Handle accepts only the message's own id; OnCenterMessage and the copy-data path feed
 * the same view. Some codes also signal named events, which the tests see through TEvent objects
 * opened before the messages run.
 */
#include "center/logic/center_messages.h"

#include <gtest/gtest.h>

#include <thread>

#include "center/logic/center_events.h"
#include "center/logic/test/center_fixture.h"
#include "common/settings/settings.h"
#include "common/sys/sync.h"
#include "testing/wait_for.h"

namespace {

// Records what the messages asked of the window, one line per call.
class RecordingView : public nv::CenterView {
public:
    // Kept in call order, so a test compares the exact sequence; each test uses a fresh view or
    // clears this first.
    std::vector<std::string> calls;
    void CloseWindow() override { calls.push_back("close"); }
    // The page is recorded by its enum's integer value, which is why CenterPage::Settings appears
    // as "page 4" in the tables.
    void ShowPage(nv::CenterPage page) override { calls.push_back("page " + std::to_string(static_cast<int>(page))); }
    void BringToFront() override { calls.push_back("front"); }
    void ShowMode(int mode) override { calls.push_back("mode " + std::to_string(mode)); }
    void RefreshVersions() override { calls.push_back("versions"); }
    // The colour flag becomes a "red " or "black " prefix, so a table spells the expected line as
    // one string.
    void ShowVersionStatus(const std::string& text, bool red) override {
        calls.push_back(std::string(red ? "red " : "black ") + text);
    }
    void DefinitionsUpdated() override { calls.push_back("definitions"); }
    void ShowMessage(const std::string& title, const std::string& text) override {
        calls.push_back("message " + title + " / " + text);
    }
    void DisableSaveButtons() override { calls.push_back("no save"); }
    void ReloadInfoPage() override { calls.push_back("info"); }
};

using Calls = std::vector<std::string>;

// Takes the shared center fixture as it is and adds nothing of its own.
class CenterMessagesTest : public centertest::CenterMachineTest {};

TEST_F(CenterMessagesTest, EachCodeOfTheTableDoesItsPart) {
    // Created before the loop and shared by every TCenterMessages in it, so the event checks after
    // the loop see what any row signalled.
    nv::TCenterEvents events;
    // Opened before any row runs, so a signal set by a row can still be seen when checked after
    // the loop.
    nv::TEvent serviceConfig(std::string("Global\\") + nv::kEvRefreshConfigService);
    nv::TEvent serviceUpdate(std::string("Global\\") + nv::kEvUpdateService);
    // One row per wParam code, with the expected view calls in order and whether the message marks
    // the close as forced. Codes that do nothing, such as 2 with lParam 4, 9 and 42, must still be
    // accepted by Handle.
    struct Row {
        win::WPARAM wParam;
        win::LPARAM lParam;
        Calls calls;
        bool forcedClose;
    } rows[] = {
        {1, 4, {"page 4", "front"}, false},
        {1, -1, {"front"}, false},
        {1, 5, {"front"}, false},
        {2, 3, {"mode 3"}, false},
        {2, 4, {}, false},
        {3, 0, {"versions"}, false},
        {4, 0, {"red Checking of new versions has failed!"}, false},
        {5, 1, {"black Checking new versions..."}, false},
        {5, 2, {"red Checking of new versions has failed!"}, false},
        {8, 0, {"info"}, false},
        {9, 0, {}, false},
        {42, 0, {}, false},
        {6, 0, {"definitions"}, false},
        {0, 0, {"close"}, true},
    };
    // Each row gets a fresh view and messages object, so the calls and forced-close flag of one
    // code cannot leak into the next.
    for (const Row& row : rows) {
        RecordingView view;
        nv::TCenterMessages messages(view, events);
        ASSERT_NE(messages.messageId(), 0u);
        // Handle returns true for its own id even when the code does nothing; the check two lines
        // down shows that any other id, here id plus one, is refused.
        EXPECT_TRUE(messages.Handle(messages.messageId(), row.wParam, row.lParam));
        EXPECT_EQ(view.calls, row.calls) << "wParam " << row.wParam;
        EXPECT_EQ(messages.forcedClose(), row.forcedClose) << "wParam " << row.wParam;
        EXPECT_FALSE(messages.Handle(messages.messageId() + 1, row.wParam, row.lParam));
    }
    // Only the wParam 6 row should have signalled the service's config event; no row in the table
    // touches the update event.
    EXPECT_TRUE(serviceConfig.Wait(0));  // wParam 6 tells the service
    EXPECT_FALSE(serviceUpdate.Wait(0));

    // The downloaded-update notice goes through OnCenterMessage rather than a table row. It shows
    // the message, disables saving, closes the window, forces the close and signals the service's
    // update event.
    RecordingView view;
    nv::TCenterMessages messages(view, events);
    messages.OnCenterMessage(nv::kCenterUpdateDownloaded, 0);
    EXPECT_EQ(view.calls, (Calls{std::string("message ") + nv::kUpdateDownloadedTitle + " / " + nv::kUpdateDownloadedText,
                                 "no save", "close"}));
    EXPECT_TRUE(messages.forcedClose());
    EXPECT_TRUE(serviceUpdate.Wait(0));
}

// Only kind 5 yields a line; kind 4 gives nullopt. The text is cut at the first NUL and trimmed of
// spaces and line breaks, and a leading byte 1 is dropped and makes the line red. Example: "ok",
// NUL, byte 1, "junk" gives plain "ok".
TEST(CenterCopyData, TheStatusLineIsTrimmedAndAFirstByteOneMakesItRed) {
    struct Row {
        uintptr_t kind;
        std::string bytes;
        std::optional<std::string> text;
        bool red;
    } rows[] = {
        {5, "\x01" "Checking of new versions has failed! ", "Checking of new versions has failed!", true},
        {5, "  Version 1.2 is available\r\n", "Version 1.2 is available", false},
        {5, std::string("ok\0\x01junk", 8), "ok", false},
        {5, "", "", false},
        {5, "\x01", "", true},
        {4, "\x01red", std::nullopt, false},
    };
    for (const Row& row : rows) {
        auto line = nv::StatusLineFromCopyData(row.kind, row.bytes);
        ASSERT_EQ(line.has_value(), row.text.has_value()) << row.bytes;
        if (!line) continue;
        EXPECT_EQ(line->text, *row.text);
        EXPECT_EQ(line->red, row.red) << row.bytes;
    }
}

// With no center window, ActivateRunningCenter returns false and this start opens its own window.
// Once a window of the center class exists, FindCenterWindow finds it, and the activation reaches
// Handle as the page and front calls.
TEST_F(CenterMessagesTest, ASecondStartTellsTheRunningCenterAndACopyDataLineReachesIt) {
    EXPECT_FALSE(nv::ActivateRunningCenter(4));  // no center yet: this start opens the window

    nv::TCenterEvents events;
    RecordingView view;
    nv::TCenterMessages messages(view, events);
    auto window = win::Window::Create(nv::kCenterWindowClass,
                                      [&](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) -> win::LRESULT {
                                          return messages.Handle(msg, wParam, lParam) ? 1 : 0;
                                      });
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(nv::FindCenterWindow(), window->Handle());
    EXPECT_TRUE(nv::ActivateRunningCenter(static_cast<int>(nv::CenterPage::Settings)));
    // The view changes only when the window dispatches its queued messages, so the test pumps
    // until one is handled or a call shows up.
    ASSERT_TRUE(nvtest::WaitFor([&] { return window->Dispatch() > 0 || !view.calls.empty(); }));
    EXPECT_EQ(view.calls, (Calls{"page 4", "front"}));

    view.calls.clear();
    const std::string text = "\x01" "Checking of new versions has failed!";
    // SendMessageTimeout blocks until the window procedure answers, so it runs on another thread
    // while this one pumps Dispatch; the 20000 ms timeout bounds the sender if the pump never
    // runs.
    std::thread sender([&] {
        win::COPYDATASTRUCT data;
        data.dwData = nv::kCopyDataStatusLine;
        data.cbData = static_cast<uint32_t>(text.size());
        // cbData counts no terminating NUL; the leading byte 1 must make the line red and be
        // dropped from the text.
        data.lpData = text.data();
        win::SendMessageTimeout(window->Handle(), win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data),
                                win::SMTO_NORMAL, 20000, nullptr);
    });
    EXPECT_TRUE(nvtest::WaitFor([&] {
        window->Dispatch();
        return !view.calls.empty();
    }));
    // Joined only after the call is seen, because the sender stays blocked until the window has
    // handled the message.
    sender.join();
    EXPECT_EQ(view.calls, Calls{"red Checking of new versions has failed!"});
}

// StartTrayIfMissing returns false while a window of the tray class exists, so no second tray is
// started.
TEST_F(CenterMessagesTest, TheTrayIsNotStartedWhileItsWindowExists) {
    auto tray = win::Window::Create(nv::kTrayWindowClass, [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; });
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(nv::StartTrayIfMissing());
}

}  // namespace
