// The service's pipe server with real sockets and real tray processes: log-in, the driver's
// user records, a second tray of one user, log-ins that claim another user's SID, and input
// that is not what a tray sends.
#include "service/ipc/rssc_server.h"

#include <regex>

#include "common/defs/hash32.h"
#include "common/ipc/pipe_ipc_client.h"
#include "platform/process/process.h"
#include "service/ipc/message_text.h"
#include "service/ipc/test/service_test_support.h"

namespace {

using namespace svctest;

const std::string kRootSid = "S-1-5-18";

class RsscServer : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        if (HasFatalFailure()) return;
        lists_ = std::make_shared<nv::TProtectionLists>(kProgramFolder);
        server_ = std::make_unique<nv::MRSSCServerC>(lists_);
        driver_ = std::make_shared<DriverDouble>();
        server_->SetDriverUserState(driver_);
        server_->SetPipeName(kPipe);
        ASSERT_TRUE(server_->Start());
    }
    void TearDown() override {
        server_.reset();
        MachineTest::TearDown();
    }
    static std::string Unescape(std::string text) {
        for (auto [from, to] : {std::pair{"#13", "\r"}, std::pair{"#10", "\n"}}) {
            for (auto p = text.find(from); p != std::string::npos; p = text.find(from, p)) text.replace(p, 3, to);
        }
        return text;
    }
    // The text of the tray's n-th received message of a type.
    static std::string Received(const Tray& tray, const std::string& type, std::size_t n = 0) {
        auto lines = tray.LinesStarting("recv type=" + type);
        return n < lines.size() ? Unescape(lines[n].substr(5)) : std::string();
    }

    std::shared_ptr<nv::TProtectionLists> lists_;
    std::shared_ptr<DriverDouble> driver_;
    std::unique_ptr<nv::MRSSCServerC> server_;
};

TEST_F(RsscServer, FirstLoginGetsCidZeroLoadsTheListsAndTellsTheDriver) {
    WriteDefinitions({"C:\\Windows\\system32\\kernel32.dll", "C:\\Windows\\notepad.exe"});
    ASSERT_EQ(lists_->SystemLists(), nullptr);  // nothing is loaded before the first log-in

    Tray tray(RootPath(), {"--answer", "protect"});
    ASSERT_TRUE(tray.WaitLoggedIn()) << tray.Record();
    std::string answer = Received(tray, "login_answer");
    EXPECT_TRUE(std::regex_match(answer, std::regex("type=login_answer\r\nstatus=ok\r\ncid=0\r\n"
                                                    "serverName=RSSC_CServer2_[0-9A-F]{1,5}")))
        << answer;

    auto system = lists_->SystemLists();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->definitions->Count(), 2);
    EXPECT_NE(lists_->UserDBLists(), nullptr);
    EXPECT_NE(lists_->UserSafeProcs(), nullptr);

    EXPECT_EQ(server_->LoggedInCount(), 1);
    EXPECT_EQ(server_->GetClientID(kRootSid), 0);
    EXPECT_EQ(server_->GetClientID("S-1-5-21-1-2-3-1000"), -1);
    auto client = server_->FindClientByHash(nv::Hash32(kRootSid));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->State().trayPid, tray.Pid());
    EXPECT_EQ(client->PeerPid(), tray.Pid());

    auto records = driver_->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].enabled, 1u);
    EXPECT_EQ(nv::RecordSid(records[0]), kRootSid);
    EXPECT_EQ(records[0].userHash, nv::Hash32(kRootSid));
    EXPECT_EQ(records[0].clientIndex, 0);
    EXPECT_EQ(records[0].trayPid, static_cast<uint32_t>(tray.Pid()));

    // The tray leaves: off the list, and the driver hears of it.
    tray.Kill(SIGTERM);
    EXPECT_EQ(tray.Wait(), 0);
    ASSERT_TRUE(Eventually([&] { return driver_->Records().size() == 2; }));
    EXPECT_EQ(driver_->Records()[1].enabled, 0u);
    EXPECT_EQ(nv::RecordSid(driver_->Records()[1]), kRootSid);
    EXPECT_EQ(driver_->Records()[1].trayPid, static_cast<uint32_t>(tray.Pid()));
    EXPECT_TRUE(Eventually([&] { return server_->LoggedInCount() == 0; }));
    // Its logoff arrived before the pipe ended, and is only logged.
    EXPECT_EQ(tray.LinesStarting("leaving").size(), 1u);
}

