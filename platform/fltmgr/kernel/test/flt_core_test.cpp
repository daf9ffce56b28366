// The filter manager's core without FUSE: a driver loaded into the test process, requests
// dispatched to it directly, as a driver's own tests drive its callbacks.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fltmgr/kernel/flt_core.h"
#include "platform/fltmgr/kernel/round_trips.h"
#include "platform/fltmgr/testing/fltest_support.h"
#include "platform/fltmgr/user/fltuser.h"
#include "platform/process/process.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {
namespace fs = std::filesystem;
using namespace win;

// A create whose target is a file of the test's folder.
struct FileTarget final : flt::CreateTarget {
    fs::path path;
    explicit FileTarget(fs::path p) : path(std::move(p)) {}
    // Stats the mapped path: a missing file gives STATUS_OBJECT_NAME_NOT_FOUND, and a directory is
    // reported through isDirectory.
    NTSTATUS Open(bool& isDirectory) override {
        struct stat st{};
        if (stat(path.c_str(), &st) != 0) return STATUS_OBJECT_NAME_NOT_FOUND;
        isDirectory = S_ISDIR(st.st_mode);
        return STATUS_SUCCESS;
    }
};

// A set-information target that always succeeds and counts its calls, so a test can see whether
// the operation below the driver ran.
struct Succeed final : flt::SetInfoTarget {
    int calls = 0;
    NTSTATUS Apply() override {
        ++calls;
        return STATUS_SUCCESS;
    }
};

class FltCoreTest : public ::testing::Test {
protected:
    // Builds a volume folder holding sub/File.Txt, adds it as \Device\HarddiskVolume4, loads the
    // test driver with one instance configuration and connects to its port. A failed assertion
    // ends SetUp, and the test body is skipped.
    void SetUp() override {
        ASSERT_TRUE(nvtest::IsRoot()) << "the filter manager's ports live in root's folder; run as root (CI does)";
        root_ = std::make_unique<nvtest::TempRoot>();
        dir_ = root_->path() / "volume";
        fs::create_directories(dir_ / "sub");
        std::ofstream(dir_ / "sub" / "File.Txt") << "x";
        volume_ = flt::AddVolume({'D', "\\Device\\HarddiskVolume4", dir_, FILE_DEVICE_DISK_FILE_SYSTEM});
        ASSERT_EQ(flt::LoadDriver(fltest::kService, fltest::DriverImage(), flt::InstanceConfig{"Default", "221300", 0},
                                  driver_),
                  STATUS_SUCCESS);
        ASSERT_TRUE(flt::HasInstances(volume_));
        // The port handle is what tests use to set the driver's rules and fetch its records.
        ASSERT_EQ(FilterConnectCommunicationPort(fltest::kPort, 0, nullptr, 0, nullptr, &port_), S_OK);
    }
    // Runs even after a failed SetUp, so each step checks what was created. Tests that close the
    // port themselves set port_ to null so it is not closed twice.
    void TearDown() override {
        if (port_ != nullptr) CloseHandle(port_);
        if (driver_) {
            // A non-mandatory unload, which the test driver is expected to accept.
            EXPECT_EQ(flt::UnloadDriver(driver_, false), STATUS_SUCCESS);
        }
        if (volume_) flt::RemoveVolume(volume_);
    }

    // Opens the handle's name under the test folder: the backslash name is turned back into a
    // path, its leading separator is dropped by substr(1), and the create goes through the filter
    // manager and the driver.
    NTSTATUS Open(flt::FileHandle& handle, ACCESS_MASK access, const flt::Caller& caller = {}) {
        std::string relative = flt::Utf16ToUtf8(handle.name());
        for (char& c : relative) {
            if (c == '\\') c = '/';
        }
        FileTarget target(dir_ / relative.substr(1));
        // A caller whose tid is 0 counts as not given, so the request is made as the current
        // thread. FILE_OPEN shifted left by 24 puts the disposition in the top byte of the options
        // word.
        return flt::Create(caller.tid == 0 ? flt::Caller{gettid(), 0, 0} : caller, handle, access, FILE_OPEN << 24, target);
    }

    // Builds a rename buffer without replace for the full target name, with length set to its
    // size, and sends it as a set-information from the current thread.
    NTSTATUS Rename(flt::FileHandle& handle, const std::u16string& to, Succeed& target) {
        ULONG length = 0;
        auto info = flt::MakeRenameInformation(false, to, length);
        return flt::SetInformation({gettid(), 0, 0}, handle, FileRenameInformation, info.data(), length, target);
    }

