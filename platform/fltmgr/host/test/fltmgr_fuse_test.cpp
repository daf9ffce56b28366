// The filter manager end to end: the host started by FilterLoad mounts drive C: through
// FUSE, real programs work on its files, the test driver sees and decides.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fltmgr/host/test/fltmgr_fuse_fixture.h"
#include "platform/fltmgr/testing/fltest_support.h"
#include "platform/fltmgr/user/fltuser.h"
#include "platform/fltmgr/wire/below_links.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/scm/scm.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {
namespace fs = std::filesystem;
using namespace win;
using fltest::IsMountPoint;
using fltest::ReadFile;

using fltest::FltmgrFuseTest;
using fltest::kVolume;

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The recorded lines that mention `needle`.
std::vector<std::string> LinesWith(const std::string& records, const std::string& needle) {
    std::vector<std::string> lines;
    std::istringstream in(records);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(needle) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

TEST_F(FltmgrFuseTest, LoadAttachesTheFixedDrivesOnly) {
    std::vector<AttachedVolume> volumes;
    ASSERT_EQ(FilterListVolumes(volumes), S_OK);
    ASSERT_EQ(volumes.size(), 1u);  // C: only: z: is the host's own file system
    EXPECT_EQ(volumes[0].letter, 'C');
    EXPECT_EQ(volumes[0].deviceName, kVolume);
    EXPECT_EQ(volumes[0].hostDir, drive_.string());

    auto listed = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvadm").string(), "flt", "volumes"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "C:\t" + std::string(kVolume) + "\t" + drive_.string() + "\n");

    EXPECT_EQ(FilterLoad(fltest::kService), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(FilterLoad("no_such_driver"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(FltmgrFuseTest, ProgramsOnTheDriveRun) {
    // An exec open carries kernel-internal bits with its flags; they must not fail the open.
    const std::string program = (work_ / "echo.exe").string();
    ASSERT_EQ(Sh("cp /bin/echo " + program + " && chmod 0755 " + program).exitCode, 0);
    for (std::optional<uid_t> uid : {std::optional<uid_t>(), std::optional<uid_t>(nvtest::kNobody)}) {
        auto run = nvtest::RunProcess({program, "ran"}, uid);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "ran\n");
    }
}

TEST_F(FltmgrFuseTest, EveryOperationReachesTheCallbacksAsTheMinifilterMeansIt) {
    Connect();
    struct Case {
        const char* what;
        const char* setup;    // run first, its records dropped
        const char* command;  // W is the work folder
        std::vector<std::pair<std::string, std::vector<std::string>>> expected;  // name -> fragments of one line each
    };
    const std::vector<Case> cases = {
        {"read", "echo data > W/r.txt", "cat W/r.txt",
         {{"r.txt", {"PRE_CREATE access=0x00120089 disp=1 opts=0x000040", "POST_CREATE status=0x00000000 dir=0"}}}},
        {"overwrite with >", "echo old > W/o.txt", "echo new > W/o.txt",
         {{"o.txt", {"PRE_CREATE access=0x00120116 disp=4", "POST_CREATE status=0x00000000"}}}},
        {"create with >", "", "echo new > W/n.txt", {{"n.txt", {"PRE_CREATE access=0x00120116 disp=5"}}}},
        {"append with >>", "echo old > W/a.txt", "echo more >> W/a.txt", {{"a.txt", {"PRE_CREATE access=0x00120116 disp=1"}}}},
        {"truncate", "echo old > W/t.txt", "truncate -s 0 W/t.txt", {{"t.txt", {"PRE_CREATE access=0x00120116"}}}},
        {"truncate by name", "echo old > W/u.txt", "python3 -c \"import os; os.truncate('W/u.txt', 1)\"",
         {{"u.txt", {"PRE_CREATE access=0x00120116 disp=1"}}}},
        {"rm", "echo x > W/d.txt", "rm W/d.txt",
         {{"d.txt",
           {"PRE_CREATE access=0x00110080 disp=1 opts=0x000040", "PRE_SETINFO class=13 replace=0 ctx=1 dir=0"}}}},
        {"rmdir", "mkdir W/dir", "rmdir W/dir",
         {{"dir", {"PRE_CREATE access=0x00110080 disp=1 opts=0x000001", "PRE_SETINFO class=13 replace=0 ctx=1 dir=1"}}}},
        {"mv in a folder", "echo x > W/m1.txt", "mv W/m1.txt W/m2.txt",
         {{"m1.txt", {"PRE_CREATE access=0x00100080 disp=1", "PRE_SETINFO class=10",
                      "ctx=-1 dir=0", "target=" + NtName("m2.txt")}}}},
        {"mv across folders", "echo x > W/x1.txt; mkdir W/sub", "mv W/x1.txt W/sub/x1.txt",
         {{"x1.txt", {"PRE_SETINFO class=10", "target=" + NtName("sub/x1.txt")}}}},
        {"mv a folder", "mkdir W/f1", "mv W/f1 W/f2", {{"f1", {"PRE_SETINFO class=10", "dir=1", "target=" + NtName("f2")}}}},
        {"ln", "echo x > W/l1.txt", "ln W/l1.txt W/l2.txt",
         {{"l1.txt", {"PRE_CREATE access=0x00100080", "PRE_SETINFO class=11 replace=0 ctx=-1", "target=" + NtName("l2.txt")}}}},
        // A file's name follows the renames of its folders and the links and removals of its names.
        {"write after its folder moved", "mkdir W/r1; echo x > W/r1/f.txt; mv W/r1 W/r2", "echo y > W/r2/f.txt",
         {{"r2/f.txt", {"PRE_CREATE access=0x00120116"}}}},
        {"write by its other name", "echo x > W/h1.txt; ln W/h1.txt W/h2.txt; rm W/h1.txt", "echo y > W/h2.txt",
         {{"h2.txt", {"PRE_CREATE access=0x00120116"}}}},
        {"write by its first name once the last is removed", "echo x > W/k1.txt; ln W/k1.txt W/k2.txt; rm W/k2.txt",
         "echo y > W/k1.txt", {{"k1.txt", {"PRE_CREATE access=0x00120116"}}}},
    };
    auto expand = [&](const std::string& text) { return fltest::ExpandWork(text, work_); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.setup != 0) {
            ASSERT_EQ(Sh(expand(c.setup)).exitCode, 0);
        }
        fltest::FetchRecords(port_);
        auto result = Sh(expand(c.command));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::string records = fltest::FetchRecords(port_);
        for (const auto& [name, fragments] : c.expected) {
            auto all = LinesWith(records + "\n", "name=" + NtName(name));
            for (const std::string& fragment : fragments) {
                bool found = false;
                for (const auto& line : all) found = found || line.find(fragment) != std::string::npos;
                EXPECT_TRUE(found) << "no record with \"" << fragment << "\" for " << name << " in:\n" << records;
            }
        }
        // A read never carries write or delete access.
        if (std::string(c.what) == "read") {
            EXPECT_EQ(records.find("PRE_SETINFO"), std::string::npos);
        }
    }
}

TEST_F(FltmgrFuseTest, ADenialFailsWithEaccesWhileReadsPass) {
    Connect();
    WriteFile(work_ / "protected.txt", "keep me\n");
    fs::create_directories(work_ / "protected_dir");
    fs::create_directories(work_ / "sub");
    ASSERT_EQ(fltest::SetRules(port_, 0x1F, u"protected", u""), S_OK);
    const std::vector<std::pair<const char*, std::string>> denied = {
        {"rm", "rm -f W/protected.txt"},
        {"mv", "mv W/protected.txt W/renamed.txt"},
        {"mv across folders", "mv W/protected.txt W/sub/"},
        {"ln", "ln W/protected.txt W/link.txt"},
        {">", "echo gone > W/protected.txt"},
        {">>", "echo more >> W/protected.txt"},
        {"truncate", "truncate -s 0 W/protected.txt"},
        {"truncate by name", "python3 -c \"import os; os.truncate('W/protected.txt', 0)\""},
        {"rmdir", "rmdir W/protected_dir"},
        {"mv over it", "echo x > W/other.txt && mv -f W/other.txt W/protected.txt"},
    };
    for (const auto& [what, script] : denied) {
        SCOPED_TRACE(what);
        auto result = Sh(fltest::ExpandWork(script, work_));
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
        EXPECT_EQ(ReadFile(work_ / "protected.txt"), "keep me\n");
        EXPECT_TRUE(fs::is_directory(work_ / "protected_dir"));
    }
    auto read = Sh("cat " + (work_ / "protected.txt").string());
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.out, "keep me\n");
    // Other files are not affected by the rule.
    auto other = Sh("echo y > " + (work_ / "free.txt").string() + " && rm " + (work_ / "free.txt").string());
    EXPECT_EQ(other.exitCode, 0) << other.err;
}

TEST_F(FltmgrFuseTest, TheCallbackSeesTheCallersProcessAndUser) {
    Connect();
    WriteFile(work_ / "pub.txt", "public\n");
    chmod((work_ / "pub.txt").c_str(), 0666);
    fltest::FetchRecords(port_);
    for (uid_t uid : {uid_t{0}, nvtest::kNobody}) {
        SCOPED_TRACE(uid);
        auto result = Sh("echo $$; exec cat " + (work_ / "pub.txt").string(), uid);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::string pid = result.out.substr(0, result.out.find('\n'));
        std::string records = fltest::FetchRecords(port_);
        auto mine = LinesWith(records, "PRE_CREATE access=0x00120089 disp=1 opts=0x000040 pid=" + pid + " ");
        ASSERT_FALSE(mine.empty()) << "no create of pid " << pid;
        EXPECT_NE(mine[0].find("sid=" + SidOfUid(uid) + " "), std::string::npos) << mine[0];
        EXPECT_NE(mine[0].find("name=" + NtName("pub.txt")), std::string::npos) << mine[0];
    }
    // Files a user creates are the user's.
    auto made = Sh("echo mine > " + (work_ / "nobody.txt").string(), nvtest::kNobody);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct stat st{};
    ASSERT_EQ(stat((work_ / "nobody.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nvtest::kNobody);
}

TEST_F(FltmgrFuseTest, AQuestionRoundTripsThroughThePortByteForByte) {
    Connect();
    HANDLE completion = CreateIoCompletionPort(port_, nullptr, 7, 2);
    ASSERT_NE(completion, nullptr);
    ASSERT_EQ(fltest::SetRules(port_, 0, u"", u"ask"), S_OK);

    const std::u16string name = u"\\Device\\HarddiskVolume3\\work\\ask.txt";
    for (uint8_t answer : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(int(answer));
        auto record = std::make_unique<fltest::Record>();
        ASSERT_EQ(FilterGetMessage(port_, &record->header, sizeof record->header + sizeof record->data,
                                   &record->overlapped),
                  HRESULT_FROM_WIN32(ERROR_IO_PENDING));
        nvtest::ProcessResult child;
        std::thread writer([&] { child = Sh("echo $$; echo x > " + (work_ / "ask.txt").string()); });
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED done = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, 60000)) << GetLastError();
        EXPECT_EQ(done, &record->overlapped);
        EXPECT_EQ(key, 7u);
        EXPECT_EQ(record->header.ReplyLength, 16u + 1u);
        EXPECT_NE(record->header.MessageId, 0u);
        ASSERT_EQ(bytes, 16u + 16u + name.size() * 2);
        uint32_t fields[4];
        std::memcpy(fields, record->data, sizeof fields);
        EXPECT_EQ(std::memcmp(record->data, "FTRQ", 4), 0);
        EXPECT_EQ(fields[1], fltest::kWriteAction);
        EXPECT_EQ(fields[3], name.size() * 2);
        EXPECT_EQ(std::memcmp(record->data + 16, name.data(), name.size() * 2), 0);

        // While the question is open, other programs' operations go on. (Not in the same
        // folder: Linux holds the folder's lock while it creates a file there.)
        fs::create_directories(drive_ / "other");
        auto other = Sh("echo y > " + (drive_ / "other" / "free.txt").string() + " && cat " +
                        (drive_ / "other" / "free.txt").string() + " && rm " + (drive_ / "other" / "free.txt").string());
        EXPECT_EQ(other.exitCode, 0) << other.err;

        ASSERT_EQ(fltest::Reply(port_, *record, answer), S_OK);
        // A message is answered once.
        EXPECT_EQ(fltest::Reply(port_, *record, answer), FLT_E_NO_WAITER_FOR_REPLY);
        writer.join();
        EXPECT_EQ(std::to_string(fields[2]) + "\n", child.out);
        if (answer == 0) {
            EXPECT_NE(child.exitCode, 0);
            EXPECT_NE(child.err.find("Permission denied"), std::string::npos) << child.err;
        } else {
            EXPECT_EQ(child.exitCode, 0) << child.err;
            EXPECT_EQ(ReadFile(work_ / "ask.txt"), "x\n");
        }
    }

    // FilterSendMessage reaches the message callback and brings its output back.
    std::vector<uint8_t> echo(4 + 200);
    uint32_t three = 3;
    std::memcpy(echo.data(), &three, 4);
    for (size_t i = 4; i < echo.size(); ++i) echo[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(512, 0xEE);
    DWORD returned = 0;
    ASSERT_EQ(FilterSendMessage(port_, echo.data(), static_cast<DWORD>(echo.size()), out.data(),
                                static_cast<DWORD>(out.size()), &returned),
              S_OK);
    ASSERT_EQ(returned, 200u);
    EXPECT_EQ(std::memcmp(out.data(), echo.data() + 4, 200), 0);
    EXPECT_EQ(out[200], 0xEE);

    // The host tells how long the two questions waited for their answers, by `nvadm flt ports`
    // too.
    std::vector<PortClient> clients;
    ASSERT_EQ(FilterListPorts(clients), S_OK);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].portName, fltest::kPort);
    EXPECT_EQ(clients[0].pid, static_cast<unsigned>(getpid()));
    EXPECT_EQ(clients[0].messagesAnswered, 2u);
    EXPECT_GT(clients[0].roundTripP50Us, 0u);
    EXPECT_GE(clients[0].roundTripP99Us, clients[0].roundTripP50Us);
    auto listed = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvadm").string(), "flt", "ports"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out.rfind(std::string(fltest::kPort) + "\t" + std::to_string(getpid()) + "\t2\t", 0), 0u)
        << listed.out;

    // Unloading the driver breaks the port: a pending read completes with ERROR_INVALID_HANDLE.
    auto record = std::make_unique<fltest::Record>();
    ASSERT_EQ(FilterGetMessage(port_, &record->header, sizeof record->header + sizeof record->data, &record->overlapped),
              HRESULT_FROM_WIN32(ERROR_IO_PENDING));
    ASSERT_EQ(FilterUnload(fltest::kService), S_OK);
    loaded_ = false;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED done = nullptr;
    EXPECT_FALSE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, 60000));
    EXPECT_EQ(done, &record->overlapped);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(completion));
}

