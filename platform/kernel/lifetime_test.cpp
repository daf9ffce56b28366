// Object lifetime as on Windows: an object lives while a process holds it; nothing outlives
// its holders, even when they are killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/test_support.h"
#include "platform/root/machine_root.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using kerneltest::Fork;
using kerneltest::KillChild;
using kerneltest::Pipe;
using kerneltest::WaitChild;
using win::Event;
using win::Mutex;
using win::WaitResult;

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Two handles in one process: closing b keeps the file and the set state. Only closing a, the
// process's last handle, removes the file. The next constructor makes a new, cleared object rather
// than reviving the old state.
TEST(Lifetime, ObjectGoesWithTheLastHandleOfTheProcess) {
    nvtest::TempRoot root;
    const fs::path file = win::ObjectPath("Global\\ltOne");
    EXPECT_EQ(file.parent_path(), win::GlobalObjectsDir());
    {
        Event a("Global\\ltOne");
        EXPECT_TRUE(Exists(file));
        {
            Event b("Global\\ltOne");
            a.Set();
        }
        EXPECT_TRUE(Exists(file));
        EXPECT_TRUE(a.IsSet());
    }
    EXPECT_FALSE(Exists(file));
    Event again("Global\\ltOne");  // a new object, cleared
    EXPECT_FALSE(again.AlreadyExisted());
    EXPECT_FALSE(again.IsSet());
}

TEST(Lifetime, ObjectLivesWhileAnyProcessHoldsIt) {
    nvtest::TempRoot root;
    const fs::path file = win::ObjectPath("ltShared");
    Pipe opened, closeNow, closed;
    // The child sets the event and keeps its handle until told to close. Meanwhile the parent's
    // own handles come and go, and the file must outlive each of them.
    pid_t child = Fork([&] {
        {
            Event e("ltShared");
            e.Set();
            opened.Send();
            if (closeNow.Receive() != '!') return 1;
        }
        closed.Send();
        return 0;
    });
    ASSERT_EQ(opened.Receive(), '!');
    {
        Event e("ltShared");
        EXPECT_TRUE(e.AlreadyExisted());
        EXPECT_TRUE(e.IsSet());
    }
    EXPECT_TRUE(Exists(file));  // the child still holds it
    {
        Event e("ltShared");
        EXPECT_TRUE(e.IsSet());
    }
    closeNow.Send();
    ASSERT_EQ(closed.Receive(), '!');
    EXPECT_EQ(WaitChild(child), 0);
    // The file goes only after the child, the last holder, has reported it closed.
    EXPECT_FALSE(Exists(file));
}

TEST(Lifetime, KilledLastHolderLeavesNothingBehind) {
    nvtest::TempRoot root;
    const fs::path file = win::ObjectPath("Global\\ltKilled");
    Pipe opened;
    // The child is killed while holding a set auto-reset event and an owned mutex, so it runs no
    // close or release.
    pid_t child = Fork([&] {
        Event e("Global\\ltKilled", false);
        e.Set();
        Mutex m("Global\\ltKilledMx");
        m.Wait(0);
        opened.Send();
        pause();
        return 0;
    });
    ASSERT_EQ(opened.Receive(), '!');
    KillChild(child);
    EXPECT_TRUE(Exists(file));  // the file stays, but holds no object
    // A file whose holders are all dead counts as no object. OpenExisting returns nullptr, and
    // afterwards the file is gone.
    EXPECT_EQ(Event::OpenExisting("Global\\ltKilled"), nullptr);
    EXPECT_FALSE(Exists(file));

    // Each name is now made afresh with the kind and state asked for, not the dead holder's.
    Event fresh("Global\\ltKilled");
    EXPECT_FALSE(fresh.AlreadyExisted());
    EXPECT_TRUE(fresh.IsManualReset());  // made anew with the kind asked for
    EXPECT_FALSE(fresh.IsSet());
    Mutex m("Global\\ltKilledMx");
    EXPECT_FALSE(m.AlreadyExisted());
    EXPECT_EQ(m.Wait(0), WaitResult::Signaled);  // a new mutex, not an abandoned one
    EXPECT_TRUE(m.Release());
}

// Killing one of two holders leaves the object to the survivor, which still sees it existing and
// set.
TEST(Lifetime, KilledHolderDoesNotDisturbTheOthers) {
    nvtest::TempRoot root;
    Event e("ltSurvivor");
    e.Set();
    Pipe opened;
    pid_t child = Fork([&] {
        Event mine("ltSurvivor");
        opened.Send();
        pause();
        return 0;
    });
    ASSERT_EQ(opened.Receive(), '!');
    KillChild(child);
    Event again("ltSurvivor");
    EXPECT_TRUE(again.AlreadyExisted());
    EXPECT_TRUE(again.IsSet());
}

// Processes and threads open and close one name over and over while one holder keeps it
// set: every opener must join that object, never make a second one.
TEST(Lifetime, OpenAndCloseRacesKeepOneObject) {
    nvtest::TempRoot root;
    const fs::path file = win::ObjectPath("Global\\ltRace");
    auto holder = std::make_unique<Event>("Global\\ltRace");
    holder->Set();
    // Every pass must find ltRace existing and set, since holder keeps it open throughout.
    // ltRaceOther is created and removed in every pass, so creation races the last closer's
    // removal across processes and threads. The lambda returns 1 at the first miss.
    auto churn = [] {
        for (int i = 0; i < 300; ++i) {
            Event e("Global\\ltRace");
            if (!e.AlreadyExisted() || !e.IsSet()) return 1;
            Event other("Global\\ltRaceOther");  // a name that comes and goes
            other.Set();
        }
        return 0;
    };
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) children.push_back(Fork(churn));
    std::atomic<int> threadFailures{0};
    std::vector<std::thread> threads;
    // Each thread adds its churn result, so any failing thread makes the total nonzero.
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { threadFailures += churn(); });
    for (auto& t : threads) t.join();
    for (pid_t c : children) EXPECT_EQ(WaitChild(c, 60000), 0);
    EXPECT_EQ(threadFailures.load(), 0);
    // Closing the last holder must remove both files, so the churn left no stray holder of either
    // name.
    holder.reset();
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(Exists(win::ObjectPath("Global\\ltRaceOther")));
}

// The namespace folders must be sticky and writable by all (01777) and the run folder 0755.
// Objects made with the default Everyone access must be 0666. The 07777 mask keeps the permission
// and sticky bits and drops the file-type bits.
TEST(Lifetime, FoldersAndFilesAreOpenToEveryone) {
    nvtest::TempRoot root;
    Event global("Global\\ltModes");
    Event session("ltModes");
    const auto modeOf = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(win::GlobalObjectsDir()), 01777u);
    EXPECT_EQ(modeOf(win::RunDir() / "session"), 01777u);
    EXPECT_EQ(modeOf(win::ObjectPath("ltModes").parent_path()), 01777u);
    EXPECT_EQ(modeOf(win::ObjectPath("Global\\ltModes")), 0666u);
    EXPECT_EQ(modeOf(win::ObjectPath("ltModes")), 0666u);
    EXPECT_EQ(modeOf(win::RunDir()), 0755u);
}

}  // namespace