TEST_F(RsscServer, MissingDefinitionsAnswerDberrorAndTheTrayIsStillListed) {
    Tray tray(RootPath(), {});
    ASSERT_TRUE(tray.WaitLoggedIn()) << tray.Record();
    EXPECT_NE(Received(tray, "login_answer").find("\r\nstatus=dberror\r\ncid=0\r\n"), std::string::npos);
    EXPECT_EQ(server_->LoggedInCount(), 1);
    ASSERT_NE(lists_->SystemLists(), nullptr);
    EXPECT_EQ(lists_->SystemLists()->definitions->Count(), 0);
}

TEST_F(RsscServer, SecondTrayOfOneUserTakesTheFirstOnesPlace) {
    WriteDefinitions({"C:\\Windows\\notepad.exe"});
    Tray first(RootPath(), {});
    ASSERT_TRUE(first.WaitLoggedIn());
    Tray other(RootPath(), {}, nvtest::kNobody);  // another user: the next cid
    ASSERT_TRUE(other.WaitLoggedIn()) << other.Record();
    Tray second(RootPath(), {});
    ASSERT_TRUE(second.WaitLoggedIn());

    EXPECT_NE(Received(first, "login_answer").find("cid=0\r\n"), std::string::npos);
    EXPECT_NE(Received(other, "login_answer").find("cid=1\r\n"), std::string::npos);
    EXPECT_NE(Received(second, "login_answer").find("cid=0\r\n"), std::string::npos);

    auto clients = server_->LoggedInClients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0]->PeerPid(), second.Pid());
    EXPECT_EQ(clients[1]->PeerPid(), other.Pid());
    EXPECT_EQ(clients[1]->Sid(), win::SidOfUid(nvtest::kNobody));
    EXPECT_EQ(server_->FindClientByHash(nv::Hash32(kRootSid))->PeerPid(), second.Pid());

    // The first tray's pipe ends: the replacement stays, and the driver is not told that
    // the user has no tray.
    ASSERT_EQ(server_->ClientCount(), 3);
    first.Kill(SIGKILL);
    first.Wait();
    // The connection leaves the transport's list after its departure was handled.
    ASSERT_TRUE(Eventually([&] { return server_->ClientCount() == 2; }));
    clients = server_->LoggedInClients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0]->PeerPid(), second.Pid());
    for (const auto& r : driver_->Records()) EXPECT_EQ(r.enabled, 1u);
}

TEST_F(RsscServer, LoginsThatClaimAnotherSidAreRefused) {
    WriteDefinitions({"C:\\Windows\\notepad.exe"});
    const std::string nobodySid = win::SidOfUid(nvtest::kNobody);
    struct Case {
        const char* what;
        std::optional<uid_t> uid;
        std::string sid;
    } cases[] = {
        {"nobody claims root's SID", nvtest::kNobody, kRootSid},
        {"root claims nobody's SID", std::nullopt, nobodySid},
        {"nobody claims a made-up SID", nvtest::kNobody, "S-1-5-21-1-2-3-4"},
        {"nobody claims its SID in other letter case", nvtest::kNobody, "s" + nobodySid.substr(1)},
        {"an empty SID", nvtest::kNobody, ""},
        {"a SID longer than the driver's record", std::nullopt, kRootSid + std::string(200, '1')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--login-wait", "1000", "--sid", c.sid};
        Tray tray(RootPath(), args, c.uid);
        EXPECT_EQ(tray.Wait(), 3) << tray.Record();  // no login answer
        EXPECT_TRUE(tray.LinesStarting("recv").empty()) << tray.Record();
        EXPECT_EQ(server_->LoggedInCount(), 0);
        EXPECT_TRUE(driver_->Records().empty());
    }
    // The lists were not loaded for anybody.
    EXPECT_EQ(lists_->SystemLists(), nullptr);
    // The user's own SID still logs in.
    Tray own(RootPath(), {}, nvtest::kNobody);
    ASSERT_TRUE(own.WaitLoggedIn()) << own.Record();
    EXPECT_EQ(server_->GetClientID(nobodySid), 0);
}

// A tray of our own in this process, for texts a real tray never sends.
class InProcessTray : public nv::TPipeIPCClient {
public:
    InProcessTray() { SetPipeName(kPipe); }
    ~InProcessTray() override {
        Stop();
        WaitFor();
    }
    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> g(mutex_);
        return messages_;
    }

protected:
    void OnMessage(const std::string& text) override {
        std::lock_guard<std::mutex> g(mutex_);
        messages_.push_back(text);
    }

private:
    mutable std::mutex mutex_;  // guards messages_
    std::vector<std::string> messages_;
};

