// Only root changes services; every user may query them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "platform/scm/scm_internal.h"
#include "platform/scm/test/scm_test_support.h"

namespace {
using scmtest::ScmTest;

// Runs fn in a child process as nobody; the numbers it returns.
std::vector<uint32_t> AsNobody(const std::function<std::vector<uint32_t>()>& fn) {
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        // Exit code 126 marks a failed switch to nobody and 125 a short write, so the parent's
        // exit-status check catches either one even though the results look merely short.
        if (!nvtest::BecomeNobody()) _exit(126);
        std::vector<uint32_t> results = fn();
        ssize_t w = write(out[1], results.data(), results.size() * sizeof(uint32_t));
        // _exit skips the atexit handlers and static destructors the child inherited from the test
        // process, so test state is never torn down twice.
        _exit(w == static_cast<ssize_t>(results.size() * sizeof(uint32_t)) ? 0 : 125);
    }
    // The parent must close its own copy of the write end, or the read loop below would never see
    // end-of-file and would block after the child exits.
    close(out[1]);
    std::vector<uint32_t> results;
    uint32_t value;
    while (read(out[0], &value, sizeof value) == sizeof value) results.push_back(value);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return results;
}

// Sends STOP straight to the service's control socket; the reply's error, or 1000 + errno
// when the socket cannot be reached.
uint32_t RawStop(const std::string& name) {
    // Talks to the socket directly instead of through ControlService, so the test sees what the
    // socket file's mode refuses and what the dispatcher's own peer check refuses. Connect
    // failures come back as 1000 + errno, for example 1000 + EACCES, and a failed or short reply
    // as 2000 + errno or the byte count (2000 when the peer closed).
    int sock = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (win::scm::ServiceDir(name) / "control").string();
    // The zeroed address plus a copy of at most size - 1 bytes leaves the final byte as the
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        uint32_t result = 1000 + static_cast<uint32_t>(errno);
        close(sock);
        return result;
    }
    win::scm::ControlRequest request;
    request.control = win::kServiceControlStop;
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test; a failed
    // send then shows up as a failed or short recv.
    send(sock, &request, sizeof request, MSG_NOSIGNAL);
    win::scm::ControlReply reply;
    ssize_t n = recv(sock, &reply, sizeof reply, 0);
    close(sock);
    return n == sizeof reply ? reply.error : 2000 + static_cast<uint32_t>(n < 0 ? errno : n);
}

TEST_F(ScmTest, OtherUsersMayQueryButNotChange) {
    ASSERT_EQ(Create("Guarded", TestImage("Guarded")), 0u);
    ASSERT_EQ(Start("Guarded"), 0u);
    ASSERT_EQ(WaitForState("Guarded", win::kServiceRunning).currentState, win::kServiceRunning);

    // The calls push their results in a fixed order that the ElementsAre below follows one for
    // one, so a new call needs its expected value at the same position.
    std::vector<uint32_t> results = AsNobody([] {
        std::vector<uint32_t> r;
        win::ScManagerHandle full, connect;
        r.push_back(win::OpenSCManager({}, {}, win::kScManagerAllAccess, full));
        r.push_back(win::OpenSCManager({}, {}, win::kScManagerCreateService, full));
        r.push_back(win::OpenSCManager({}, {}, win::kScManagerLock, full));
        // Connect plus lock-status query is the only manager access expected to be granted; this
        // handle serves every later call.
        r.push_back(win::OpenSCManager({}, {}, win::kScManagerConnect | win::kScManagerQueryLockStatus, connect));
        win::ScServiceHandle service;
        r.push_back(win::OpenService(connect, "Guarded", win::kServiceAllAccess, service));
        r.push_back(win::OpenService(connect, "Guarded", win::kServiceStart, service));
        r.push_back(win::OpenService(connect, "Guarded", win::kServiceStop, service));
        r.push_back(win::OpenService(connect, "Guarded", win::kServicePauseContinue, service));
        r.push_back(win::OpenService(connect, "Guarded", win::kDelete, service));
        // Only this open, with the query rights alone, succeeds; the queries below run on it.
        r.push_back(win::OpenService(connect, "Guarded", win::kServiceQueryStatus | win::kServiceQueryConfig, service));
        win::ServiceStatusProcess status;
        r.push_back(win::QueryServiceStatusEx(service, status));
        r.push_back(status.currentState);
        win::ServiceConfig config;
        r.push_back(win::QueryServiceConfig(service, config));
        // The handle does not carry more than was granted.
        win::ServiceStatus unused;
        // The handle holds only query rights, so stop, start and delete are refused on it.
        r.push_back(win::ControlService(service, win::kServiceControlStop, unused));
        r.push_back(win::StartService(service));
        r.push_back(win::DeleteService(service));
        win::ServiceConfig create;
        create.binaryPathName = "/bin/true";
        win::ScServiceHandle created;
        r.push_back(win::CreateService(connect, "Intruder", create, win::kServiceAllAccess, created));
        win::ScLock lock;
        r.push_back(win::LockServiceDatabase(connect, lock));
        win::ServiceLockStatus lockStatus;
        r.push_back(win::QueryServiceLockStatus(connect, lockStatus));
        return r;
    });
    const uint32_t denied = win::kScErrorAccessDenied;
    // Groups: four manager opens, six service opens, status call, its state and config call, then
    // stop, start, delete, create, lock and lock-status query.
    EXPECT_THAT(results, ::testing::ElementsAre(denied, denied, denied, 0u,               // manager
                                                denied, denied, denied, denied, denied, 0u,  // service
                                                0u, win::kServiceRunning, 0u,                 // queries
                                                denied, denied, denied, denied, denied, 0u));
    // The refused stop from nobody did not reach the service.
    EXPECT_EQ(Query("Guarded").currentState, win::kServiceRunning);
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::LocalMachine, win::scm::ServiceKeyPath("Intruder")));
}

