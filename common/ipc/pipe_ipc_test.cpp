// The transport between threads of one process, on real pipe sockets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "common/ipc/ipc_test_support.h"
#include "testing/temp_root.h"

namespace {

using ipctest::Event;
using ipctest::Frames;
using ipctest::RawClient;
using ipctest::RecordingClient;
using ipctest::RecordingServer;
using win::PipeError;

// A started server with one raw client connected and known to the server.
struct RawSession {
    // Declared first, so it is constructed before the server and the raw client and destroyed
    // after them, as members are destroyed in reverse order of declaration.
    nvtest::TempRoot root;
    RecordingServer server;
    RawClient raw;
    int id = -1;

    RawSession() {
        // Start returns only after the listening thread has tried to open the pipe, so the raw
        // connect that follows does not race it.
        EXPECT_TRUE(server.Start());
        EXPECT_EQ(raw.Connect(), PipeError::Success);
        // Waiting for the connect event ensures the id read next is one that SendMessage can
        // already find.
        EXPECT_TRUE(server.log.WaitCount("connect", 1));
        id = server.log.Events().at(0).id;
    }
};

TEST(PipeIPC, PipeNameGetsThePipePrefixUnlessItHasOne) {
    nv::TPipeIPCServer server;
    server.SetPipeName("HCService");
    EXPECT_EQ(server.PipeName(), "\\\\.\\pipe\\HCService");
    server.SetPipeName("\\\\.\\pipe\\Other");
    EXPECT_EQ(server.PipeName(), "\\\\.\\pipe\\Other");
}

TEST(PipeIPC, TwoQueuedMessagesArriveInOneReadInOrder) {
    RawSession s;
    // Both queued frames go out together in one write, in queue order, each wrapped in its own
    // start and end markers.
    ASSERT_TRUE(s.server.SendMessage(s.id, "type=one"));
    ASSERT_TRUE(s.server.SendMessage(s.id, "type=two"));
    PipeError e;
    std::string answer = s.raw.Exchange("", &e);
    ASSERT_EQ(e, PipeError::Success);
    EXPECT_EQ(answer, "@IPCS@type=one@IPCE@@IPCS@type=two@IPCE@");

    // The same through the client class.
    RecordingClient client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(s.server.log.WaitCount("connect", 2));
    // The raw client's connect is already first in the log, so the newest event holds the second
    // connection's id.
    int second = s.server.log.Events().back().id;
    ASSERT_TRUE(s.server.SendMessage(second, "first"));
    ASSERT_TRUE(s.server.SendMessage(second, "second"));
    ASSERT_TRUE(client.log.WaitCount("message", 2));
    EXPECT_EQ(client.log.Messages(), (std::vector<std::string>{"first", "second"}));
}

TEST(PipeIPC, QueueOf20000BytesGoesOutOverTwoExchangesSplitAtAFrame) {
    RawSession s;
    std::vector<std::string> sent;
    std::string allFrames;
    for (int i = 0; i < 20; ++i) {
        // Each text is 988 bytes: below 10 it is 2 + 1 digit + 2 + 983 x's, from 10 on 2 + 2
        // digits + 2 + 982 x's. With 12 marker bytes each frame is 1000 bytes, and 20 frames make
        // 20000.
        sent.push_back("n=" + std::to_string(i) + "\r\n" + std::string(983 - (i >= 10), 'x'));
        allFrames += nv::MakeIPCFrame(sent.back());
        ASSERT_TRUE(s.server.SendMessage(s.id, sent.back()));
    }
    ASSERT_EQ(allFrames.size(), 20000u);
    // The first exchange may carry at most kIPCWriteMax bytes, and the second is expected to bring
    // the rest.
    std::string first = s.raw.Exchange("");
    std::string second = s.raw.Exchange("");
    EXPECT_LE(first.size(), nv::kIPCWriteMax);
    EXPECT_FALSE(second.empty());
    // Joined, the two answers rebuild the queue byte for byte, and each one parses into whole
    // frames, so the cut falls between frames.
    EXPECT_EQ(first + second, allFrames);
    auto got = Frames(first);
    auto rest = Frames(second);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, sent);
    EXPECT_EQ(s.raw.Exchange(""), "");  // nothing left
}