    std::unique_ptr<nvtest::TempRoot> root_;
    fs::path dir_;
    flt::VolumePtr volume_;
    flt::DriverPtr driver_;
    HANDLE port_ = nullptr;
};

TEST_F(FltCoreTest, AStreamHandleContextLivesAsLongAsItsHandle) {
    // The pool count under this tag follows the stream handle contexts that the test driver keeps
    // for write handles.
    const ULONG tag = PoolTag("FTcx");
    {
        flt::FileHandle handle(volume_, "/sub/File.Txt");
        ASSERT_EQ(Open(handle, FILE_GENERIC_WRITE), STATUS_SUCCESS);
        EXPECT_EQ(flt::PoolAllocations(tag), 1u);  // attached by the post-create
        Succeed target;
        ASSERT_EQ(Rename(handle, u"\\Device\\HarddiskVolume4\\sub\\new.txt", target), STATUS_SUCCESS);
        EXPECT_EQ(target.calls, 1);
    }
    // The handle has gone out of scope, so its context has been freed with it.
    EXPECT_EQ(flt::PoolAllocations(tag), 0u);
    std::string records = fltest::FetchRecords(port_);
    EXPECT_NE(records.find("PRE_SETINFO class=10 replace=0 ctx=1 dir=0"), std::string::npos) << records;
    // A handle opened without write access has none.
    flt::FileHandle reader(volume_, "/sub/File.Txt");
    ASSERT_EQ(Open(reader, FILE_GENERIC_READ), STATUS_SUCCESS);
    EXPECT_EQ(flt::PoolAllocations(tag), 0u);
}

TEST_F(FltCoreTest, TheDriverDecidesAndTheOperationBelowRunsOnlyWhenItPasses) {
    // Installs a driver rule for renames; the two handles below show that it denies the rename
    // through one opened without write access and lets it pass through one opened for writing.
    ASSERT_EQ(fltest::SetRules(port_, fltest::kRenameAction, u"File", u""), S_OK);
    flt::FileHandle reader(volume_, "/sub/File.Txt");
    ASSERT_EQ(Open(reader, FILE_READ_ATTRIBUTES | SYNCHRONIZE), STATUS_SUCCESS);
    Succeed target;
    // The read-only handle has no pass flag, so the rename is denied and Apply is never reached.
    EXPECT_EQ(Rename(reader, u"\\Device\\HarddiskVolume4\\x", target), STATUS_ACCESS_DENIED);
    EXPECT_EQ(target.calls, 0);
    // A handle the driver let through for writing carries its pass flag to the rename.
    flt::FileHandle writer(volume_, "/sub/File.Txt");
    ASSERT_EQ(Open(writer, FILE_GENERIC_WRITE), STATUS_SUCCESS);
    // The same target counts this second rename as its first call.
    EXPECT_EQ(Rename(writer, u"\\Device\\HarddiskVolume4\\x", target), STATUS_SUCCESS);
    EXPECT_EQ(target.calls, 1);
}

TEST_F(FltCoreTest, NamesAreNormalizedAndParsed) {
    flt::FileHandle handle(volume_, "/sub/File.Txt");
    // A bare callback data block with only the create's major function and the file object is
    // enough for a name query.
    FLT_IO_PARAMETER_BLOCK iopb{};
    iopb.MajorFunction = IRP_MJ_CREATE;
    iopb.TargetFileObject = handle.fileObject();
    FLT_CALLBACK_DATA data{};
    data.Iopb = &iopb;
    PFLT_FILE_NAME_INFORMATION info = nullptr;
    ASSERT_EQ(FltGetFileNameInformation(&data, FLT_FILE_NAME_NORMALIZED | FLT_FILE_NAME_QUERY_DEFAULT, &info),
              STATUS_SUCCESS);
    ASSERT_EQ(FltParseFileNameInformation(info), STATUS_SUCCESS);
    // Length is in bytes, so halving it gives code units; the buffers are not assumed to be
    // terminated.
    auto text = [](const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / 2); };
    EXPECT_EQ(text(info->Name), u"\\Device\\HarddiskVolume4\\sub\\File.Txt");
    EXPECT_EQ(text(info->Volume), u"\\Device\\HarddiskVolume4");
    EXPECT_EQ(text(info->ParentDir), u"\\sub\\");
    EXPECT_EQ(text(info->FinalComponent), u"File.Txt");
    EXPECT_EQ(text(info->Extension), u"Txt");
    EXPECT_EQ(text(info->Stream), u"");
    FltReleaseFileNameInformation(info);
    // A short-name request is refused even though the normalized query succeeded on the same data.
    EXPECT_EQ(FltGetFileNameInformation(&data, FLT_FILE_NAME_SHORT, &info), STATUS_FLT_INVALID_NAME_REQUEST);
}

