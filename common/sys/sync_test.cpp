// TEvent, TGlobalEvent, TMutex and TCriticalSection.
#include "common/sys/sync.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/kernel/test_support.h"
#include "platform/root/machine_root.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using kerneltest::Fork;
using kerneltest::KillChild;
using kerneltest::MsSince;
using kerneltest::Pipe;
using kerneltest::RunProgram;
using kerneltest::SleepMs;
using kerneltest::WaitChild;
using nv::TCriticalSection;
using nv::TEvent;
using nv::TGlobalEvent;
using nv::TMutex;

TEST(TEvent, IsAManualResetSessionEventThatStartsCleared) {
    nvtest::TempRoot root;
    TEvent e("evNorvaneStopTray");
    ASSERT_TRUE(e.HasHandle());
    EXPECT_EQ(e.Name(), "evNorvaneStopTray");
    // A session event is a file in the current session's objects folder.
    EXPECT_TRUE(fs::exists(win::SessionObjectsDir(win::CurrentSessionId()) / "evNorvaneStopTray"));
    EXPECT_FALSE(e.Wait(0));
    EXPECT_TRUE(e.Set());
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(100));  // manual reset: still set
    // A second TEvent opens the existing object, so it sees the set state, and its Reset also
    // clears e.
    TEvent again("evNorvaneStopTray");
    EXPECT_TRUE(again.Wait(0));
    EXPECT_TRUE(again.Reset());
    EXPECT_FALSE(e.Wait(0));
}

TEST(TEvent, GlobalEventLivesInTheGlobalNamespace) {
    nvtest::TempRoot root;
    TGlobalEvent g("hcSrvReady");
    ASSERT_TRUE(g.HasHandle());
    EXPECT_EQ(g.Name(), "Global\\hcSrvReady");
    // A TGlobalEvent is a file in the global objects folder instead.
    EXPECT_TRUE(fs::exists(win::GlobalObjectsDir() / "hcSrvReady"));
    TEvent local("hcSrvReady");  // a different object of the same name
    g.Set();
    EXPECT_FALSE(local.Wait(0));
    // Writing the prefix into a plain TEvent name reaches the same object that TGlobalEvent made.
    TEvent spelled("Global\\hcSrvReady");
    EXPECT_TRUE(spelled.Wait(0));
}

TEST(TEvent, WaitTimesOutAndSeesASetFromAnotherProcess) {
    nvtest::TempRoot root;
    TGlobalEvent e("evNorvaneRefreshUserData");
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(100));
    // 99 rather than 100 leaves room for timer rounding.
    EXPECT_GE(MsSince(start), 99.0);
    // The child process opens the same global event and sets it after 50 ms; the parent's 10 s
    // limit is only an upper bound.
    pid_t child = Fork([] {
        SleepMs(50);
        return TGlobalEvent("evNorvaneRefreshUserData").Set() ? 0 : 1;
    });
    EXPECT_TRUE(e.Wait(10000));
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(TEvent, AnEventThatCannotBeOpenedFailsQuietly) {
    nvtest::TempRoot root;
    // A name made only of the "Global\" prefix gives no handle, and every operation returns false.
    TGlobalEvent empty("");
    EXPECT_FALSE(empty.HasHandle());
    EXPECT_FALSE(empty.Set());
    EXPECT_FALSE(empty.Reset());
    EXPECT_FALSE(empty.Wait(0));
    // The mutex takes the global name first, so the event of the same name cannot be created and
    // has no handle.
    TMutex clash("Global\\sameName");
    TGlobalEvent taken("sameName");
    EXPECT_FALSE(taken.HasHandle());
}

// The tray, running as a user, sets a global event the service (root) created: here nvadm
// as uid 65534 sets it.
TEST(TEvent, AnotherUserSetsAGlobalEventOfRootThroughNvadm) {
    NV_REQUIRE_ROOT();
    nvtest::TempRoot root;
    TGlobalEvent e("evNorvaneRefreshUserProcs");
    // The build tree may not be reachable by other users; the temporary root is.
    const fs::path nvadm = root.path() / "nvadm";
    fs::copy_file(nvtest::BuildBinDir() / "nvadm", nvadm);
    // 0755 lets uid 65534 execute the copied binary.
    fs::permissions(nvadm, fs::perms(0755));
    fs::path setpriv;
    for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"}) {
        if (fs::exists(p)) setpriv = p;
    }
    ASSERT_FALSE(setpriv.empty()) << "setpriv (util-linux) is needed to run as another user";
    const auto asNobody = [&](std::vector<std::string> args) {
        // Runs the tool as uid and gid 65534 with no supplementary groups.
        std::vector<std::string> argv = {setpriv.string(), "--reuid=65534", "--regid=65534",
                                         "--clear-groups", nvadm.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    };
    // The tool exits 1 when the wait times out and 0 when the event is set.
    EXPECT_EQ(asNobody({"event", "wait", "Global\\evNorvaneRefreshUserProcs", "0"}), 1);
    EXPECT_EQ(asNobody({"event", "set", "Global\\evNorvaneRefreshUserProcs"}), 0);
    EXPECT_TRUE(e.Wait(0));
    EXPECT_EQ(asNobody({"event", "wait", "Global\\evNorvaneRefreshUserProcs", "0"}), 0);
    EXPECT_EQ(asNobody({"event", "reset", "Global\\evNorvaneRefreshUserProcs"}), 0);
    EXPECT_FALSE(e.Wait(0));
}

