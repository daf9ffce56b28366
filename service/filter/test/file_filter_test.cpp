// MFileFilter against the real driver: nv_prot.sys loaded by the filter manager over drive
// C: of a fresh machine root, and programs run as separate processes whose operations the
// driver holds until the port's workers answer. The decision is a stand-in that denies
// everything below C:\protected\ and records what it was asked.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "common/defs/hash32.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "service/filter/driver_install.h"
#include "service/filter/file_filter.h"
#include "service/filter/test/driver_support.h"

namespace {

namespace fs = std::filesystem;

struct Asked {
    std::string path;
    pid_t pid;
    uint32_t userHash;
    uint32_t action;
};

class RecordingDecision : public nv::IFilterDecision {
public:
    bool DatabaseLoaded() const override { return loaded; }
    bool ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action) override {
        std::lock_guard guard(lock_);
        asked_.push_back({path, pid, userHash, action});
        return path.rfind("C:\\protected\\", 0) == 0;
    }
    // With holdProtected, requests for protected files get no reply until ReleaseHeld, as
    // when they wait for a tray's answer.
    void ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action,
                      std::function<void(bool deny)> reply) override {
        const bool deny = ScanFileName(path, pid, userHash, action);
        if (!deny || !holdProtected) return reply(deny);
        {
            std::lock_guard guard(lock_);
            held_.push_back(std::move(reply));
        }
        heldChanged_.notify_all();
    }
    bool WaitHeld(std::size_t count) {
        std::unique_lock guard(lock_);
        return heldChanged_.wait_for(guard, std::chrono::seconds(30), [&] { return held_.size() >= count; });
    }
    // Replies to every held request from this thread, as a tray's queue does from its own.
    void ReleaseHeld(bool deny) {
        std::vector<std::function<void(bool)>> held;
        {
            std::lock_guard guard(lock_);
            held.swap(held_);
        }
        for (auto& reply : held) reply(deny);
    }
    std::vector<Asked> Take() {
        std::lock_guard guard(lock_);
        return std::exchange(asked_, {});
    }
    std::atomic<bool> loaded{true};
    std::atomic<bool> holdProtected{false};

private:
    std::mutex lock_;  // guards asked_ and held_
    std::condition_variable heldChanged_;
    std::vector<Asked> asked_;
    std::vector<std::function<void(bool)>> held_;
};

class FileFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = nvfilter::MissingPrerequisite();
        ASSERT_TRUE(missing.empty()) << missing;
        win::InitMachineRoot();
        c_ = *win::DrivePathToHost("C:\\");
        fs::create_directories(c_ / "protected" / "folder");
        fs::create_directories(c_ / "free");
        nvfilter::WriteText(c_ / "protected" / "a.txt", "protected text\n");
        nvfilter::WriteText(c_ / "protected" / "App.Log", "log\n");
        nvfilter::WriteText(c_ / "free" / "b.txt", "free text\n");
        const std::string driver = "C:\\Windows\\system32\\drivers\\nv_prot.sys";
        ASSERT_TRUE(nv::ExtractDriver("BIN_DRV", driver));
        ASSERT_TRUE(nv::InstallProtectorDriver(driver));
        ASSERT_TRUE(nv::LoadProtectorDriver());
        decision_ = std::make_shared<RecordingDecision>();
        filter_.SetDecision(decision_);
        ASSERT_TRUE(filter_.Init());
    }
    void TearDown() override {
        filter_.CloseAndWait();
        nvfilter::UnloadDriverAndWait();
    }
    std::string P(const std::string& relative) const { return "'" + (c_ / relative).string() + "'"; }

    nvtest::TempRoot root_;
    fs::path c_;
    std::shared_ptr<RecordingDecision> decision_;
    nv::MFileFilter filter_;
};

TEST_F(FileFilterTest, DeniedOperationsFailAndTheRequestIsADrivePathWithItsAction) {
    EXPECT_EQ(filter_.RunningThreads(), 2);
    struct Case {
        const char* command;
        uint32_t action;
        const char* path;
    };
    const Case cases[] = {
        {"rm -f %P/a.txt", 1, "C:\\protected\\a.txt"},
        {"mv %P/a.txt %F/moved.txt", 2, "C:\\protected\\a.txt"},
        {"ln %P/a.txt %F/link.txt", 16, "C:\\protected\\a.txt"},
        {"echo x > %P/a.txt", 4, "C:\\protected\\a.txt"},
        {"echo x >> %P/a.txt", 4, "C:\\protected\\a.txt"},
        {"truncate -s 0 %P/a.txt", 4, "C:\\protected\\a.txt"},
        {"mv %P/folder %F/folder2", 8, "C:\\protected\\folder"},
        {"rmdir %P/folder", 1, "C:\\protected\\folder"},
    };
    const uint32_t rootHash = nv::Hash32(win::SidOfUid(0));
    for (const Case& c : cases) {
        std::string command = c.command;
        for (auto [key, value] : {std::pair{"%P", P("protected")}, std::pair{"%F", P("free")}}) {
            for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, 2, value);
        }
        auto result = nvfilter::Shell(command);
        EXPECT_TRUE(nvfilter::Denied(result)) << c.command << ": " << result.exitCode << " " << result.err;
        auto asked = decision_->Take();
        ASSERT_FALSE(asked.empty()) << c.command;
        // The first question is the operation's (a shell may open other files first).
        bool found = false;
        for (const Asked& a : asked) {
            if (a.path != c.path) continue;
            found = true;
            EXPECT_EQ(a.action, c.action) << c.command;
            EXPECT_EQ(a.userHash, rootHash) << c.command;
            EXPECT_NE(a.pid, getpid()) << c.command;
            EXPECT_GT(a.pid, 0) << c.command;
        }
        EXPECT_TRUE(found) << c.command << ": first asked " << asked[0].path;
    }
    EXPECT_EQ(nvfilter::ReadText(c_ / "protected" / "a.txt"), "protected text\n");
    EXPECT_TRUE(fs::is_directory(c_ / "protected" / "folder"));
    EXPECT_GT(filter_.Answered(), 0u);
}