TEST_F(FltmgrFuseTest, WhileAnOperationIsAskedItsFileCanStillBeLookedUpAndRead) {
    // The one who answers (the service) looks at the file in question while the operation
    // waits: nothing may hold that up, whatever the operation.
    Connect();
    HANDLE completion = CreateIoCompletionPort(port_, nullptr, 1, 2);
    ASSERT_NE(completion, nullptr);
    fs::create_directories(work_ / "sub");
    const fs::path file = work_ / "ask.txt";
    const std::vector<std::pair<const char*, std::string>> operations = {
        {"rm", "rm -f " + file.string()},
        {"mv", "mv " + file.string() + " " + (work_ / "sub" / "moved.txt").string()},
        {"ln", "ln " + file.string() + " " + (work_ / "sub" / "linked.txt").string()},
        {">", "echo gone > " + file.string()},
        {"truncate", "truncate -s 0 " + file.string()},
    };
    for (const auto& [what, command] : operations) {
        SCOPED_TRACE(what);
        ASSERT_EQ(fltest::SetRules(port_, 0, u"", u""), S_OK);
        WriteFile(file, "look at me\n");
        ASSERT_EQ(fltest::SetRules(port_, 0, u"", u"ask"), S_OK);
        auto record = std::make_unique<fltest::Record>();
        ASSERT_EQ(FilterGetMessage(port_, &record->header, sizeof record->header + sizeof record->data,
                                   &record->overlapped),
                  HRESULT_FROM_WIN32(ERROR_IO_PENDING));
        nvtest::ProcessResult child;
        std::thread operation([&] { child = Sh(command); });
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED done = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, 60000)) << GetLastError();

        auto look = Sh("timeout 20 sh -c 'stat -c %s " + file.string() + " && cat " + file.string() + "'");
        EXPECT_EQ(look.exitCode, 0) << look.err;
        EXPECT_EQ(look.out, "11\nlook at me\n");

        ASSERT_EQ(fltest::Reply(port_, *record, 0), S_OK);
        operation.join();
        EXPECT_NE(child.exitCode, 0);
        EXPECT_NE(child.err.find("Permission denied"), std::string::npos) << child.err;
        EXPECT_EQ(ReadFile(file), "look at me\n");
    }
    EXPECT_TRUE(CloseHandle(completion));
}

