// The conversation over the pipe against a stand-in browser on a socket pair that answers
// with messages Chromium really sent (no browser): replies found by id, events in order on
// their own thread, errors, and a browser that goes away.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/browser/cdp_connection.h"
#include "testing/wait_for.h"

namespace {

using win::UniqueFd;
using win::cdp::Connection;
using win::cdp::FrameSplitter;
using win::cdp::Json;
using win::cdp::Message;

// Reads one JSON message per line from the recorded session file. Only objects that carry "method"
// (events) are kept, so replies and lines that are not such objects are dropped, and the recorded
// order is preserved.
std::vector<Json> RecordedEvents() {
    std::ifstream in(std::string(NV_CDP_RECORDED) + "/../test/recorded_session.jsonl");
    std::vector<Json> events;
    for (std::string line; std::getline(in, line);) {
        auto json = Json::parse(line, nullptr, false);
        if (json.is_object() && json.contains("method")) events.push_back(json);
    }
    return events;
}

// A browser stand-in: answers each command through `answer`, which returns the messages to
// send (replies and events); an empty list means silence.
class FakeBrowser {
public:
    using Answer = std::function<std::vector<Json>(const Json& command)>;
    // One end of the socket pair goes to the connection and the other stays with the serving
    // thread. The thread starts last, so ours_ and peer_ are set before Serve reads peer_.
    explicit FakeBrowser(Answer answer) : answer_(std::move(answer)) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        ours_ = UniqueFd(fds[0]);
        peer_ = UniqueFd(fds[1]);
        thread_ = std::thread([this] { Serve(); });
    }
    // Close ends the blocked read in Serve, so the join below can finish. Without it, the
    // destructor would wait on a socket that is still open.
    ~FakeBrowser() {
        Close();
        thread_.join();
    }
    // Hands out the connection's end; call it once, before building the connection.
    UniqueFd TakeEnd() { return std::move(ours_); }
    // shutdown rather than close keeps peer_ a valid descriptor for the serving thread while
    // ending both directions. Serve's read then returns.
    void Close() { ::shutdown(peer_.Get(), SHUT_RDWR); }
    // Each message goes out as its JSON text plus a NUL byte, the framing that Serve undoes with
    // FrameSplitter. MSG_NOSIGNAL keeps a write to a shut-down socket from raising SIGPIPE, and
    // the result is ignored, so pushes after Close are lost quietly.
    void Push(const Json& message) {
        std::string text = message.dump();
        text.push_back('\0');
        (void)::send(peer_.Get(), text.data(), text.size(), MSG_NOSIGNAL);
    }

private:
    // Reads until end of stream or error and answers each complete command in arrival order.
    // Answers are pushed from this thread, so the other end receives replies and events exactly in
    // the order answer_ lists them.
    void Serve() {
        FrameSplitter splitter;
        std::vector<std::string> frames;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(peer_.Get(), buffer, sizeof buffer);
            if (n <= 0) return;
            // A frame split across two reads stays in the splitter until its terminator arrives.
            // Clearing frames after each batch keeps any command from being answered twice.
            splitter.Append(std::string_view(buffer, static_cast<size_t>(n)), frames);
            for (auto& frame : frames) {
                for (auto& message : answer_(Json::parse(frame))) Push(message);
            }
            frames.clear();
        }
    }
    Answer answer_;
    UniqueFd ours_, peer_;
    std::thread thread_;
};

// Two ends for the connection: the same socket serves both directions.
std::pair<UniqueFd, UniqueFd> Ends(FakeBrowser& browser) {
    UniqueFd end = browser.TakeEnd();
    // dup gives each UniqueFd its own descriptor for the same socket, so each end can be closed on
    // its own.
    UniqueFd second(dup(end.Get()));
    return {std::move(end), std::move(second)};
}

