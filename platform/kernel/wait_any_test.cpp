// WaitForAny: the first signalled object of a set, across processes and namespaces.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/test_support.h"
#include "testing/temp_root.h"

namespace {

using kerneltest::Fork;
using kerneltest::KillChild;
using kerneltest::MsSince;
using kerneltest::Pipe;
using kerneltest::SleepMs;
using kerneltest::WaitChild;
using win::Event;
using win::Mutex;
using win::WaitableObject;
using win::WaitForAny;
using win::WaitResult;

// Tests of WaitForAny over sets of events and mutexes: which index is reported when several
// objects are signalled, how auto-reset and manual-reset events differ after being reported, the
// time-out, wakes from another process or thread, sets holding only unnamed objects, and a mutex
// whose holder dies. Children are made with Fork and report back through a Pipe or through their
// exit code, which WaitChild reads. Each test holds a nvtest::TempRoot for its whole body.
TEST(WaitForAny, TakesTheLowestSignalledIndex) {
    nvtest::TempRoot root;
    Event a("Global\\anyA"), b("Global\\anyB", false), c("anyC", false);
    WaitableObject* set[] = {&a, &b, &c};
    auto r = WaitForAny(set, 0);
    EXPECT_EQ(r.result, WaitResult::Timeout);
    // c is set before b, yet the next wait reports index 1, so the order of the Set calls does not
    // matter: the lowest signalled index wins.
    c.Set();
    b.Set();
    r = WaitForAny(set, 0);
    EXPECT_EQ(r.result, WaitResult::Signaled);
    EXPECT_EQ(r.index, 1u);
    EXPECT_FALSE(b.IsSet());  // auto-reset: taken
    r = WaitForAny(set, 0);
    EXPECT_EQ(r.result, WaitResult::Signaled);
    EXPECT_EQ(r.index, 2u);
    a.Set();
    // a has index 0 and was made without the false argument, so the test expects it to stay set
    // after being reported.
    r = WaitForAny(set, 0);
    EXPECT_EQ(r.index, 0u);
    EXPECT_TRUE(a.IsSet());  // manual reset: stays set
}

TEST(WaitForAny, TimesOut) {
    nvtest::TempRoot root;
    // The 119 ms lower bound allows one millisecond of rounding below the 120 ms time-out; the
    // 1500 ms upper bound is slack for scheduling.
    Event a("anyTimeoutA"), b("");
    WaitableObject* set[] = {&a, &b};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForAny(set, 120).result, WaitResult::Timeout);
    EXPECT_GE(MsSince(start), 119.0);
    EXPECT_LT(MsSince(start), 1500.0);
}

TEST(WaitForAny, WakesOnASetFromAnotherProcess) {
    nvtest::TempRoot root;
    Event stop("Global\\anyStop"), refresh("Global\\anyRefresh", false), tray("anyTray");
    WaitableObject* set[] = {&stop, &refresh, &tray};
    pid_t child = Fork([] {
        SleepMs(100);
        Event("Global\\anyRefresh").Set();
        SleepMs(100);
        Event("anyTray").Set();
        return 0;
    });
    auto start = std::chrono::steady_clock::now();
    auto r = WaitForAny(set, 10000);
    EXPECT_EQ(r.result, WaitResult::Signaled);
    // refresh, at index 1, is set first. The 5000 ms bound shows that the wait woke on that set
    // rather than running to its 10000 ms time-out.
    EXPECT_EQ(r.index, 1u);
    EXPECT_LT(MsSince(start), 5000.0);
    r = WaitForAny(set, 10000);  // the session event, through the same doorbell
    EXPECT_EQ(r.result, WaitResult::Signaled);
    EXPECT_EQ(r.index, 2u);
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(WaitForAny, MixesUnnamedAndNamedObjects) {
    nvtest::TempRoot root;
    Event control("", false), named("Global\\anyNamed");
    WaitableObject* set[] = {&control, &named};
    std::thread setter([&] {
        SleepMs(80);
        control.Set();
    });
    auto start = std::chrono::steady_clock::now();
    auto r = WaitForAny(set, 10000);
    EXPECT_EQ(r.result, WaitResult::Signaled);
    EXPECT_EQ(r.index, 0u);
    EXPECT_LT(MsSince(start), 5000.0);
    setter.join();

    Event local1("", false), local2("", false);
    WaitableObject* unnamedOnly[] = {&local1, &local2};
    std::thread setter2([&] {
        SleepMs(50);
        local2.Set();
    });
    r = WaitForAny(unnamedOnly, 10000);
    EXPECT_EQ(r.index, 1u);
    setter2.join();
}

TEST(WaitForAny, TakesMutexesAndReportsAbandonedOnes) {
    nvtest::TempRoot root;
    Event never("anyNever");
    Mutex m("Global\\anyMutex");
    WaitableObject* set[] = {&never, &m};
    Pipe holding;
    // The child takes the named mutex with a zero time-out and then holds it in pause() until it
    // is killed. A return of 1 means it failed to take the mutex.
    pid_t child = Fork([&] {
        Mutex mine("Global\\anyMutex");
        if (mine.Wait(0) != WaitResult::Signaled) return 1;
        holding.Send();
        pause();
        return 0;
    });
    ASSERT_EQ(holding.Receive(), '!');
    EXPECT_EQ(WaitForAny(set, 50).result, WaitResult::Timeout);
    std::thread killer([child] {
        SleepMs(100);
        KillChild(child);
    });
    // The killer thread ends the holder 100 ms into this wait. The wait then reports Abandoned for
    // index 1, yet the caller owns the mutex and must Release it.
    auto r = WaitForAny(set, 10000);
    killer.join();
    EXPECT_EQ(r.result, WaitResult::Abandoned);
    EXPECT_EQ(r.index, 1u);
    EXPECT_TRUE(m.OwnedByCaller());
    EXPECT_TRUE(m.Release());
    r = WaitForAny(set, 0);
    EXPECT_EQ(r.result, WaitResult::Signaled);
    EXPECT_EQ(r.index, 1u);
    EXPECT_TRUE(m.Release());
}

TEST(WaitForAny, AutoResetSetGoesToOneOfManyWaiters) {
    nvtest::TempRoot root;
    Event e("Global\\anyShared", false);
    Pipe ready, released;
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(Fork([&] {
            Event mine("Global\\anyShared");
            Event other("Global\\anyOther");
            WaitableObject* set[] = {&other, &mine};
            ready.Send();
            auto r = WaitForAny(set, 15000);
            if (r.result != WaitResult::Signaled || r.index != 1) return 1;
            released.Send();
            return 0;
        }));
    }
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ready.Receive(), '!');
    SleepMs(50);
    for (int round = 0; round < 3; ++round) {
        e.Set();
        // Each Set must free exactly one child within 5000 ms and no second child in the next 200
        // ms, so each auto-reset set reaches just one of the three waiters.
        EXPECT_EQ(released.Count(5000, 1), 1);
        EXPECT_EQ(released.Count(200, 1), 0);
    }
    for (pid_t c : children) EXPECT_EQ(WaitChild(c), 0);
}

}  // namespace