TEST_F(ScmTest, NvadmChangesRefusedToOtherUsers) {
    ASSERT_EQ(Create("NotYours", TestImage("NotYours")), 0u);
    for (const char* verb : {"start", "delete"}) {
        auto run = nvtest::RunProcess({Nvadm(), "sc", verb, "NotYours"}, nvtest::kNobody);
        EXPECT_EQ(run.exitCode, 1) << verb;
        // 5 is the Windows access-denied number; the match depends on the tool printing it in this
        // form.
        EXPECT_THAT(run.err, ::testing::HasSubstr("error 5)")) << verb;
    }
    EXPECT_EQ(Query("NotYours").currentState, win::kServiceStopped);
    // Root starts the service so that the stop can be tried on a running service.
    ASSERT_EQ(Start("NotYours"), 0u);
    ASSERT_EQ(WaitForState("NotYours", win::kServiceRunning).currentState, win::kServiceRunning);
    auto stop = nvtest::RunProcess({Nvadm(), "sc", "stop", "NotYours"}, nvtest::kNobody);
    EXPECT_EQ(stop.exitCode, 1);
    EXPECT_THAT(stop.err, ::testing::HasSubstr("error 5)"));
    EXPECT_EQ(Query("NotYours").currentState, win::kServiceRunning);
}

TEST_F(ScmTest, ControlSocketTakesControlsFromRootOnly) {
    ASSERT_EQ(Create("Socketed", TestImage("Socketed")), 0u);
    ASSERT_EQ(Start("Socketed"), 0u);
    ASSERT_EQ(WaitForState("Socketed", win::kServiceRunning).currentState, win::kServiceRunning);
    // The socket is root's alone...
    std::vector<uint32_t> results = AsNobody([] { return std::vector<uint32_t>{RawStop("Socketed")}; });
    // The connect itself failed with EACCES, so the file mode refused nobody before the dispatcher
    // saw the request.
    EXPECT_THAT(results, ::testing::ElementsAre(1000u + EACCES));
    // ...and were it opened up, the dispatcher still checks who is calling.
    ASSERT_EQ(chmod((win::scm::ServiceDir("Socketed") / "control").c_str(), 0666), 0);
    results = AsNobody([] { return std::vector<uint32_t>{RawStop("Socketed")}; });
    EXPECT_THAT(results, ::testing::ElementsAre(win::kScErrorAccessDenied));
    EXPECT_EQ(Query("Socketed").currentState, win::kServiceRunning);
    // The same raw stop from root is accepted, so the refusals above came from the caller's
    // identity and not from a broken path.
    EXPECT_EQ(RawStop("Socketed"), 0u);
    EXPECT_EQ(WaitForState("Socketed", win::kServiceStopped).currentState, win::kServiceStopped);
}

}  // namespace