TEST(PipeIPC, LineEndsInsideMessagesTravelUnchanged) {
    nvtest::TempRoot root;
    RecordingServer server;
    server.onMessage = [&](nv::TPipeIPCServerClient& c, const std::string& text) {
        // The reply puts CR LF before, inside and after the received text, so line ends must
        // travel unaltered in both directions, leading and trailing ones included.
        server.SendMessage(c.ClientId(), "got\r\n" + text + "\r\n");
    };
    ASSERT_TRUE(server.Start());
    RecordingClient client;
    ASSERT_TRUE(client.Start());
    const std::string login = "type=login\r\nsid=S-1-5-21-1-2-3-1000\r\nuserDir=/home/u\r\nclientPID=42\r\n";
    ASSERT_TRUE(client.SendMessage(login));
    ASSERT_TRUE(client.log.WaitCount("message", 1));
    EXPECT_EQ(server.log.Messages().at(0), login);
    EXPECT_EQ(client.log.Messages().at(0), "got\r\n" + login + "\r\n");
}

TEST(PipeIPC, StoppingTheClientSaysLogoffAfterWhatWasQueued) {
    nvtest::TempRoot root;
    RecordingServer server;
    ASSERT_TRUE(server.Start());
    RecordingClient client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(server.log.WaitCount("connect", 1));
    ASSERT_TRUE(client.SendMessage("type=logoff\r\nsid=S\r\ncid=0\r\n"));
    client.Stop();
    client.WaitFor();
    EXPECT_FALSE(client.IsActive());
    EXPECT_FALSE(client.SendMessage("too late"));
    ASSERT_TRUE(server.log.WaitCount("disconnect", 1));
    auto events = server.log.Events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 3], (Event{"message", 0, "type=logoff\r\nsid=S\r\ncid=0\r\n"}));
    // After the queued logoff text, the stopping client sends a separate "logoff\r\n" message, and
    // only then does the server log the disconnect.
    EXPECT_EQ(events[events.size() - 2], (Event{"message", 0, "logoff\r\n"}));
    EXPECT_EQ(events.back(), (Event{"disconnect", 0}));
    // The server sent nothing, so the client logs its disconnect and no message.
    EXPECT_EQ(client.log.Events(), std::vector<Event>{Event{"disconnect"}});
}

TEST(PipeIPC, ConnectAndCloseGivesConnectThenDisconnectForOneId) {
    RawSession s;
    // Closing without any exchange still yields exactly one connect and one disconnect, both
    // carrying the same id.
    s.raw.pipe.Close();
    ASSERT_TRUE(s.server.log.WaitCount("disconnect", 1));
    auto events = s.server.log.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "connect");
    EXPECT_EQ(events[1], (Event{"disconnect", events[0].id}));
    // Polling the count keeps the check valid whether the client leaves the list before or after
    // its disconnect event is logged.
    EXPECT_TRUE(ipctest::Eventually([&] { return s.server.ClientCount() == 0; }));
}

