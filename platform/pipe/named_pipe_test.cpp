/*
 * Tests the named-pipe layer end to end, mostly inside one process and, for the cross-user cases,
 * with forked children. Each test first creates a TempRoot and then finds the pipe sockets and
 * lock files under its path. A test starts a PipeServer, connects with ConnectPipe and checks the
 * Windows-style PipeError codes, message boundaries, peer credentials and the rules for stale,
 * live and squatted names. Pair gives a ready server and client, ReadMessage reads one message
 * with a time-out, and HoldAsNobody and WaitChild manage children that drop to nobody. The tests
 * that check IsRoot fail outright when not run as root.
 */
#include "platform/pipe/named_pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

using win::PipeError;

// After C++ unescaping this is \\.\pipe\NvPipeTest, so its socket is PipeDir()/NvPipeTest, a path
// several tests open or inspect directly.
constexpr const char* kName = "\\\\.\\pipe\\NvPipeTest";

// A server and one connection, both ends in this process.
struct Pair {
    // Members are built in declaration order, so the server listens before either end exists and
    // is destroyed after both.
    win::PipeServer server;
    win::PipeConnection serverEnd;
    win::PipeConnection clientEnd;

    // A time-out of 0 tries ConnectPipe once, which is enough because Listen already ran. The
    // client's connection waits until Accept takes it, so the connect can come before the accept.
    Pair() {
        EXPECT_EQ(server.Listen(kName), PipeError::Success);
        EXPECT_EQ(win::ConnectPipe(kName, 0, &clientEnd), PipeError::Success);
        EXPECT_EQ(server.Accept(&serverEnd, 5000), PipeError::Success);
    }
};

// The buffer holds the largest message Write can send. An empty message and a failed read both
// give an empty string, so callers that must tell them apart pass result.
std::string ReadMessage(win::PipeConnection& end, PipeError* result = nullptr, int timeoutMs = 5000) {
    char buffer[win::kPipeMessageMax];
    std::size_t n = 0;
    PipeError error = end.Read(buffer, sizeof(buffer), &n, timeoutMs);
    if (result != nullptr) *result = error;
    return std::string(buffer, n);
}

// Waits for a forked child and gives its exit status (or -signal).
int WaitChild(pid_t pid) {
    // Retries when a signal interrupts the wait. -1000 marks any other waitpid failure and cannot
    // be confused with an exit code 0..255 or a negated signal such as -SIGKILL.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1000;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -WTERMSIG(status);
}

// A child process that becomes nobody, does `take` (taking a name or a lock first) and then
// keeps what it took until it is killed; its pid once `take` succeeded, -1 otherwise (the
// child is then reaped).
pid_t HoldAsNobody(const std::function<bool()>& take) {
    // The child answers through this pipe with one byte, 'y' or 'n', so the parent goes on only
    // after the take has finished.
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // && short-circuits, so take runs only after BecomeNobody succeeded and therefore always
        // runs as nobody.
        char result = nvtest::BecomeNobody() && take() ? 'y' : 'n';
        // _exit keeps the forked copy from running the parent's atexit handlers and test teardown.
        if (write(ready[1], &result, 1) != 1) _exit(91);
        // The child never exits by itself, so whatever it took stays held until the parent sends
        // SIGKILL.
        for (;;) pause();
    }
    close(ready[1]);
    char result = 0;
    // A failed fork counts as not taken. A child that dies without writing gives EOF, because the
    // parent closed its own write end just before.
    const bool took = child > 0 && read(ready[0], &result, 1) == 1 && result == 'y';
    close(ready[0]);
    // A child that did not take its name or lock is killed and reaped, so no stray process stays
    // behind.
    if (child > 0 && !took) {
        kill(child, SIGKILL);
        WaitChild(child);
    }
    return took ? child : -1;
}