TEST(TMutex, WaitTakesAndReleaseGivesBack) {
    nvtest::TempRoot root;
    TMutex m("Global\\NV_SERVICE_RUN_MUTEX");
    ASSERT_TRUE(m.HasHandle());
    EXPECT_TRUE(m.Wait(500));
    EXPECT_TRUE(m.Owned());
    // The child exits 0 when its Wait fails, so 0 means a second process could not take the held
    // mutex.
    pid_t child = Fork([] { return TMutex("Global\\NV_SERVICE_RUN_MUTEX").Wait(500) ? 1 : 0; });
    EXPECT_EQ(WaitChild(child), 0);  // a second service instance does not get it
    EXPECT_TRUE(m.Release());
    EXPECT_FALSE(m.Owned());
    // With no level left, Release fails.
    EXPECT_FALSE(m.Release());
    // The exit codes are reversed here: 0 now means the child got the mutex.
    child = Fork([] { return TMutex("Global\\NV_SERVICE_RUN_MUTEX").Wait(500) ? 0 : 1; });
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(TMutex, UnnamedMutexWorksBetweenThreads) {
    TMutex m;
    ASSERT_TRUE(m.HasHandle());
    EXPECT_TRUE(m.Wait(0));
    EXPECT_TRUE(m.Wait(0));  // recursive
    // Another thread cannot get the mutex while this thread holds two levels.
    std::thread([&] { EXPECT_FALSE(m.Wait(20)); }).join();
    EXPECT_TRUE(m.Release());
    // After one Release, one level is still held.
    std::thread([&] { EXPECT_FALSE(m.Wait(0)); }).join();
    EXPECT_TRUE(m.Release());
    std::thread([&] {
        EXPECT_TRUE(m.Wait(0));
        EXPECT_TRUE(m.Release());
    }).join();
}

TEST(TMutex, AbandonedMutexCountsAsObtained) {
    nvtest::TempRoot root;
    TMutex m("NV_REPORTLOGMUTEX");
    Pipe holding;
    // The child takes the mutex, reports through the pipe, and then sleeps until it is killed.
    pid_t child = Fork([&] {
        TMutex mine("NV_REPORTLOGMUTEX");
        if (!mine.Wait(0)) return 1;
        holding.Send();
        pause();
        return 0;
    });
    // Receive returns the byte the child's Send writes, and only once the child holds the mutex.
    ASSERT_EQ(holding.Receive(), '!');
    EXPECT_FALSE(m.Wait(0));
    KillChild(child);
    // The child died holding the mutex, so it is abandoned and Wait counts it as obtained.
    EXPECT_TRUE(m.Wait(2000));
    EXPECT_TRUE(m.Release());
}

TEST(TMutex, FreeingAnOwnedMutexReleasesIt) {
    nvtest::TempRoot root;
    auto m = std::make_unique<TMutex>("InitLang_SetLangID_NV1");
    ASSERT_TRUE(m->Wait(0));
    ASSERT_TRUE(m->Wait(0));
    TMutex keeper("InitLang_SetLangID_NV1");  // the object outlives m
    std::thread([&] { EXPECT_FALSE(keeper.Wait(0)); }).join();
    // The destructor gives back both levels taken above.
    m.reset();
    std::thread([&] {
        // Released, not abandoned: the kernel layer says which.
        EXPECT_EQ(keeper.Handle()->Wait(0), win::WaitResult::Signaled);
        EXPECT_TRUE(keeper.Handle()->Release());
    }).join();
}

TEST(TCriticalSection, LockWithoutLimitAndRecursion) {
    TCriticalSection cs;
    // 0xFFFFFFFF and -1 cast to uint32_t are the same no-limit value.
    EXPECT_TRUE(cs.Lock(0xFFFFFFFFu));
    EXPECT_TRUE(cs.Lock(static_cast<uint32_t>(-1)));
    // The owner's Lock(0) succeeds at once through recursion; the three Unlocks match the three
    // Locks.
    EXPECT_TRUE(cs.Lock(0));
    cs.Unlock();
    cs.Unlock();
    cs.Unlock();
    std::thread([&] {
        EXPECT_TRUE(cs.Lock(0));
        cs.Unlock();
    }).join();
}

TEST(TCriticalSection, LockZeroWhileAnotherThreadHoldsItRetriesOnceTheTicksMoveThenFails) {
    TCriticalSection cs;
    ASSERT_TRUE(cs.Lock(0));
    std::thread([&] {
        auto start = std::chrono::steady_clock::now();
        // The first TryEnter fails, then comes a 10 ms sleep and one more failed try; by then
        // ticks have passed, so the loop ends.
        EXPECT_FALSE(cs.Lock(0));
        double ms = MsSince(start);
        EXPECT_GE(ms, 10.0);    // waited 10 ms and tried again
        EXPECT_LT(ms, 2000.0);  // then gave up: the tick count had moved
    }).join();
    cs.Unlock();
}

TEST(TCriticalSection, LockWithATimeOut) {
    TCriticalSection cs;
    ASSERT_TRUE(cs.Lock(0));
    std::thread([&] {
        auto start = std::chrono::steady_clock::now();
        // The loop ends only once more than 40 ticks have passed.
        EXPECT_FALSE(cs.Lock(40));
        EXPECT_GE(MsSince(start), 40.0);
        EXPECT_LT(MsSince(start), 1000.0);
    }).join();
    std::thread waiter([&] {
        // The lock is freed after 30 ms, well within this waiter's 5000 ms limit.
        EXPECT_TRUE(cs.Lock(5000));
        cs.Unlock();
    });
    SleepMs(30);
    cs.Unlock();
    waiter.join();
}

}  // namespace