TEST_F(FileFilterTest, ReadsAreNeverAskedAboutAndLogFilesAndFreeFilesPass) {
    auto read = nvfilter::Shell("cat " + P("protected/a.txt"));
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.out, "protected text\n");
    for (const Asked& a : decision_->Take()) EXPECT_NE(a.path, "C:\\protected\\a.txt") << "a read was asked about";

    // Our own log files pass without a question, even in a protected folder.
    EXPECT_EQ(nvfilter::Shell("echo more >> " + P("protected/App.Log")).exitCode, 0);
    for (const Asked& a : decision_->Take()) EXPECT_EQ(a.path.find("App.Log"), std::string::npos) << a.path;

    auto free = nvfilter::Shell("echo y >> " + P("free/b.txt") + " && mv " + P("free/b.txt") + " " + P("free/c.txt") +
                                " && rm " + P("free/c.txt"));
    EXPECT_EQ(free.exitCode, 0) << free.err;
    EXPECT_FALSE(fs::exists(c_ / "free" / "c.txt"));
}

// Requests whose decision waits (for a tray's answer) do not hold the port's two workers:
// more of them than there are workers wait at once while other requests are answered, and
// each gets its reply later from another thread, by its message id.
TEST_F(FileFilterTest, RequestsWaitingForTheirDecisionLeaveTheWorkersFree) {
    decision_->holdProtected = true;
    std::vector<std::future<nvtest::ProcessResult>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::async(std::launch::async,
                                  [this] { return nvfilter::Shell("echo x >> " + P("protected/a.txt")); }));
    }
    ASSERT_TRUE(decision_->WaitHeld(3));
    auto free = nvfilter::Shell("echo y >> " + P("free/b.txt") + " && mv " + P("free/b.txt") + " " + P("free/c.txt"));
    EXPECT_EQ(free.exitCode, 0) << free.err;
    for (auto& h : held) EXPECT_EQ(h.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    decision_->ReleaseHeld(true);
    for (auto& h : held) {
        auto result = h.get();
        EXPECT_TRUE(nvfilter::Denied(result)) << result.exitCode << " " << result.err;
    }
    EXPECT_EQ(nvfilter::ReadText(c_ / "protected" / "a.txt"), "protected text\n");
}

TEST_F(FileFilterTest, WithoutLoadedListsEverythingPassesUnasked) {
    decision_->loaded = false;
    auto result = nvfilter::Shell("rm " + P("protected/a.txt"));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(decision_->Take().empty());
}

TEST_F(FileFilterTest, TellsTheDriverOfUsersAndLetsEverythingPassOnceClosed) {
    nv::UserRecord record = nv::MakeUserRecord(true, win::SidOfUid(0), nv::Hash32(win::SidOfUid(0)), 3, 1234);
    EXPECT_TRUE(filter_.EnableUser(record));
    record.enabled = 0;
    EXPECT_TRUE(filter_.EnableUser(record));

    filter_.Close();
    EXPECT_FALSE(filter_.EnableUser(record));
    for (int i = 0; i < 200 && filter_.RunningThreads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(filter_.RunningThreads(), 0);
    // No client on the port: the driver lets everything pass.
    auto result = nvfilter::Shell("rm " + P("protected/a.txt"));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(decision_->Take().empty());

    // A new connection serves again.
    ASSERT_TRUE(filter_.Init());
    EXPECT_TRUE(nvfilter::Denied(nvfilter::Shell("rmdir " + P("protected/folder"))));
}

TEST_F(FileFilterTest, WorkersEndWhenTheDriverUnloads) {
    ASSERT_TRUE(nv::UnloadProtectorDriver());
    for (int i = 0; i < 300 && filter_.RunningThreads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(filter_.RunningThreads(), 0);
    EXPECT_EQ(nvfilter::Shell("rm " + P("protected/a.txt")).exitCode, 0);
}

}  // namespace