TEST(PipeIPC, EmptyGarbageAndMalformedWritesLoseNothingAndStopNothing) {
    RawSession s;
    RecordingClient other;  // a second connection that must not notice anything
    ASSERT_TRUE(other.Start());
    ASSERT_TRUE(s.server.log.WaitCount("connect", 2));

    PipeError e;
    // An empty write with nothing queued returns an empty answer without error, so the lock-step
    // exchange continues even when neither side has anything to say.
    EXPECT_EQ(s.raw.Exchange("", &e), "");
    EXPECT_EQ(e, PipeError::Success);

    // A full-size write of seeded random bytes with markers planted at offsets 100 and 300; the
    // message list checked further down shows it yields no message.
    std::string garbage(nv::kIPCWriteMax, '\0');
    std::mt19937 random(7);
    for (auto& c : garbage) c = static_cast<char>(random());
    garbage.replace(100, 6, "@IPCS@");
    garbage.replace(300, 6, "@IPCE@");
    ASSERT_TRUE(s.server.SendMessage(s.id, "after garbage"));
    // The queued reply still arrives in the answer to the garbage write, so unreadable input does
    // not hold up the outgoing queue.
    EXPECT_EQ(Frames(s.raw.Exchange(garbage, &e)), std::vector<std::string>{"after garbage"});
    EXPECT_EQ(e, PipeError::Success);

    // Each write holds no valid frame: a start without an end, lone markers, bare text, a frame
    // after a stray byte, a frame holding a NUL (the length 15 keeps it), a NUL before a frame,
    // and a start marker filling a whole write.
    const std::string malformed[] = {
        "@IPCS@no end",
        "@IPCS@",
        "@IPCE@",
        "text without frame",
        "x@IPCS@late start@IPCE@",
        std::string("@IPCS@a\0b@IPCE@", 15),
        std::string(1, '\0') + "@IPCS@after nul@IPCE@",
        "@IPCS@" + std::string(nv::kIPCWriteMax - 6, 'y'),
    };
    for (const auto& bytes : malformed) {
        EXPECT_EQ(s.raw.Exchange(bytes, &e), "");
        EXPECT_EQ(e, PipeError::Success);
    }
    // A good frame next to bad ones, then a write of good frames only: all good ones arrive.
    s.raw.Exchange("@IPCS@good1@IPCE@@IPCS@cut");
    s.raw.Exchange("@IPCS@good2@IPCE@@IPCS@good3@IPCE@");
    ASSERT_TRUE(s.server.log.WaitCount("message", 3));
    EXPECT_EQ(s.server.log.Messages(), (std::vector<std::string>{"good1", "good2", "good3"}));
    // None of these writes cost the connection: there is no disconnect, and both clients are still
    // counted.
    EXPECT_EQ(s.server.log.Count(s.server.log.Events(), "disconnect"), 0u);
    EXPECT_EQ(s.server.ClientCount(), 2);

    // The other connection still works both ways.
    int otherId = s.server.log.Events().at(1).id;
    ASSERT_TRUE(s.server.SendMessage(otherId, "still there?"));
    ASSERT_TRUE(other.log.WaitCount("message", 1));
    ASSERT_TRUE(other.SendMessage("yes"));
    ASSERT_TRUE(s.server.log.WaitCount("message", 4));
    EXPECT_EQ(s.server.log.Messages().back(), "yes");
}

TEST(PipeIPC, ClientVanishingMidExchangeEndsOnlyItsConnection) {
    RawSession s;
    RecordingClient other;
    ASSERT_TRUE(other.Start());
    ASSERT_TRUE(s.server.log.WaitCount("connect", 2));
    int otherId = s.server.log.Events().at(1).id;

    // Write, and go before the answer comes.
    ASSERT_TRUE(s.server.SendMessage(s.id, "never read"));
    // The pipe is closed right after writing, so the answer that would carry "never read" is never
    // read.
    ASSERT_EQ(s.raw.pipe.Write("@IPCS@last words@IPCE@"), PipeError::Success);
    s.raw.pipe.Close();
    // The log is shared with the other connection, so the wait looks for this id's disconnect in
    // particular.
    ASSERT_TRUE(s.server.log.WaitUntil([&](const std::vector<Event>& ev) {
        for (const auto& e : ev) {
            if (e.kind == "disconnect" && e.id == s.id) return true;
        }
        return false;
    }));
    auto messages = s.server.log.Messages();
    // The frame written just before the close still reaches OnMessage before the connection ends.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "last words"), messages.end());
    EXPECT_TRUE(ipctest::Eventually([&] { return s.server.FindClient(s.id) == nullptr; }));
    EXPECT_FALSE(s.server.SendMessage(s.id, "gone"));

    ASSERT_TRUE(s.server.SendMessage(otherId, "ping"));
    ASSERT_TRUE(other.log.WaitCount("message", 1));
    // And new connections are still taken.
    RawClient late;
    // The listening thread keeps accepting after a connection has died in the middle of an
    // exchange.
    ASSERT_EQ(late.Connect(), PipeError::Success);
    ASSERT_TRUE(s.server.log.WaitCount("connect", 3));
}

