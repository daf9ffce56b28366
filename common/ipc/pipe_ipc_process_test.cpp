// The transport between processes: the tray's side in another program, also as another
// user, and a server process that dies under its client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ipc/ipc_test_support.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using ipctest::Event;
using ipctest::RecordingClient;
using ipctest::RecordingServer;

// The peer program, copied into the machine root so that any user may run it.
std::string PeerProgram(const nvtest::TempRoot& root) {
    fs::path source = nvtest::BuildBinDir() / "nv_ipc_test_peer";
    fs::path copy = root.path() / "nv_ipc_test_peer";
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy.string();
}

// Serves the peer client: answers its hello with "welcome".
void WelcomeEveryHello(RecordingServer& server) {
    server.onMessage = [](nv::TPipeIPCServerClient& c, const std::string& text) {
        if (text.rfind("hello ", 0) == 0) c.QueueMessage("welcome");
    };
}

pid_t PidLine(const std::string& out) {
    auto pos = out.find("pid=");
    if (pos == std::string::npos) return -1;
    return static_cast<pid_t>(std::stoi(out.substr(pos + 4)));
}

TEST(PipeIPCProcess, ClientInAnotherProcess) {
    nvtest::TempRoot root;
    RecordingServer server;
    WelcomeEveryHello(server);
    ASSERT_TRUE(server.Start());
    auto result = nvtest::RunProcess({PeerProgram(root), "client", ipctest::kPipe});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    pid_t child = PidLine(result.out);

    ASSERT_TRUE(server.log.WaitCount("disconnect", 1));
    auto events = server.log.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, "connect");
    EXPECT_EQ(events[0].pid, child);
    EXPECT_EQ(events[0].uid, geteuid());
    EXPECT_EQ(events[1].text, "hello pid=" + std::to_string(child) + " uid=" + std::to_string(geteuid()));
    EXPECT_EQ(events[2].text, "logoff\r\n");
    EXPECT_EQ(events[3], (Event{"disconnect", events[0].id}));
}

TEST(PipeIPCProcess, ClientOfAnotherUserIsReportedAsThatUser) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    RecordingServer server;
    WelcomeEveryHello(server);
    ASSERT_TRUE(server.Start());
    auto result = nvtest::RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      PeerProgram(root), "client", ipctest::kPipe});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    pid_t child = PidLine(result.out);
    ASSERT_GT(child, 0);

    ASSERT_TRUE(server.log.WaitCount("disconnect", 1));
    auto events = server.log.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "connect");
    EXPECT_EQ(events[0].uid, 65534u);
    EXPECT_EQ(events[0].pid, child);  // setpriv runs the program in its own process
    EXPECT_EQ(events[1].text, "hello pid=" + std::to_string(child) + " uid=65534");
}

// A peer program in the background that runs until it is killed; its first output line
// says what it has done ("ready", "held N").
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        char buf[64] = {};
        ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
        if (n > 0) firstLine_ = std::string(buf, static_cast<size_t>(n)).substr(0, std::string(buf).find('\n'));
        close(fds[0]);
    }
    ~PeerProcess() { Kill(); }
    const std::string& FirstLine() const { return firstLine_; }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string firstLine_;
};

// The peer program run as user nobody.
std::vector<std::string> AsNobody(const nvtest::TempRoot& root, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     PeerProgram(root)};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// One user opens many connections and says nothing on them: it gets its share only, the
// silent ones are dropped in time, and another user's client is served all along.
TEST(PipeIPCProcess, NoUserTakesMoreThanItsShareAndSilentConnectionsAreDropped) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    RecordingServer server;
    WelcomeEveryHello(server);
    server.SetConnectionLimits(4, 16);
    server.SetExchangeTimeout(std::chrono::milliseconds(1500));
    ASSERT_TRUE(server.Start());
    PeerProcess holder(AsNobody(root, {"hold", ipctest::kPipe, "40"}));
    ASSERT_EQ(holder.FirstLine(), "held 40");

    // Connections are taken in order: once this one is served, all of nobody's were judged.
    RecordingClient client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.SendMessage("hello from root"));
    ASSERT_TRUE(client.log.WaitCount("message", 1));
    EXPECT_EQ(client.log.Messages().at(0), "welcome");
    int ofNobody = 0;
    for (const auto& e : server.log.Events()) ofNobody += e.kind == "connect" && e.uid == 65534u;
    EXPECT_EQ(ofNobody, 4);

    // nobody's silent connections end; root's client, which exchanges, goes on.
    ASSERT_TRUE(server.log.WaitCount("disconnect", 4));
    ASSERT_TRUE(client.SendMessage("hello again"));
    ASSERT_TRUE(client.log.WaitCount("message", 2));
    EXPECT_TRUE(client.IsActive());
    EXPECT_EQ(ipctest::EventLog::Count(server.log.Events(), "disconnect"), 4u);
}

// A client that writes and never reads cannot hold the server's writes for ever.
TEST(PipeIPCProcess, AClientThatNeverReadsIsDropped) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    RecordingServer server;
    server.SetExchangeTimeout(std::chrono::milliseconds(1500));
    ASSERT_TRUE(server.Start());
    auto flood = nvtest::RunProcess(AsNobody(root, {"flood", ipctest::kPipe}));
    EXPECT_EQ(flood.exitCode, 0) << flood.err;
    EXPECT_EQ(flood.out, "dropped\n");
    EXPECT_TRUE(server.log.WaitCount("disconnect", 1));
}

TEST(PipeIPCProcess, ServerProcessDyingEndsTheClientAndItsNameIsTakenOver) {
    nvtest::TempRoot root;
    std::string program = PeerProgram(root);
    PeerProcess other({program, "server", ipctest::kPipe});
    ASSERT_EQ(other.FirstLine(), "ready");

    RecordingClient client;
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.SendMessage("are you there"));
    ASSERT_TRUE(client.log.WaitCount("message", 1));
    EXPECT_EQ(client.log.Messages().at(0), "echo:are you there");

    other.Kill();
    ASSERT_TRUE(client.log.WaitCount("disconnect", 1));
    client.WaitFor();
    EXPECT_FALSE(client.IsActive());

    // The dead server's socket is still there; a new server replaces it.
    ASSERT_TRUE(fs::exists(win::PipeDir() / ipctest::kPipe));
    RecordingServer server;
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(server.IsListening());
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.SendMessage("new server"));
    ASSERT_TRUE(server.log.WaitCount("message", 1));
    EXPECT_EQ(server.log.Messages().at(0), "new server");
}

}  // namespace