// The one command is answered with every recorded event and then the reply, in a single burst.
// Call returning shows the reply was matched by id; the wait then checks that the handler saw
// every event, in recorded order, although they preceded the reply on the wire.
TEST(CdpConnection, RecordedEventsArriveInOrderBeforeTheReplyIsSeen) {
    const auto recorded = RecordedEvents();
    ASSERT_GT(recorded.size(), 10u);
    FakeBrowser browser([&](const Json& command) {
        std::vector<Json> out = recorded;
        // The reply carries the command's own id, which is what pairs it with the waiting Call.
        out.push_back({{"id", command["id"]}, {"result", {{"product", "Chrome/156"}}}});
        return out;
    });
    std::mutex lock;  // guards methods
    std::vector<std::string> methods;
    auto [to, from] = Ends(browser);
    Connection connection(std::move(to), std::move(from), [&](const Message& m) {
        std::lock_guard guard(lock);
        methods.push_back(m.method);
    }, {});
    auto result = connection.Call("Browser.getVersion");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value.value("product", ""), "Chrome/156");
    // Events are handled on another thread and may still be arriving after Call returns. Waiting
    // for the full count avoids reading methods early.
    ASSERT_TRUE(nvtest::WaitFor([&] {
        std::lock_guard guard(lock);
        return methods.size() == recorded.size();
    }));
    std::lock_guard guard(lock);
    for (size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(methods[i], recorded[i].value("method", "")) << i;
}