TEST_F(FltCoreTest, TheTokenNamesTheCallersUser) {
    flt::FileHandle handle(volume_, "/sub/File.Txt");
    // A request of another process (init's thread, as nobody): this process is the port's
    // client, whose own threads would resolve to it.
    ASSERT_EQ(Open(handle, FILE_GENERIC_READ, flt::Caller{1, nvtest::kNobody, nvtest::kNobody}), STATUS_SUCCESS);
    std::string records = fltest::FetchRecords(port_);
    // The record must carry the given pid and the SID built from nobody's uid, so the identity
    // comes from the Caller and not from the test process.
    EXPECT_NE(records.find("pid=1 sid=" + SidOfUid(nvtest::kNobody) + " "),
              std::string::npos)
        << records;
}

// Calls FltRegisterFilter with an otherwise empty registration, so the tests below vary nothing
// but the version.
NTSTATUS RegisterWithVersion(PDRIVER_OBJECT driver, USHORT version) {
    FLT_REGISTRATION registration{};
    registration.Size = sizeof registration;
    registration.Version = version;
    PFLT_FILTER filter = nullptr;
    return FltRegisterFilter(driver, &registration, &filter);
}
// Driver entries for StartDriver that differ only in the version they register with.
NTSTATUS OldVersionEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) { return RegisterWithVersion(driver, 0x0100); }
NTSTATUS CurrentVersionEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) { return RegisterWithVersion(driver, 0x0202); }

