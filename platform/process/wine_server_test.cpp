#include "platform/process/wine_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_root.h"
#include "testing/wait_for.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Pipe {
    std::array<int, 2> fds{-1, -1};  // read end, write end
    Pipe() { EXPECT_EQ(pipe2(fds.data(), O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds) close(fd);
    }
    int read() const { return fds[0]; }
    int write() const { return fds[1]; }
};

fs::path CopyAs(const fs::path& dir, const char* program, const char* name) {
    fs::path copy = dir / name;
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms(0755));
    return copy;
}

// Starts `program` with `fds` as its descriptors 0, 1, 2, 3 ... (-1: /dev/null for 0 to 2,
// else none).
pid_t Spawn(const fs::path& program, std::vector<std::string> args, const std::vector<int>& fds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target = 0; target < static_cast<int>(fds.size()); ++target) {
        if (fds[target] >= 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[target], target);
        } else if (target <= 2) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
        }
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Wine's protocol in miniature: a "wineserver64" holds the write ends of its clients' reply
// pipes and the read ends of their request pipes; a client ("wine64", here dd reading one
// 64-byte block) waits for its reply by reading its reply pipe.
TEST(WineServer, TheClientWhoseRequestTheServerCarriesOutIsTheOneWaitingWithNoRequestUnread) {
    nvtest::TempRoot root;
    const fs::path server = CopyAs(root.path(), "/bin/sleep", "wineserver64");
    const fs::path loader = CopyAs(root.path(), "/bin/dd", "wine64");
    Pipe replyA, requestA, replyB;
    const std::vector<std::string> readsReply = {"wine64", "bs=64", "count=1", "of=/dev/null", "status=none"};

    pid_t serverPid = Spawn(server, {"wineserver64", "60"}, {-1, -1, -1, replyA.write(), requestA.read(), replyB.write()});
    EXPECT_TRUE(nvtest::WaitFor([&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(serverPid) + "/exe", ec) == server;
    }));
    EXPECT_FALSE(win::WineServerClient(serverPid)) << "nobody waits for the server";

    pid_t clientA = Spawn(loader, readsReply, {replyA.read(), -1, -1, requestA.write()});
    EXPECT_TRUE(nvtest::WaitFor([&] { return win::WineServerClient(serverPid) == clientA; }));
    EXPECT_FALSE(win::WineServerClient(clientA)) << "a client is no server";

    // A request the server has not read yet: the client may be waiting behind it.
    ASSERT_EQ(write(requestA.write(), "r", 1), 1);
    EXPECT_FALSE(win::WineServerClient(serverPid));
    char taken = 0;
    ASSERT_EQ(read(requestA.read(), &taken, 1), 1);
    EXPECT_EQ(win::WineServerClient(serverPid), clientA);

    // Two clients waiting with nothing unread: either could be the one.
    pid_t clientB = Spawn(loader, readsReply, {replyB.read(), -1, -1});
    EXPECT_TRUE(nvtest::WaitFor([&] { return !win::WineServerClient(serverPid).has_value(); }));

    // B's reply is written: only A still waits.
    const std::array<char, 64> reply{};
    ASSERT_EQ(write(replyB.write(), reply.data(), reply.size()), 64);
    int status = 0;
    ASSERT_EQ(waitpid(clientB, &status, 0), clientB);
    EXPECT_TRUE(nvtest::WaitFor([&] { return win::WineServerClient(serverPid) == clientA; }));

    Stop(clientA);
    Stop(serverPid);
    EXPECT_TRUE(win::IsWineServerName("wineserver"));
    EXPECT_FALSE(win::IsWineServerName("wine64"));
}

}  // namespace