// The table shows the mapping rules. "pipe" matches in any case and the rest is kept verbatim,
// backslashes included. Empty, "." and ".." names are refused, as are names with '/', a host other
// than "." and a prefix other than pipe.
TEST(PipeName, MapsToOneFileBelowRunPipe) {
    struct Case {
        const char* full;
        const char* name;  // nullptr: refused
    } cases[] = {
        {"\\\\.\\pipe\\HCService", "HCService"},
        {"\\\\.\\PIPE\\HCService", "HCService"},
        {"\\\\.\\pipe\\a\\b", "a\\b"},
        {"\\\\.\\pipe\\..x", "..x"},
        {"\\\\.\\pipe\\", nullptr},
        {"\\\\.\\pipe\\.", nullptr},
        {"\\\\.\\pipe\\..", nullptr},
        {"\\\\.\\pipe\\../../etc/x", nullptr},
        {"\\\\.\\pipe\\a/b", nullptr},
        {"\\\\server\\pipe\\HCService", nullptr},
        {"\\\\.\\mailslot\\HCService", nullptr},
        {"HCService", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto name = win::LocalPipeName(c.full);
        if (c.name == nullptr) {
            EXPECT_FALSE(name.has_value()) << c.full;
        } else {
            ASSERT_TRUE(name.has_value()) << c.full;
            EXPECT_EQ(*name, c.name);
        }
    }
    // The explicit length 12 keeps the embedded NUL, which a plain C string would cut off at "a".
    EXPECT_FALSE(win::LocalPipeName(std::string("\\\\.\\pipe\\a\0b", 12)).has_value());
    // 256 bytes is one more than the 255-byte file-name limit.
    EXPECT_FALSE(win::LocalPipeName("\\\\.\\pipe\\" + std::string(256, 'x')).has_value());
}

TEST(PipeServer, RefusedNamesCreateNothing) {
    nvtest::TempRoot root;
    win::PipeServer server;
    // Backslashes are ordinary file-name characters here, so this is one file named "..\..\x"
    // inside run/pipe. Close frees the server for the next Listen.
    EXPECT_EQ(server.Listen("\\\\.\\pipe\\..\\..\\x"), PipeError::Success);  // backslashes stay in the name
    server.Close();
    EXPECT_EQ(server.Listen("\\\\.\\pipe\\../x"), PipeError::InvalidName);
    // 200 bytes passes LocalPipeName's 255-byte limit but, with the root path in front, is too
    // long for a socket address, so Listen itself refuses it.
    EXPECT_EQ(server.Listen("\\\\.\\pipe\\" + std::string(200, 'n')), PipeError::InvalidName);
    // Checks that none of the names made a file outside run/pipe.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "run" / "x"));
    win::PipeConnection c;
    EXPECT_EQ(win::ConnectPipe("\\\\.\\pipe\\..", 0, &c), PipeError::InvalidName);
}

TEST(PipeServer, SocketIsOpenToEveryLocalUser) {
    nvtest::TempRoot root;
    win::PipeServer server;
    ASSERT_EQ(server.Listen(kName), PipeError::Success);
    struct stat st{};
    ASSERT_EQ(lstat((root.path() / "run" / "pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // 01777 is world-writable with the sticky bit: any user can create a socket there, but only
    // the owner can remove or rename it.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    ASSERT_EQ(lstat((root.path() / "run" / "pipe" / "NvPipeTest").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // 0666 lets every user connect, since connecting to a Unix socket needs write permission on
    // it.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    server.Close();
    EXPECT_FALSE(std::filesystem::exists(root.path() / "run" / "pipe" / "NvPipeTest"));
}

TEST(PipeConnection, EachWriteIsOneMessageEvenWhenEmpty) {
    nvtest::TempRoot root;
    Pair p;
    ASSERT_EQ(p.clientEnd.Write("one"), PipeError::Success);
    ASSERT_EQ(p.clientEnd.Write(""), PipeError::Success);
    ASSERT_EQ(p.clientEnd.Write(std::string("a\0b\r\n", 5)), PipeError::Success);
    ASSERT_EQ(p.serverEnd.Write(""), PipeError::Success);
    ASSERT_EQ(p.serverEnd.Write("back"), PipeError::Success);
    // The client closes with three messages still unread; they must all be delivered before the
    // close is seen.
    p.clientEnd.Close();

    PipeError e;
    EXPECT_EQ(ReadMessage(p.serverEnd, &e), "one");
    EXPECT_EQ(e, PipeError::Success);
    EXPECT_EQ(ReadMessage(p.serverEnd, &e), "");
    EXPECT_EQ(e, PipeError::Success);  // an empty message, not the end
    EXPECT_EQ(ReadMessage(p.serverEnd, &e), std::string("a\0b\r\n", 5));
    EXPECT_EQ(e, PipeError::Success);
    // Once the queue is drained the close reads as BrokenPipe, and it keeps doing so on every
    // later read.
    ReadMessage(p.serverEnd, &e);
    EXPECT_EQ(e, PipeError::BrokenPipe);
    ReadMessage(p.serverEnd, &e);
    EXPECT_EQ(e, PipeError::BrokenPipe);
}

// At the socket level a zero-byte datagram and the peer's close can both read as zero bytes. This
// checks that the empty message before the close is still reported as Success.
TEST(PipeConnection, EmptyMessageBeforeCloseIsStillDelivered) {
    nvtest::TempRoot root;
    Pair p;
    ASSERT_EQ(p.serverEnd.Write(""), PipeError::Success);
    ASSERT_EQ(p.serverEnd.Write("x"), PipeError::Success);
    p.serverEnd.Close();
    PipeError e;
    EXPECT_EQ(ReadMessage(p.clientEnd, &e), "");
    EXPECT_EQ(e, PipeError::Success);
    EXPECT_EQ(ReadMessage(p.clientEnd, &e), "x");
    EXPECT_EQ(e, PipeError::Success);
    ReadMessage(p.clientEnd, &e);
    EXPECT_EQ(e, PipeError::BrokenPipe);
}

TEST(PipeConnection, LongMessageReadsInPiecesWithMoreData) {
    nvtest::TempRoot root;
    Pair p;
    std::string text;
    // 100 bytes cycling a..z. With a 30-byte buffer they come back as 30, 30 and 30 with MoreData,
    // then 10 with Success.
    for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
    ASSERT_EQ(p.clientEnd.Write(text), PipeError::Success);
    ASSERT_EQ(p.clientEnd.Write("next"), PipeError::Success);

    std::string got;
    char buffer[30];
    std::size_t n = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(p.serverEnd.Read(buffer, sizeof(buffer), &n, 5000), PipeError::MoreData);
        ASSERT_EQ(n, 30u);
        got.append(buffer, n);
    }
    ASSERT_EQ(p.serverEnd.Read(buffer, sizeof(buffer), &n, 5000), PipeError::Success);
    got.append(buffer, n);
    EXPECT_EQ(got, text);
    // "next" arrives whole, so the pieces of the long message did not run into the following one.
    EXPECT_EQ(ReadMessage(p.serverEnd), "next");
}

TEST(PipeConnection, MessagesUpTo16384Bytes) {
    nvtest::TempRoot root;
    Pair p;
    std::string full(win::kPipeMessageMax, '\xA5');
    EXPECT_EQ(p.clientEnd.Write(full), PipeError::Success);
    // One byte over the limit is refused, and nothing is sent: the next read returns only full.
    EXPECT_EQ(p.clientEnd.Write(std::string(win::kPipeMessageMax + 1, 'x')), PipeError::InvalidParameter);
    EXPECT_EQ(ReadMessage(p.serverEnd), full);
}

// A peer that is not ours may send a longer datagram; it is read in pieces, never cut.
TEST(PipeConnection, OversizedDatagramOfAForeignPeerIsReadWhole) {
    nvtest::TempRoot root;
    win::PipeServer server;
    ASSERT_EQ(server.Listen(kName), PipeError::Success);
    // A raw socket, bypassing Write and its kPipeMessageMax limit, plays a peer that is not this
    // library.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (win::PipeDir() / "NvPipeTest").string();
    // The zero-initialised address keeps the last byte NUL even if strncpy has to truncate the
    // path.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::string big(20000, 'q');
    big[19999] = 'z';
    ASSERT_EQ(send(fd, big.data(), big.size(), MSG_NOSIGNAL), 20000);
    // The connection and its datagram stay queued after the close until Accept takes them.
    close(fd);

    win::PipeConnection conn;
    ASSERT_EQ(server.Accept(&conn, 5000), PipeError::Success);
    char buffer[win::kPipeMessageMax];
    std::size_t n = 0;
    // 20000 bytes into a 16384-byte buffer: 16384 come with MoreData, then the remaining 3616 come
    // with Success. The final 'z' proves the tail was not cut.
    ASSERT_EQ(conn.Read(buffer, sizeof(buffer), &n, 5000), PipeError::MoreData);
    std::string got(buffer, n);
    ASSERT_EQ(conn.Read(buffer, sizeof(buffer), &n, 5000), PipeError::Success);
    got.append(buffer, n);
    EXPECT_EQ(got, big);
    ASSERT_EQ(conn.Read(buffer, sizeof(buffer), &n, 5000), PipeError::BrokenPipe);
}

TEST(PipeConnection, BothEndsKnowTheirPeer) {
    nvtest::TempRoot root;
    Pair p;
    // Both ends are in this process, so each one sees this pid and effective uid as its peer.
    EXPECT_EQ(p.serverEnd.Peer().pid, getpid());
    EXPECT_EQ(p.serverEnd.Peer().uid, geteuid());
    EXPECT_EQ(p.clientEnd.Peer().pid, getpid());
    EXPECT_EQ(p.clientEnd.Peer().uid, geteuid());
}

TEST(PipeConnection, PeerOfAnotherProcessAndUser) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    win::PipeServer server;
    ASSERT_EQ(server.Listen(kName), PipeError::Success);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's exit codes: 90 if it could not drop to nobody, the error number mod 200 if
        // the connect failed (FileNotFound gives 2, OperationAborted 995 gives 195), 91 if the
        // write failed, 0 otherwise.
        if (!nvtest::BecomeNobody()) _exit(90);
        win::PipeConnection c;
        PipeError e = win::ConnectPipe(kName, 5000, &c);
        if (e != PipeError::Success) _exit(static_cast<int>(win::ErrorNumber(e)) % 200);
        // The server's uid as this side sees it.
        std::string me = "uid=" + std::to_string(getuid()) + " server=" + std::to_string(c.Peer().uid);
        _exit(c.Write(me) == PipeError::Success ? 0 : 91);
    }
    win::PipeConnection conn;
    ASSERT_EQ(server.Accept(&conn, 10000), PipeError::Success);
    // The uid this test expects of nobody on the client side, and root's uid as the child saw the
    // server.
    EXPECT_EQ(ReadMessage(conn), "uid=65534 server=0");
    EXPECT_EQ(conn.Peer().uid, 65534u);
    EXPECT_EQ(conn.Peer().gid, 65534u);
    // The credentials name the forked child, the process that connected.
    EXPECT_EQ(conn.Peer().pid, child);
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(PipeServer, SocketOfADeadServerIsReplaced) {
    nvtest::TempRoot root;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        win::PipeServer server;
        // Dies listening: the socket file stays behind.
        _exit(server.Listen(kName) == PipeError::Success ? 0 : 1);
    }
    // Exit code 0 means the child's Listen succeeded before _exit skipped every destructor.
    ASSERT_EQ(WaitChild(child), 0);
    ASSERT_TRUE(std::filesystem::exists(win::PipeDir() / "NvPipeTest"));
    win::PipeConnection c;
    // A socket file with no live server behind it still reads as FileNotFound.
    EXPECT_EQ(win::ConnectPipe(kName, 0, &c), PipeError::FileNotFound);

    Pair p;  // listens over the stale socket
    ASSERT_EQ(p.clientEnd.Write("alive"), PipeError::Success);
    EXPECT_EQ(ReadMessage(p.serverEnd), "alive");
}

TEST(PipeServer, LiveServerKeepsItsName) {
    nvtest::TempRoot root;
    win::PipeServer first;
    ASSERT_EQ(first.Listen(kName), PipeError::Success);
    win::PipeServer second;
    // Between servers of the same user, the one that holds the name keeps it.
    EXPECT_EQ(second.Listen(kName), PipeError::AlreadyExists);
    EXPECT_FALSE(second.IsListening());
    // The refused server left no trace with the first one: no connection waits there.
    win::PipeConnection conn;
    // A time-out of 0 checks once, so SemTimeout here means the backlog is empty.
    EXPECT_EQ(first.Accept(&conn, 0), PipeError::SemTimeout);
    win::PipeConnection c;
    ASSERT_EQ(win::ConnectPipe(kName, 0, &c), PipeError::Success);
    EXPECT_EQ(first.Accept(&conn, 5000), PipeError::Success);
    // Once the first is gone the name is free again.
    first.Close();
    // The server refused earlier can listen under the name now.
    EXPECT_EQ(second.Listen(kName), PipeError::Success);
}

// Another user's server squatting on a name cannot keep root's server from it: root takes
// the name over and new clients reach root's server.
TEST(PipeServer, RootTakesOverANameSquattedByAnotherUser) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    {
        // Listening once as root makes the directories before the child, running as nobody, needs
        // them. Leaving the scope closes that server.
        win::PipeServer makesTheFolders;
        ASSERT_EQ(makesTheFolders.Listen("\\\\.\\pipe\\Other"), PipeError::Success);
    }
    pid_t squatter = HoldAsNobody([] {
        // static keeps the squatting server alive after the lambda returns, for as long as the
        // child lives.
        static win::PipeServer squatting;  // the child's, kept while it lives
        return squatting.Listen(kName) == PipeError::Success;
    });
    ASSERT_GT(squatter, 0) << "nobody could not take the pipe's name first";

    win::PipeServer server;
    // Root gets the name even though nobody's server is alive and listening on it.
    EXPECT_EQ(server.Listen(kName), PipeError::Success);
    win::PipeConnection c, conn;
    ASSERT_EQ(win::ConnectPipe(kName, 0, &c), PipeError::Success);
    // uid 0 shows the client reached root's server and not the squatter's.
    EXPECT_EQ(c.Peer().uid, 0u);
    EXPECT_EQ(server.Accept(&conn, 5000), PipeError::Success);
    kill(squatter, SIGKILL);
    // -SIGKILL confirms the squatter was still alive, holding the name, until this point.
    EXPECT_EQ(WaitChild(squatter), -SIGKILL);
}