TEST(PipeIPC, ServerSideKnowsThePeerProcess) {
    RawSession s;
    auto client = s.server.FindClient(s.id);
    ASSERT_NE(client, nullptr);
    // The raw client runs in this process, so the peer credentials recorded at connection are this
    // process's pid and effective uid and gid.
    EXPECT_EQ(client->PeerPid(), getpid());
    EXPECT_EQ(client->PeerUid(), geteuid());
    EXPECT_EQ(client->PeerGid(), getegid());
    EXPECT_EQ(s.server.log.Events().at(0).pid, getpid());
}

TEST(PipeIPC, ClientIdsCountUpAndAreNeverReused) {
    RawSession s;
    s.raw.pipe.Close();
    ASSERT_TRUE(s.server.log.WaitCount("disconnect", 1));
    for (int i = 0; i < 2; ++i) {
        RawClient next;
        ASSERT_EQ(next.Connect(), PipeError::Success);
        ASSERT_TRUE(s.server.log.WaitCount("connect", static_cast<std::size_t>(i) + 2));
        next.pipe.Close();
        ASSERT_TRUE(s.server.log.WaitCount("disconnect", static_cast<std::size_t>(i) + 2));
    }
    std::vector<int> ids;
    for (const auto& e : s.server.log.Events()) {
        if (e.kind == "connect") ids.push_back(e.id);
    }
    // Each earlier connection had already ended before the next one, yet the ids still go 0, 1, 2.
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(ipctest::Eventually([&] { return s.server.ClientCount() == 0; }));
    // With every connection gone, the old id 0 and the never-issued id -1 are both refused.
    EXPECT_FALSE(s.server.SendMessage(0, "x"));
    EXPECT_FALSE(s.server.SendMessage(-1, "x"));
}

TEST(PipeIPC, RequestAndAnswerThroughBothSides) {
    nvtest::TempRoot root;
    RecordingServer server;
    server.onMessage = [&](nv::TPipeIPCServerClient& c, const std::string& text) {
        // The reply is queued straight on the client from inside the handler, on that client's
        // thread, before the exchange writes back.
        if (text == "ping") c.QueueMessage("pong");
    };
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(server.IsActive());
    RecordingClient client;
    ASSERT_TRUE(client.Start());
    EXPECT_TRUE(client.IsActive());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(client.SendMessage("ping"));
        ASSERT_TRUE(client.log.WaitCount("message", static_cast<std::size_t>(i)));
    }
    EXPECT_EQ(client.log.Messages(), (std::vector<std::string>{"pong", "pong", "pong"}));
    EXPECT_EQ(server.ClientCount(), 1);
}

TEST(PipeIPC, AFailingMessageHandlerCostsNoOtherMessage) {
    nvtest::TempRoot root;
    RecordingServer server;
    server.onMessage = [](nv::TPipeIPCServerClient& c, const std::string& text) {
        if (text == "boom") throw std::runtime_error("handler failed");
        c.QueueMessage("ok:" + text);
    };
    ASSERT_TRUE(server.Start());
    RawClient raw;
    ASSERT_EQ(raw.Connect(), PipeError::Success);
    // Both frames come in one write; the throw on the first does not stop the second, and its
    // reply returns in the answer to that same write.
    EXPECT_EQ(Frames(raw.Exchange("@IPCS@boom@IPCE@@IPCS@after@IPCE@")), std::vector<std::string>{"ok:after"});
    EXPECT_EQ(server.log.Messages(), (std::vector<std::string>{"boom", "after"}));
    EXPECT_EQ(server.ClientCount(), 1);
}

TEST(PipeIPC, TextsThatCannotBeFramedAreRefusedAndHoldNothingUp) {
    RawSession s;
    // Each of these is refused before queueing: one holds the end marker, one a NUL, and one is a
    // byte over kIPCTextMax.
    EXPECT_FALSE(s.server.SendMessage(s.id, "a@IPCE@b"));
    EXPECT_FALSE(s.server.SendMessage(s.id, std::string("a\0b", 3)));
    EXPECT_FALSE(s.server.SendMessage(s.id, std::string(nv::kIPCTextMax + 1, 'x')));
    std::string full(nv::kIPCTextMax, 'f');
    // A text of exactly kIPCTextMax goes out alone in the first exchange and "behind" only in the
    // second, so a maximal frame leaves no room for another in one write.
    EXPECT_TRUE(s.server.SendMessage(s.id, full));
    EXPECT_TRUE(s.server.SendMessage(s.id, "behind"));
    EXPECT_EQ(Frames(s.raw.Exchange("")), std::vector<std::string>{full});
    EXPECT_EQ(Frames(s.raw.Exchange("")), std::vector<std::string>{"behind"});
}