TEST_F(RsscServer, LoginWithoutNumericClientPidIsDroppedAndTheConnectionGoesOn) {
    InProcessTray tray;
    ASSERT_TRUE(tray.Start());
    for (const char* pid : {"", "abc", "12 ", "4294967296"}) {
        ASSERT_TRUE(tray.SendMessage(nv::LoginText(kRootSid, "C:\\u", pid)));
    }
    ASSERT_TRUE(tray.SendMessage("type=login\r\nsid=" + kRootSid + "\r\n"));  // no clientPID line
    // Then a valid one on the same connection: the only one answered.
    ASSERT_TRUE(tray.SendMessage(nv::LoginText(kRootSid, "C:\\u", "77")));
    // The messages are handled in order: when the last one's answer is here, the others
    // were handled before it.
    ASSERT_TRUE(Eventually([&] { return !tray.Messages().empty(); }));
    auto messages = tray.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(nv::MessageValue(messages[0], "type"), "login_answer");
    EXPECT_EQ(nv::MessageValue(messages[0], "cid"), "0");
    ASSERT_EQ(driver_->Records().size(), 1u);
    EXPECT_EQ(driver_->Records()[0].trayPid, 77u);
}

TEST_F(RsscServer, GarbageAndBrokenFramesLoseNothingAndStopNothing) {
    RawClient raw;
    ASSERT_EQ(raw.Connect(), win::PipeError::Success);
    std::string garbage(win::kPipeMessageMax, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    const std::string login = nv::MakeIPCFrame(nv::LoginText(kRootSid, "C:\\u", "5"));
    const std::vector<std::string> bad = {
        garbage,                                          // a full datagram of garbage
        std::string(win::kPipeMessageMax, '@'),           // markers' first byte only
        "junk" + login,                                   // data before the start marker
        "@IPCS@type=login\r\nsid=" + kRootSid,            // a frame without its end
        std::string("@IPCS@type=login\r\nclientPID=1\r\n") + '\0' + "@IPCE@",  // NUL inside
        nv::MakeIPCFrame("type=question_answer\r\nanswer=protect"),  // no question is open
        nv::MakeIPCFrame("type=user_info") + nv::MakeIPCFrame("type=unknown"),
        "",
    };
    for (const auto& bytes : bad) {
        win::PipeError e{};
        std::string answer = raw.Exchange(bytes, &e);
        ASSERT_EQ(e, win::PipeError::Success);
        EXPECT_EQ(answer, "");  // nothing to say, and the exchange goes on
    }
    EXPECT_EQ(server_->LoggedInCount(), 0);

    // Other trays were served all along, and this connection still logs in.
    Tray tray(RootPath(), {});
    ASSERT_TRUE(tray.WaitLoggedIn());
    auto frames = raw.ExchangeUntilFrames(login);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(nv::MessageValue(frames[0], "type"), "login_answer");
    EXPECT_EQ(server_->LoggedInCount(), 1);  // the raw client took the tray's place (same user)
}

TEST_F(RsscServer, ConnectionThatNeverLoggedInLeavesNoTrace) {
    {
        RawClient raw;
        ASSERT_EQ(raw.Connect(), win::PipeError::Success);
        raw.Exchange("");
        ASSERT_EQ(server_->ClientCount(), 1);
    }
    ASSERT_TRUE(Eventually([&] { return server_->ClientCount() == 0; }));  // its departure was handled
    Tray tray(RootPath(), {});
    ASSERT_TRUE(tray.WaitLoggedIn());
    EXPECT_NE(Received(tray, "login_answer").find("cid=0\r\n"), std::string::npos);
    ASSERT_EQ(driver_->Records().size(), 1u);
    EXPECT_EQ(driver_->Records()[0].enabled, 1u);
}

}  // namespace