TEST(FltRegistration, NeedsAKnownVersionAndInstances) {
    flt::DriverPtr driver;
    flt::InstanceConfig instances{"Default", "385100", 0};
    // The entry's failure status is what StartDriver returns, and no driver is kept.
    EXPECT_EQ(flt::StartDriver("old", OldVersionEntry, instances, driver), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(driver);
    // A service key without "Instances": the filter cannot register.
    EXPECT_EQ(flt::StartDriver("bare", CurrentVersionEntry, std::nullopt, driver), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(driver);
    // The same instance configuration with the accepted version starts the driver.
    EXPECT_EQ(flt::StartDriver("good", CurrentVersionEntry, instances, driver), STATUS_SUCCESS);
    ASSERT_TRUE(driver);
    // Without an unload callback a filter stays unless the unload is mandatory.
    EXPECT_EQ(flt::UnloadDriver(driver, false), STATUS_FLT_DO_NOT_DETACH);
    // A mandatory unload succeeds and clears the pointer.
    EXPECT_EQ(flt::UnloadDriver(driver, true), STATUS_SUCCESS);
    EXPECT_FALSE(driver);
}

TEST(RoundTrips, PercentilesAreTheBoundsOfTheBucketsTheyFallIn) {
    using std::chrono::microseconds;
    flt::RoundTrips none;
    EXPECT_EQ(none.Percentile(0.5), microseconds(0));

    flt::RoundTrips trips;
    // 37,400 ns truncates to 37 µs, bucket 37, whose bound is 38 µs.
    for (int i = 0; i < 98; ++i) trips.Add(std::chrono::nanoseconds(37'400));  // 37 µs and some
    trips.Add(microseconds(999));
    trips.Add(std::chrono::milliseconds(3));  // in the doubling from 2 to 4 ms
    EXPECT_EQ(trips.Count(), 100u);
    struct Case {
        double fraction;
        int64_t us;
    } cases[] = {{0.0, 38}, {0.5, 38}, {0.98, 38}, {0.99, 1000}, {1.0, 4000}};
    for (const Case& c : cases) EXPECT_EQ(trips.Percentile(c.fraction), microseconds(c.us)) << c.fraction;

    flt::RoundTrips slow;
    slow.Add(std::chrono::hours(100));  // beyond the last bucket: its bound
    slow.Add(std::chrono::nanoseconds(-5));  // a clock step back counts as no time
    // Half of two trips is rank 1, the -5 ns trip in bucket 0, reported as 1 µs; rank 2 is the
    // capped 100 hours.
    EXPECT_EQ(slow.Percentile(0.5), microseconds(1));
    EXPECT_EQ(slow.Percentile(1.0), microseconds(int64_t{1000} << 24));
}

TEST(FltestSupport, AWorkFolderWhoseNameHoldsWSlashIsExpandedOnce) {
    // The work folder's own path contains a W; the expected result shows it is not expanded a
    // second time.
    EXPECT_EQ(fltest::ExpandWork("mv W/a W/sub/", "/tmp/root.xW/work"), "mv /tmp/root.xW/work/a /tmp/root.xW/work/sub/");
    // A W that is not followed by a slash is left as it is.
    EXPECT_EQ(fltest::ExpandWork("echo W", "/w"), "echo W");
}

TEST(FltNames, EveryLinuxNameKeepsADistinctSpelling) {
    const std::string names[] = {"plain.txt", "Ünïcödé", "emoji \xF0\x9F\x98\x80", "bad \xFF\xFE bytes", "\xC0\xAF",
                                 "tail \xE2\x82"};
    for (const std::string& name : names) {
        // Valid names and names with bytes that are not valid UTF-8 alike must come back byte for
        // byte through the escapes.
        EXPECT_EQ(flt::Utf16ToUtf8(flt::Utf8ToUtf16(name)), name);
    }
    EXPECT_EQ(flt::PathToNt("/a/b"), u"\\a\\b");
    EXPECT_EQ(flt::PathToNt("/"), u"\\");
}

// ---- The communication port under load ---------------------------------------------------

// The service's way of reading the port: two threads on a completion port with ten overlapped
// reads; each answers a question by `answer` and posts its read again. A packet without
// overlapped I/O ends a thread. The port is closed with them, before its reads' buffers go.
class PortWorkers {
public:
    // Associates the port with a new completion port under key 1 with two concurrent threads,
    // posts ten reads, then starts the workers; a failure throws before any thread exists, so
    // there is nothing to join.
    PortWorkers(HANDLE& port, std::function<uint8_t(const std::u16string&)> answer)
        : portHandle_(port), port_(port), answer_(std::move(answer)), records_(10) {
        completion_ = CreateIoCompletionPort(port_, nullptr, 1, 2);
        if (completion_ == nullptr) throw std::runtime_error("no completion port");
        for (auto& record : records_) {
            record = std::make_unique<fltest::Record>();
            if (Post(*record) != HRESULT_FROM_WIN32(ERROR_IO_PENDING)) throw std::runtime_error("no read posted");
        }
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { Run(); });
    }
    // One packet with a null OVERLAPPED per thread makes each Run return. Only after the joins is
    // the port closed, which ends the reads still posted while records_ still holds their buffers;
    // portHandle_ is cleared so TearDown does not close the port again.
    ~PortWorkers() {
        for (size_t i = 0; i < threads_.size(); ++i) PostQueuedCompletionStatus(completion_, 0, 0, nullptr);
        for (auto& thread : threads_) thread.join();
        CloseHandle(port_);
        portHandle_ = nullptr;
        CloseHandle(completion_);
    }
    int answered() const { return answered_.load(); }

private:
    // Posts an overlapped read into the record; ERROR_IO_PENDING is the expected result.
    HRESULT Post(fltest::Record& record) {
        return FilterGetMessage(port_, &record.header, sizeof record.header + sizeof record.data, &record.overlapped);
    }
    void Run() {
        while (true) {
            DWORD bytes = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED overlapped = nullptr;
            // A failed wait, or a packet without OVERLAPPED such as the destructor's, ends the
            // thread.
            if (!GetQueuedCompletionStatus(completion_, &bytes, &key, &overlapped, INFINITE_WAIT) || overlapped == nullptr) {
                return;
            }
            // Recovers the record from the address of its OVERLAPPED member by subtracting that
            // member's offset.
            auto* record = reinterpret_cast<fltest::Record*>(reinterpret_cast<uint8_t*>(overlapped) -
                                                              offsetof(fltest::Record, overlapped));
            uint8_t answer = answer_(fltest::QuestionName(*record));
            ++answered_;  // before the reply: the requester may be done right after it
            EXPECT_EQ(fltest::Reply(port_, *record, answer), S_OK);
            // The same record is posted again, which keeps ten reads outstanding; a failed post
            // ends this worker.
            if (Post(*record) != HRESULT_FROM_WIN32(ERROR_IO_PENDING)) return;
        }
    }

    // Refers to the fixture's port_, so the destructor can clear it after closing the port.
    HANDLE& portHandle_;
    HANDLE port_;
    HANDLE completion_ = nullptr;
    std::function<uint8_t(const std::u16string&)> answer_;
    // Records live on the heap so their addresses stay fixed while reads are posted into them.
    std::vector<std::unique_ptr<fltest::Record>> records_;
    std::vector<std::thread> threads_;
    std::atomic<int> answered_{0};
};

// For "ask3", '3' - '0' is 3, odd; for "ask4" it is 4, even.
bool EndsWithOddDigit(const std::u16string& name) { return !name.empty() && (name.back() - u'0') % 2 == 1; }

TEST_F(FltCoreTest, ManyRequestersAskingAtOnceEachGetTheirOwnAnswer) {
    ASSERT_EQ(fltest::SetRules(port_, 0, u"", u"ask"), S_OK);
    constexpr int kFiles = 10;
    // Ten files: odd-numbered names are answered 0 and must be denied, even-numbered ones are
    // answered 1 and must open.
    for (int i = 0; i < kFiles; ++i) std::ofstream(dir_ / "sub" / ("ask" + std::to_string(i))) << "x";
    PortWorkers workers(port_, [](const std::u16string& name) { return EndsWithOddDigit(name) ? 0 : 1; });

    constexpr int kThreads = 6, kRounds = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> requesters;
    for (int t = 0; t < kThreads; ++t) {
        requesters.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // (t + round) % 10 spreads the threads over every file at once; thread 3 in round
                // 8 opens ask1, for example.
                int file = (t + round) % kFiles;
                flt::FileHandle handle(volume_, "/sub/ask" + std::to_string(file));
                NTSTATUS expected = file % 2 == 1 ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
                if (Open(handle, FILE_GENERIC_WRITE) != expected) ++wrong;
            }
        });
    }
    for (auto& thread : requesters) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // 6 × 40 = 240 opens, each asked and answered once.
    EXPECT_EQ(workers.answered(), kThreads * kRounds);
    // The port's statistics line starts with its name, the client's pid and the count of messages,
    // separated by tabs.
    const std::string line = "\\FlTest_Port\t" + std::to_string(getpid()) + "\t" + std::to_string(kThreads * kRounds) + "\t";
    EXPECT_EQ(flt::PortStatisticsText().rfind(line, 0), 0u) << flt::PortStatisticsText();
}