// The lock of root's server is root's alone: another user can neither lock the lock file
// of a running server (which would leave the next start with no pipe) nor keep root from
// its name by making and locking the file first.
TEST(PipeServer, NoOtherUserHoldsTheLockOfRootsServer) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    {
        win::PipeServer makesTheFolders;
        ASSERT_EQ(makesTheFolders.Listen("\\\\.\\pipe\\Other"), PipeError::Success);
    }
    const auto lock = root.path() / "run" / "pipe-locks" / "NvPipeTest";
    // As nobody: makes the lock file first and holds its lock, as flock -x would.
    pid_t squatter = HoldAsNobody([&] {
        // O_EXCL makes nobody the creator and owner of the lock file before root's server starts.
        int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_GT(squatter, 0) << "nobody could not make and lock the lock file first";

    win::PipeServer server;
    EXPECT_EQ(server.Listen(kName), PipeError::Success);
    struct stat st{};
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    // After Listen the lock file is root's and mode 0600, whoever made it first.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    win::PipeConnection c, conn;
    ASSERT_EQ(win::ConnectPipe(kName, 0, &c), PipeError::Success);
    EXPECT_EQ(server.Accept(&conn, 5000), PipeError::Success);
    kill(squatter, SIGKILL);
    EXPECT_EQ(WaitChild(squatter), -SIGKILL);

    // As nobody, against the running server's lock file: no way to open it to lock it.
    pid_t locker = fork();
    ASSERT_GE(locker, 0);
    if (locker == 0) {
        if (!nvtest::BecomeNobody()) _exit(90);
        // O_NONBLOCK keeps the open from hanging if the path were a FIFO. Only EACCES passes: the
        // file exists, but nobody may not open it.
        int fd = open(lock.c_str(), O_RDONLY | O_NONBLOCK);
        _exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    EXPECT_EQ(WaitChild(locker), 0);
    // Restarted, root's server takes its own lock file again.
    server.Close();
    win::PipeServer again;
    EXPECT_EQ(again.Listen(kName), PipeError::Success);
}

TEST(PipeServer, SomethingOtherThanALockFileInItsPlaceHoldsNothingUp) {
    nvtest::TempRoot root;
    {
        win::PipeServer makesTheFolders;
        ASSERT_EQ(makesTheFolders.Listen("\\\\.\\pipe\\Other"), PipeError::Success);
    }
    auto lock = root.path() / "run" / "pipe-locks" / "NvPipeTest";
    // Opening a FIFO for reading without O_NONBLOCK waits for a writer, so a careless open here
    // would hang Listen.
    ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
    win::PipeServer server;
    // Never blocks on the FIFO: root replaces it, anyone else is refused.
    PipeError e = server.Listen(kName);
    // The expected result depends on whether the test runs as root.
    EXPECT_EQ(e, geteuid() == 0 ? PipeError::Success : PipeError::AccessDenied);
}

TEST(PipeServer, AcceptEndsOnTimeOutAndOnCancel) {
    nvtest::TempRoot root;
    win::PipeServer server;
    ASSERT_EQ(server.Listen(kName), PipeError::Success);
    win::PipeConnection conn;
    // No client connects within 20 ms.
    EXPECT_EQ(server.Accept(&conn, 20), PipeError::SemTimeout);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server.Cancel();
    });
    // Cancel, called from another thread after 20 ms, ends an Accept that would otherwise wait
    // forever.
    EXPECT_EQ(server.Accept(&conn, win::kPipeWaitForever), PipeError::OperationAborted);
    canceller.join();
    // Cancel stays in force: a later Accept ends at once without waiting.
    EXPECT_EQ(server.Accept(&conn, win::kPipeWaitForever), PipeError::OperationAborted);
    EXPECT_FALSE(conn.IsOpen());
}