TEST(PipeIPC, StoppingTheServerEndsEveryConnection) {
    nvtest::TempRoot root;
    RecordingServer server;
    ASSERT_TRUE(server.Start());
    RecordingClient a, b;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(server.log.WaitCount("connect", 2));
    // Stop waits for the threads, so once it returns the server is inactive and empty, and both
    // disconnect events are already logged.
    server.Stop();
    EXPECT_FALSE(server.IsActive());
    EXPECT_EQ(server.ClientCount(), 0);
    EXPECT_EQ(server.log.Count(server.log.Events(), "disconnect"), 2u);
    ASSERT_TRUE(a.log.WaitCount("disconnect", 1));
    ASSERT_TRUE(b.log.WaitCount("disconnect", 1));
    a.WaitFor();
    EXPECT_FALSE(a.IsActive());
    // The pipe's file is gone after Stop, which leaves the name free for the restart below.
    EXPECT_FALSE(std::filesystem::exists(win::PipeDir() / ipctest::kPipe));

    // A stopped server starts again under the same name; ids go on counting.
    ASSERT_TRUE(server.Start());
    RawClient again;
    ASSERT_EQ(again.Connect(), PipeError::Success);  // waits until it listens
    ASSERT_TRUE(server.log.WaitCount("connect", 3));
    EXPECT_EQ(server.log.Events().back().id, 2);
}

TEST(PipeIPC, ClientWithoutServerEndsWithoutOnDisconnect) {
    nvtest::TempRoot root;
    RecordingClient client;
    ASSERT_TRUE(client.Start());
    // With nothing listening the client ends on its own and logs no disconnect, because it never
    // connected.
    client.WaitFor();
    EXPECT_FALSE(client.IsActive());
    EXPECT_FALSE(client.SendMessage("nobody listens"));
    EXPECT_TRUE(client.log.Events().empty());
}

TEST(PipeIPC, ClientRefusesAServerOfAnotherUserThanTheOneRequired) {
    nvtest::TempRoot root;
    RecordingServer server;
    ASSERT_TRUE(server.Start());
    RecordingClient wrong;
    // A required server uid that differs from the real one makes the client end without reporting
    // any connection.
    wrong.RequireServerUid(geteuid() + 1);
    ASSERT_TRUE(wrong.Start());
    wrong.WaitFor();
    EXPECT_FALSE(wrong.IsActive());
    EXPECT_TRUE(wrong.log.Events().empty());  // never connected as far as its user knows

    RecordingClient right;
    right.RequireServerUid(geteuid());
    ASSERT_TRUE(right.Start());
    ASSERT_TRUE(right.SendMessage("hello"));
    ASSERT_TRUE(server.log.WaitCount("message", 1));
    EXPECT_EQ(server.log.Messages().at(0), "hello");
}

TEST(PipeIPC, SecondServerUnderTheSameNameWaitsForTheFirst) {
    nvtest::TempRoot root;
    RecordingServer first, second;
    ASSERT_TRUE(first.Start());
    RecordingClient client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(first.log.WaitCount("connect", 1));
    // The first server still holds the name, yet Start returns true and the second server counts
    // as active while it retries.
    ASSERT_TRUE(second.Start());  // keeps trying to listen while the first one does
    EXPECT_TRUE(second.IsActive());
    first.Stop();
    ASSERT_TRUE(client.log.WaitCount("disconnect", 1));
    client.WaitFor();
    RawClient probe;
    // The probe's connect waits until the second server listens, so the restarted client reaches
    // it.
    ASSERT_EQ(probe.Connect(), PipeError::Success);  // waits until the second one listens
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.SendMessage("to the second"));
    ASSERT_TRUE(second.log.WaitCount("message", 1));
    EXPECT_EQ(second.log.Messages().at(0), "to the second");
}

}  // namespace