int ExitStatusOf(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

// The exit status of a child, 128 + signal when a signal ended it; -1 when it did not end
// within 30 s (it is left: a program waiting in the file system cannot be reaped).
int WaitEnded(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ExitStatusOf(status);
}

void IgnoreSignal(int) {}

TEST_F(FltmgrFuseTest, AProgramWaitingForAnAnswerCanBeStoppedBySignals) {
    Connect();
    HANDLE completion = CreateIoCompletionPort(port_, nullptr, 1, 2);
    ASSERT_NE(completion, nullptr);
    ASSERT_EQ(fltest::SetRules(port_, 0, u"", u"ask"), S_OK);
    const fs::path file = work_ / "ask.txt";
    struct Case {
        int signal;
        int exitStatus;  // what the stopped program ends with
    };
    // A caught signal makes the open fail with EINTR (the program says so with 42).
    for (Case c : {Case{SIGTERM, 128 + SIGTERM}, Case{SIGKILL, 128 + SIGKILL}, Case{SIGUSR1, 42}}) {
        SCOPED_TRACE(c.signal);
        auto record = std::make_unique<fltest::Record>();
        ASSERT_EQ(FilterGetMessage(port_, &record->header, sizeof record->header + sizeof record->data,
                                   &record->overlapped),
                  HRESULT_FROM_WIN32(ERROR_IO_PENDING));
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            struct sigaction action{};
            action.sa_handler = IgnoreSignal;
            sigaction(SIGUSR1, &action, nullptr);
            int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
            _exit(fd < 0 && errno == EINTR ? 42 : 1);
        }
        ASSERT_GT(child, 0);
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED done = nullptr;
        ASSERT_TRUE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, 60000)) << GetLastError();
        // The program waits in its open for the answer, which never comes.
        ASSERT_EQ(kill(child, c.signal), 0);
        int ended = WaitEnded(child);
        EXPECT_EQ(ended, c.exitStatus);
        EXPECT_FALSE(fs::exists(file));  // nothing happened below
        // The answer that comes after is dropped (or, when the program could not be stopped,
        // lets it go).
        fltest::Reply(port_, *record, 0);
        if (ended < 0) {
            int status = 0;
            waitpid(child, &status, 0);
            FAIL() << "the program ended only when answered, with " << ExitStatusOf(status);
        }
        EXPECT_FALSE(fs::exists(file));
    }
    // Asking goes on as before.
    auto record = std::make_unique<fltest::Record>();
    ASSERT_EQ(FilterGetMessage(port_, &record->header, sizeof record->header + sizeof record->data, &record->overlapped),
              HRESULT_FROM_WIN32(ERROR_IO_PENDING));
    nvtest::ProcessResult writer;
    std::thread operation([&] { writer = Sh("echo x > " + file.string()); });
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED done = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, 60000)) << GetLastError();
    EXPECT_EQ(fltest::Reply(port_, *record, 1), S_OK);
    operation.join();
    EXPECT_EQ(writer.exitCode, 0) << writer.err;
    EXPECT_EQ(ReadFile(file), "x\n");
    EXPECT_TRUE(CloseHandle(completion));
}