TEST_F(FltCoreTest, SendsGoThroughWhileBothWorkersHoldQuestions) {
    ASSERT_EQ(fltest::SetRules(port_, 0, u"", u"ask"), S_OK);
    std::ofstream(dir_ / "sub" / "ask0") << "x";
    std::mutex lock;
    std::condition_variable changed;
    int held = 0;
    bool release = false;
    // Each worker blocks here, holding its question, until release is set; held counts how many
    // are inside.
    auto answer = [&](const std::u16string&) -> uint8_t {
        std::unique_lock guard(lock);
        ++held;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        return 1;
    };
    std::vector<std::thread> requesters;
    {
        PortWorkers workers(port_, answer);
        for (int i = 0; i < 3; ++i) {
            requesters.emplace_back([&] {
                flt::FileHandle handle(volume_, "/sub/ask0");
                EXPECT_EQ(Open(handle, FILE_GENERIC_WRITE), STATUS_SUCCESS);
            });
        }
        {
            std::unique_lock guard(lock);
            // Two held questions mean both workers are busy, so the third question has no free
            // worker.
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return held == 2; }));
        }
        // Both workers are answering; the third question waits, and a send still completes.
        std::vector<uint8_t> echo(4 + 64);
        // Four header bytes come first; the reply is expected to be the 64 bytes after them.
        echo[0] = 3;
        for (size_t i = 4; i < echo.size(); ++i) echo[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> out(64);
        DWORD returned = 0;
        EXPECT_EQ(FilterSendMessage(port_, echo.data(), static_cast<DWORD>(echo.size()), out.data(),
                                    static_cast<DWORD>(out.size()), &returned),
                  S_OK);
        EXPECT_EQ(returned, 64u);
        EXPECT_EQ(std::memcmp(out.data(), echo.data() + 4, 64), 0);
        {
            std::lock_guard guard(lock);
            EXPECT_EQ(held, 2);
            // held is still 2: the third question is still waiting for a worker, and the send did
            // not need one.
            release = true;
        }
        changed.notify_all();
        // Joined inside the scope, so all three questions are answered before the workers'
        // destructor posts its exit packets.
        for (auto& thread : requesters) thread.join();
        EXPECT_EQ(workers.answered(), 3);
    }
}