TEST(PipeClient, WaitsForAServerToListen) {
    nvtest::TempRoot root;
    win::PipeConnection c;
    EXPECT_EQ(win::ConnectPipe(kName, 0, &c), PipeError::FileNotFound);
    // Waiting 30 ms with no server is still FileNotFound.
    EXPECT_EQ(win::ConnectPipe(kName, 30, &c), PipeError::FileNotFound);
    win::PipeServer server;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(server.Listen(kName), PipeError::Success);
    });
    // The server only starts listening after 50 ms, and ConnectPipe waits for it within its
    // 10-second limit.
    EXPECT_EQ(win::ConnectPipe(kName, 10000, &c), PipeError::Success);
    late.join();
    win::PipeConnection conn;
    EXPECT_EQ(server.Accept(&conn, 5000), PipeError::Success);
}

TEST(PipeConnection, VanishedPeerIsABrokenPipeNotASignal) {
    nvtest::TempRoot root;
    struct sigaction old{}, dfl{};
    dfl.sa_handler = SIG_DFL;
    // The old disposition is saved and restored at the end, so later tests see it unchanged.
    sigaction(SIGPIPE, &dfl, &old);  // SIGPIPE would end this test's process
    {
        Pair p;
        p.serverEnd.Close();
        EXPECT_EQ(p.clientEnd.Write("anyone?"), PipeError::BrokenPipe);
        // Even an empty message reports the vanished peer.
        EXPECT_EQ(p.clientEnd.Write(""), PipeError::BrokenPipe);
        PipeError e;
        ReadMessage(p.clientEnd, &e);
        EXPECT_EQ(e, PipeError::BrokenPipe);
    }
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(PipeConnection, ReadTimesOut) {
    nvtest::TempRoot root;
    Pair p;
    PipeError e;
    ReadMessage(p.serverEnd, &e, 20);
    EXPECT_EQ(e, PipeError::SemTimeout);
    ASSERT_EQ(p.clientEnd.Write("late"), PipeError::Success);
    // The timed-out read consumed nothing, so a later message still arrives.
    EXPECT_EQ(ReadMessage(p.serverEnd), "late");
}

TEST(PipeConnection, DisconnectWakesBlockedReadAndWrite) {
    nvtest::TempRoot root;
    Pair p;
    PipeError readResult = PipeError::Success;
    std::thread reader([&] { ReadMessage(p.serverEnd, &readResult, win::kPipeWaitForever); });
    // Fill the client's send buffer so that its next write blocks.
    std::string chunk(win::kPipeMessageMax, 'f');
    // A time-out of 0 makes each write give up instead of blocking, so the loop ends once nothing
    // more fits while no one reads.
    while (p.serverEnd.Write(chunk, 0) == PipeError::Success) {
    }
    PipeError writeResult = PipeError::Success;
    std::thread writer([&] { writeResult = p.serverEnd.Write(chunk, win::kPipeWaitForever); });
    // 30 ms gives the reader and the writer time to block before Disconnect; this is timing, not a
    // guarantee.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    p.serverEnd.Disconnect();
    reader.join();
    writer.join();
    EXPECT_EQ(readResult, PipeError::PipeNotConnected);
    EXPECT_EQ(writeResult, PipeError::PipeNotConnected);
    // The client reads what had been sent, then sees the pipe broken.
    PipeError e = PipeError::Success;
    while (e == PipeError::Success) ReadMessage(p.clientEnd, &e);
    EXPECT_EQ(e, PipeError::BrokenPipe);
    EXPECT_EQ(p.clientEnd.Write("x"), PipeError::BrokenPipe);
}

// Atomic because the handler runs on the reader thread while the main thread reads the count.
std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

TEST(PipeConnection, SignalsDoNotEndAWait) {
    nvtest::TempRoot root;
    struct sigaction sa{}, old{};
    sa.sa_handler = CountSignal;
    sa.sa_flags = 0;  // no SA_RESTART: every blocked call sees EINTR
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    Pair p;
    PipeError e = PipeError::GenFailure;
    std::string got;
    std::atomic<bool> started{false};
    std::thread reader([&] {
        // Signals may arrive before Read blocks or while it waits; either way the read must only
        // end with the message.
        started = true;
        got = ReadMessage(p.serverEnd, &e, 10000);
    });
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
        // pthread_kill interrupts only the reader thread: 20 signals about 2 ms apart.
        pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(p.clientEnd.Write("after signals"), PipeError::Success);
    reader.join();
    sigaction(SIGUSR1, &old, nullptr);
    // At least one handler ran, so the read was interrupted and still returned Success with the
    // message.
    EXPECT_GT(g_signals.load(), 0);
    EXPECT_EQ(e, PipeError::Success);
    EXPECT_EQ(got, "after signals");
}

TEST(PipeConnection, ClosedHandlesSayInvalidHandle) {
    win::PipeConnection c;
    char b[4];
    // n starts at 1 so that the check proves Read sets it to 0 on failure.
    std::size_t n = 1;
    EXPECT_EQ(c.Read(b, sizeof(b), &n), PipeError::InvalidHandle);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(c.Write("x"), PipeError::InvalidHandle);
    win::PipeServer s;
    // A server that never listened has no handle to accept on.
    EXPECT_EQ(s.Accept(&c, 0), PipeError::InvalidHandle);
}

}  // namespace