TEST_F(FltmgrFuseTest, OnlyRootConnectsAndLoads) {
    fs::path client = nvtest::BuildBinDir() / "fltmgr_test_client";
    auto asNobody = nvtest::RunProcess({client.string(), "connect", fltest::kPort}, nvtest::kNobody);
    EXPECT_EQ(asNobody.out, "0x80070005\n") << asNobody.err;
    Connect();
    // The driver takes one connection.
    auto second = nvtest::RunProcess({client.string(), "connect", fltest::kPort});
    EXPECT_EQ(second.out, "0x800704D6\n") << second.err;
    auto load = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvadm").string(), "flt", "unload", fltest::kService},
                                   nvtest::kNobody);
    EXPECT_NE(load.exitCode, 0);
    EXPECT_TRUE(IsMountPoint(drive_));
}

// The control socket is root's: another user cannot ask the host at all, and root's clients
// that connect and say nothing hold up no other request.
TEST_F(FltmgrFuseTest, OnlyRootAsksTheHostAndIdleClientsHoldUpNoOne) {
    const std::string nvadm = (nvtest::BuildBinDir() / "nvadm").string();
    struct stat st{};
    ASSERT_EQ(lstat(flt::ControlSocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto asNobody = nvtest::RunProcess({nvadm, "flt", "volumes"}, nvtest::kNobody);
    EXPECT_NE(asNobody.exitCode, 0);
    EXPECT_NE(asNobody.err.find("only root may ask the filter manager"), std::string::npos) << asNobody.err;

    std::vector<int> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(flt::ConnectUnix(flt::FltmgrDir(), "control"));
        ASSERT_GE(idle.back(), 0) << std::strerror(errno);
    }
    auto listed = nvtest::RunProcess({nvadm, "flt", "volumes"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "C:\t" + std::string(kVolume) + "\t" + drive_.string() + "\n");
    // The idle clients still wait: the answer did not wait for their time to run out.
    for (int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "an idle connection was dropped before the answer came";
        close(fd);
    }
}

TEST_F(FltmgrFuseTest, TheServiceManagerStartsAndStopsTheDriverThroughTheFilterManager) {
    RegisterFilterDriverControl();
    ScManagerHandle manager;
    ASSERT_EQ(OpenSCManager({}, {}, kScManagerAllAccess, manager), kErrorSuccess);
    ScServiceHandle service;
    ASSERT_EQ(OpenService(manager, fltest::kService, kServiceAllAccess, service), kErrorSuccess);
    ServiceStatus status;
    ASSERT_EQ(QueryServiceStatus(service, status), kErrorSuccess);
    EXPECT_EQ(status.currentState, kServiceRunning);
    EXPECT_EQ(StartService(service), kScErrorServiceAlreadyRunning);
    ASSERT_EQ(ControlService(service, kServiceControlStop, status), kErrorSuccess);
    loaded_ = false;
    EXPECT_FALSE(IsMountPoint(drive_));
    ASSERT_EQ(QueryServiceStatus(service, status), kErrorSuccess);
    EXPECT_EQ(status.currentState, kServiceStopped);
    ASSERT_EQ(StartService(service), kErrorSuccess);
    loaded_ = true;
    EXPECT_TRUE(IsMountPoint(drive_));
    RegisterDriverControl({});
}

TEST_F(FltmgrFuseTest, TheDriveBelowItsFilterIsReachableForRootWhileTheHostServesIt) {
    Connect();
    fltest::FetchRecords(port_);
    // A file created below the mount, without any callback, is seen through the mount.
    auto below = flt::DriveDirBelowFilters('c');
    ASSERT_TRUE(below.has_value());
    WriteFile(*below / "work" / "from_below.txt", "below\n");
    EXPECT_TRUE(LinesWith(fltest::FetchRecords(port_), "from_below").empty());
    EXPECT_EQ(ReadFile(work_ / "from_below.txt"), "below\n");
    // Other users cannot go through the host's descriptor.
    auto other = Sh("cat " + (*below / "work" / "from_below.txt").string(), nvtest::kNobody);
    EXPECT_NE(other.exitCode, 0);
    // The filter's client looks at an entry below the filter, and follows no link that was
    // put on the way.
    win::UniqueFd entry = flt::OpenEntryBelowFilters("C:\\work\\FROM_BELOW.TXT");
    ASSERT_TRUE(entry.IsOpen());
    struct stat st {};
    ASSERT_EQ(fstat(entry.Get(), &st), 0);
    EXPECT_EQ(st.st_size, 6);
    fs::create_symlink("/etc", *below / "work" / "etc-link");
    EXPECT_FALSE(flt::OpenEntryBelowFilters("C:\\work\\etc-link\\passwd").IsOpen());
    // Unloaded: no link.
    ASSERT_EQ(FilterUnload(fltest::kService), S_OK);
    loaded_ = false;
    EXPECT_FALSE(flt::DriveDirBelowFilters('c').has_value());
}

TEST_F(FltmgrFuseTest, KillingTheHostLeavesTheFilesReachable) {
    WriteFile(work_ / "kept.txt", "still here\n");
    std::string pidText = ReadFile(flt::FltmgrDir() / "host.lock");
    pid_t host = std::atoi(pidText.c_str());
    ASSERT_GT(host, 1);
    ASSERT_EQ(kill(host, SIGKILL), 0);
    loaded_ = false;
    ASSERT_TRUE(fltest::WaitUnmounted(drive_)) << "the drive stayed mounted after the host died";
    EXPECT_EQ(ReadFile(work_ / "kept.txt"), "still here\n");
    // The dead host's descriptor leads nowhere.
    EXPECT_FALSE(flt::DriveDirBelowFilters('c').has_value());
    // A new load starts a new host.
    ASSERT_EQ(FilterLoad(fltest::kService), S_OK);
    loaded_ = true;
    EXPECT_TRUE(IsMountPoint(drive_));
    EXPECT_EQ(ReadFile(work_ / "kept.txt"), "still here\n");
}

TEST_F(FltmgrFuseTest, UnloadUnmountsAndTheHostEnds) {
    WriteFile(work_ / "kept.txt", "still here\n");
    auto unload = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvadm").string(), "flt", "unload", fltest::kService});
    ASSERT_EQ(unload.exitCode, 0) << unload.err;
    loaded_ = false;
    EXPECT_FALSE(IsMountPoint(drive_));
    EXPECT_EQ(ReadFile(work_ / "kept.txt"), "still here\n");
    EXPECT_FALSE(fs::exists(flt::ControlSocketPath()));
    EXPECT_EQ(FilterUnload(fltest::kService), FLT_E_FILTER_NOT_FOUND);
    std::vector<AttachedVolume> volumes;
    EXPECT_EQ(FilterListVolumes(volumes), S_OK);
    EXPECT_TRUE(volumes.empty());
    auto load = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvadm").string(), "flt", "load", fltest::kService});
    ASSERT_EQ(load.exitCode, 0) << load.err;
    loaded_ = true;
    EXPECT_TRUE(IsMountPoint(drive_));
}

}  // namespace

namespace {

// A host that takes connections and never answers: root's client gives up in time instead
// of waiting for ever.
TEST(FltmgrControlClient, GivesUpOnAHostThatNeverAnswers) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    ASSERT_TRUE(win::EnsureRootFolder(flt::FltmgrDir(), 0755));
    int listening = flt::ListenUnix(flt::FltmgrDir(), "control", 0600);
    ASSERT_GE(listening, 0) << std::strerror(errno);
    std::vector<AttachedVolume> volumes;
    // No answer counts as no host: nothing attached.
    EXPECT_EQ(FilterListVolumes(volumes), S_OK);
    EXPECT_TRUE(volumes.empty());
    close(listening);
}

// The host of a root, from the pid its lock file names; 0 when there is none.
pid_t HostPid() { return std::atoi(ReadFile(flt::FltmgrDir() / "host.lock").c_str()); }
bool Ended(pid_t pid) { return pid > 1 && kill(pid, 0) != 0 && errno == ESRCH; }

// A FilterLoad starts a host before the host looks for the driver: when that first load
// fails, the host has nothing to serve and ends instead of running on for ever.
TEST(FltmgrHostLife, AFailedFirstLoadLeavesNoHostRunning) {
    const std::string missing = fltest::MissingFusePrerequisite();
    ASSERT_TRUE(missing.empty()) << missing;
    nvtest::TempRoot root;
    fltest::PrepareDriveC(root.path());
    EXPECT_EQ(FilterLoad("no_such_driver"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    const pid_t host = HostPid();
    ASSERT_GT(host, 1) << "FilterLoad started no host";
    EXPECT_TRUE(nvtest::WaitFor([&] { return Ended(host); })) << ReadFile(flt::FltmgrDir() / "host.log");
    EXPECT_FALSE(fs::exists(flt::ControlSocketPath()));
    // The next load starts a host of its own.
    fltest::WriteServiceKey(fltest::DriverImage());
    ASSERT_EQ(FilterLoad(fltest::kService), S_OK);
    EXPECT_NE(HostPid(), host);
    EXPECT_EQ(FilterUnload(fltest::kService), S_OK);
}

// A test's machine root owns the host started for it: a test that stops before unloading
// (a failed check, an exception) leaves no host behind once its root goes away, and the
// root's drive is unmounted and removed.
TEST(FltmgrHostLife, ATestRootThatGoesAwayEndsTheHostLeftServingIt) {
    const std::string missing = fltest::MissingFusePrerequisite();
    ASSERT_TRUE(missing.empty()) << missing;
    pid_t host = 0;
    fs::path drive;
    fs::path folder;
    {
        nvtest::TempRoot root;
        folder = root.path();
        drive = fltest::PrepareDriveC(root.path()).drive;
        fltest::WriteServiceKey(fltest::DriverImage());
        ASSERT_EQ(FilterLoad(fltest::kService), S_OK);
        host = HostPid();
        ASSERT_GT(host, 1);
        ASSERT_TRUE(IsMountPoint(drive));
    }
    EXPECT_TRUE(Ended(host));
    EXPECT_FALSE(IsMountPoint(drive));
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