TEST_F(FltCoreTest, AWaiterForMessagesWakesForPostsForTheCloseAndAtItsTimeOut) {
    // Key 7 marks the port's completions; the read posted below stays pending through the whole
    // test.
    HANDLE completion = CreateIoCompletionPort(port_, nullptr, 7, 1);
    ASSERT_NE(completion, nullptr);
    auto record = std::make_unique<fltest::Record>();
    ASSERT_EQ(FilterGetMessage(port_, &record->header, sizeof record->header + sizeof record->data, &record->overlapped),
              HRESULT_FROM_WIN32(ERROR_IO_PENDING));
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    // No message arrives within 50 ms, so the wait fails with WAIT_TIMEOUT and the read stays
    // posted.
    EXPECT_FALSE(GetQueuedCompletionStatus(completion, &bytes, &key, &overlapped, 50));
    EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);

    OVERLAPPED posted{};
    std::thread waiter([&] {
        DWORD b = 0;
        ULONG_PTR k = 0;
        LPOVERLAPPED o = nullptr;
        EXPECT_TRUE(GetQueuedCompletionStatus(completion, &b, &k, &o, INFINITE_WAIT));
        EXPECT_EQ(b, 5u);
        EXPECT_EQ(k, 9u);
        EXPECT_EQ(o, &posted);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // in its wait for messages
    // A packet posted by hand reaches the waiter with exactly the byte count, key and OVERLAPPED
    // given.
    ASSERT_TRUE(PostQueuedCompletionStatus(completion, 5, 9, &posted));
    waiter.join();

    std::vector<std::thread> closed;
    for (int i = 0; i < 2; ++i) {
        closed.emplace_back([&] {
            DWORD b = 0;
            ULONG_PTR k = 0;
            LPOVERLAPPED o = nullptr;
            EXPECT_FALSE(GetQueuedCompletionStatus(completion, &b, &k, &o, INFINITE_WAIT));
            EXPECT_EQ(GetLastError(), ERROR_ABANDONED_WAIT_0);
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Closing the completion port wakes both threads still waiting on it, each with
    // ERROR_ABANDONED_WAIT_0.
    EXPECT_TRUE(CloseHandle(completion));
    for (auto& thread : closed) thread.join();
    EXPECT_TRUE(CloseHandle(port_));  // before the read's buffer goes
    // Cleared so TearDown does not close it again.
    port_ = nullptr;
}

TEST_F(FltCoreTest, ClosingThePortCancelsItsReadsAndLetsTheWaitingRequesterPass) {
    ASSERT_EQ(fltest::SetRules(port_, 0, u"", u"ask"), S_OK);
    std::ofstream(dir_ / "sub" / "ask1") << "x";
    HANDLE completion = CreateIoCompletionPort(port_, nullptr, 7, 1);
    ASSERT_NE(completion, nullptr);
    auto first = std::make_unique<fltest::Record>();
    auto second = std::make_unique<fltest::Record>();
    // Two reads: the driver's question fills one, and the other stays pending until the port
    // closes.
    for (auto* record : {first.get(), second.get()}) {
        ASSERT_EQ(FilterGetMessage(port_, &record->header, sizeof record->header + sizeof record->data,
                                   &record->overlapped),
                  HRESULT_FROM_WIN32(ERROR_IO_PENDING));
    }
    NTSTATUS result = STATUS_PENDING;
    std::thread requester([&] {
        flt::FileHandle handle(volume_, "/sub/ask1");
        result = Open(handle, FILE_GENERIC_WRITE);
    });
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(completion, &bytes, &key, &overlapped, 30000)) << GetLastError();
    // The question lands in the read posted first.
    EXPECT_EQ(overlapped, &first->overlapped);
    EXPECT_EQ(fltest::QuestionName(*first), u"\\Device\\HarddiskVolume4\\sub\\ask1");

    // Unanswered, the port goes: the driver's send fails, so the operation passes.
    ASSERT_TRUE(CloseHandle(port_));
    port_ = nullptr;
    requester.join();
    // The question was never answered, and the open still succeeds.
    EXPECT_EQ(result, STATUS_SUCCESS);
    EXPECT_FALSE(GetQueuedCompletionStatus(completion, &bytes, &key, &overlapped, 30000));
    // The read still pending when the port closed completes as aborted.
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(overlapped, &second->overlapped);
    EXPECT_TRUE(CloseHandle(completion));
}

}  // namespace