// Nothing is answered until three commands are held, so all three calls wait at once. Then replies
// go out newest first. Each caller compares the echo with its own n, so right reaches 3 only if
// every reply reached the caller whose id it carries.
TEST(CdpConnection, RepliesFindTheirCommandsInAnyOrder) {
    std::mutex lock;  // guards held
    std::vector<Json> held;
    FakeBrowser browser([&](const Json& command) {
        std::lock_guard guard(lock);
        held.push_back(command);
        std::vector<Json> out;
        if (held.size() == 3) {  // answer the three, last first
            for (auto it = held.rbegin(); it != held.rend(); ++it) {
                out.push_back({{"id", (*it)["id"]}, {"result", {{"echo", (*it)["params"]["n"]}}}});
            }
        }
        return out;
    });
    auto [to, from] = Ends(browser);
    Connection connection(std::move(to), std::move(from), {}, {});
    std::vector<std::thread> callers;
    std::atomic<int> right{0};
    for (int n = 0; n < 3; ++n) {
        // n is captured by value because the loop variable moves on before the threads run.
        callers.emplace_back([&, n] {
            auto result = connection.Call("Echo.it", {{"n", n}});
            if (result.ok && result.value.value("echo", -1) == n) ++right;
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(right.load(), 3);
}

// The browser's message text is expected as result.error verbatim; the numeric code is not part of
// it.
TEST(CdpConnection, AnErrorReplyFailsTheCallWithTheBrowsersText) {
    FakeBrowser browser([](const Json& command) {
        return std::vector<Json>{{{"id", command["id"]}, {"error", {{"code", -32601}, {"message", "'No.such' wasn't found"}}}}};
    });
    auto [to, from] = Ends(browser);
    Connection connection(std::move(to), std::move(from), {}, {});
    auto result = connection.Call("No.such");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "'No.such' wasn't found");
}

// The handler runs on the event thread and makes a blocking Call from there. The test passes only
// if that reply can still be delivered while the handler is blocked.
TEST(CdpConnection, AnEventHandlerMayCallTheBrowser) {
    FakeBrowser browser([](const Json& command) {
        std::vector<Json> out{{{"id", command["id"]}, {"result", Json::object()}}};
        if (command["method"] == "Page.navigate") out.push_back({{"method", "Page.frameNavigated"}, {"params", Json::object()}});
        return out;
    });
    auto [to, from] = Ends(browser);
    std::atomic<bool> answered{false};
    // self is set after construction because the handler needs the connection it belongs to.
    // Events come only in answer to Page.navigate, which is sent after self is assigned.
    Connection* self = nullptr;
    Connection connection(std::move(to), std::move(from), [&](const Message&) {
        answered = self->Call("Runtime.evaluate").ok;
    }, {});
    self = &connection;
    ASSERT_TRUE(connection.Call("Page.navigate").ok);
    EXPECT_TRUE(nvtest::WaitFor([&] { return answered.load(); }));
}

// The last argument names Fetch.requestPaused as urgent. bindingCalled is pushed first and its
// handler blocks until the urgent event is seen, so the urgent event must be handled apart from
// the blocked ordinary queue. urgentBeforeClosed checks that it ran before the close callback.
TEST(CdpConnection, AnUrgentEventIsHandledWhileTheEventThreadWaitsForIt) {
    // The peer stays silent; all traffic in this test comes from Push.
    FakeBrowser browser([](const Json&) { return std::vector<Json>{}; });
    auto [to, from] = Ends(browser);
    std::atomic<bool> urgentSeen{false}, waiterGotIt{false}, closed{false}, urgentBeforeClosed{false};
    Connection connection(
        std::move(to), std::move(from),
        [&](const Message& message) {
            if (message.method == "Fetch.requestPaused") {
                urgentSeen = true;
            } else if (message.method == "Runtime.bindingCalled") {
                // This handler stands in front of the urgent event and waits for it.
                waiterGotIt = nvtest::WaitFor([&] { return urgentSeen.load(); });
            }
        },
        [&](const std::string&) {
            urgentBeforeClosed = urgentSeen.load();
            closed = true;
        },
        {"Fetch.requestPaused"});
    browser.Push({{"method", "Runtime.bindingCalled"}, {"params", Json::object()}});
    browser.Push({{"method", "Fetch.requestPaused"}, {"params", Json::object()}});
    ASSERT_TRUE(nvtest::WaitFor([&] { return waiterGotIt.load(); }));
    browser.Close();
    ASSERT_TRUE(nvtest::WaitFor([&] { return closed.load(); }));
    EXPECT_TRUE(urgentBeforeClosed.load());
}

// The browser never answers and is closed once the command reaches it. The call must fail with
// text containing "ended" well before its 60 s limit, the close callback must fire once with its
// reason, and a later Call must fail at once.
TEST(CdpConnection, ABrowserThatGoesAwayFailsWaitingAndLaterCallsAtOnce) {
    std::atomic<bool> received{false};
    FakeBrowser browser([&](const Json&) {
        received = true;
        return std::vector<Json>{};  // never answers
    });
    auto [to, from] = Ends(browser);
    std::atomic<int> closedCount{0};
    std::string closedWhy;
    Connection connection(std::move(to), std::move(from), {}, [&](const std::string& why) {
        closedWhy = why;
        ++closedCount;
    });
    std::thread closer([&] {
        // Closes once the call below is waiting (its command has reached the peer).
        if (nvtest::WaitFor([&] { return received.load(); })) browser.Close();
    });
    auto waiting = connection.Call("Page.navigate", Json(), {}, std::chrono::milliseconds(60000));
    closer.join();
    EXPECT_FALSE(waiting.ok);
    EXPECT_NE(waiting.error.find("ended"), std::string::npos) << waiting.error;
    ASSERT_TRUE(nvtest::WaitFor([&] { return closedCount.load() == 1; }));
    EXPECT_EQ(closedWhy, "the browser closed the pipe");
    EXPECT_FALSE(connection.IsOpen());
    // The five-second bound tells an immediate failure from a call that waits for a reply.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.Call("Page.stopLoading").ok);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // The second failed call must not report the close again.
    EXPECT_EQ(closedCount.load(), 1);
}

// Two messages before the reply are not protocol: an array, and an object whose id is a string.
// Both must be skipped without ending the connection, so the real reply still reaches Call and
// IsOpen stays true.
TEST(CdpConnection, MessagesThatAreNotProtocolAreSkipped) {
    FakeBrowser browser([](const Json& command) {
        return std::vector<Json>{Json::array({1, 2}), {{"id", "x"}}, {{"id", command["id"]}, {"result", {{"ok", 1}}}}};
    });
    auto [to, from] = Ends(browser);
    Connection connection(std::move(to), std::move(from), {}, {});
    auto result = connection.Call("Browser.getVersion");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value.value("ok", 0), 1);
    EXPECT_TRUE(connection.IsOpen());
}

}  // namespace
