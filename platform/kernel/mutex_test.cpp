// Mutexes: ownership, recursion, time-outs, abandonment by dead threads and processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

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
using win::Mutex;
using win::WaitResult;

// Exit status of a child that tries to take the named mutex within timeoutMs:
// 0 signalled, 1 abandoned, 2 timed out, 3 failed.
int TryInChild(const std::string& name, uint32_t timeoutMs) {
    // The child opens its own handle, so the attempt comes from another process. It releases
    // whatever it took, so a success leaves the mutex as free as before.
    pid_t child = Fork([&] {
        Mutex m(name);
        switch (m.Wait(timeoutMs)) {
            case WaitResult::Signaled:
                m.Release();
                return 0;
            case WaitResult::Abandoned:
                m.Release();
                return 1;
            case WaitResult::Timeout:
                return 2;
            default:
                return 3;
        }
    });
    return WaitChild(child);
}

// While the parent owns the mutex, a child fails both when polling and after waiting 100 ms. After
// the Release a child takes it at once.
TEST(Mutex, OwnerIsExclusiveAcrossProcesses) {
    nvtest::TempRoot root;
    Mutex m("Global\\mxExclusive");
    EXPECT_FALSE(m.AlreadyExisted());
    EXPECT_EQ(m.Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(m.OwnedByCaller());
    EXPECT_EQ(TryInChild("Global\\mxExclusive", 0), 2);
    EXPECT_EQ(TryInChild("Global\\mxExclusive", 100), 2);
    EXPECT_TRUE(m.Release());
    EXPECT_FALSE(m.OwnedByCaller());
    EXPECT_EQ(TryInChild("Global\\mxExclusive", 0), 0);
}

// Each Wait by the owning thread adds a level, also through a second handle, so three takes here
// need three releases.
TEST(Mutex, IsRecursiveForTheOwningThread) {
    nvtest::TempRoot root;
    Mutex m("mxRecursive");
    EXPECT_EQ(m.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(m.Wait(1000), WaitResult::Signaled);
    Mutex other("mxRecursive");  // a second handle of the same thread takes it again too
    EXPECT_EQ(other.Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(other.Release());
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(TryInChild("mxRecursive", 0), 2);  // still held once
    EXPECT_TRUE(m.Release());
    EXPECT_FALSE(m.Release());  // no longer the owner
    EXPECT_EQ(TryInChild("mxRecursive", 0), 0);
}

// Another thread using the same handle neither releases nor owns the mutex. Its Wait(100) times
// out only after the full limit, so ownership belongs to the thread, not to the handle or the
// process.
TEST(Mutex, OnlyTheOwnerReleases) {
    nvtest::TempRoot root;
    Mutex m("mxOwner");
    ASSERT_EQ(m.Wait(0), WaitResult::Signaled);
    std::thread([&] {
        EXPECT_FALSE(m.Release());
        EXPECT_FALSE(m.OwnedByCaller());
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(m.Wait(100), WaitResult::Timeout);
        EXPECT_GE(MsSince(start), 99.0);
    }).join();
    EXPECT_TRUE(m.Release());
}

// The child takes the mutex first and holds it for 100 ms. The parent's Wait blocks until the
// child's Release and returns Signaled, since the owner let it go.
TEST(Mutex, WaiterGetsItWhenTheOwnerReleases) {
    nvtest::TempRoot root;
    Mutex m("mxHandOver");
    Pipe holding;
    pid_t child = Fork([&] {
        Mutex mine("mxHandOver");
        if (mine.Wait(0) != WaitResult::Signaled) return 1;
        holding.Send();
        SleepMs(100);
        return mine.Release() ? 0 : 2;
    });
    ASSERT_EQ(holding.Receive(), '!');
    EXPECT_EQ(m.Wait(10000), WaitResult::Signaled);
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_TRUE(m.Release());
}

// The child holds the mutex two levels deep and is then killed. The parent's Wait returns
// Abandoned and gives it ownership at one level. After one Release it is a plain free mutex again.
TEST(Mutex, OwnerProcessKilledLeavesItAbandonedToTheNextWaiter) {
    nvtest::TempRoot root;
    Mutex m("Global\\mxKilled");
    Pipe holding;
    pid_t child = Fork([&] {
        Mutex mine("Global\\mxKilled");
        if (mine.Wait(0) != WaitResult::Signaled) return 1;
        if (mine.Wait(0) != WaitResult::Signaled) return 1;  // held twice
        holding.Send();
        pause();
        return 0;
    });
    ASSERT_EQ(holding.Receive(), '!');
    EXPECT_EQ(m.Wait(0), WaitResult::Timeout);
    KillChild(child);
    EXPECT_EQ(m.Wait(2000), WaitResult::Abandoned);
    EXPECT_TRUE(m.OwnedByCaller());
    EXPECT_TRUE(m.Release());  // one level: the dead owner's levels died with it
    EXPECT_FALSE(m.OwnedByCaller());
    EXPECT_EQ(m.Wait(0), WaitResult::Signaled);  // usable again, no longer abandoned
    EXPECT_TRUE(m.Release());
}

// The parent is already blocked in Wait when the owner is killed 100 ms later. The wait must end
// Abandoned well within its 10000 ms limit, so a dead owner is noticed while a wait is under way,
// not only when it starts.
TEST(Mutex, WaitingWaiterIsWokenAbandonedWhenTheOwnerIsKilled) {
    nvtest::TempRoot root;
    Mutex m("mxKilledWhileWaiting");
    Pipe holding;
    pid_t child = Fork([&] {
        Mutex mine("mxKilledWhileWaiting");
        if (mine.Wait(0) != WaitResult::Signaled) return 1;
        holding.Send();
        pause();
        return 0;
    });
    ASSERT_EQ(holding.Receive(), '!');
    std::thread killer([child] {
        SleepMs(100);
        KillChild(child);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m.Wait(10000), WaitResult::Abandoned);
    EXPECT_LT(MsSince(start), 5000.0);
    killer.join();
    EXPECT_TRUE(m.Release());
}

// A thread that ends while owning the mutex leaves it abandoned even though its process lives on.
// The object survives the thread's handle because m stays open in the main thread.
TEST(Mutex, OwnerThreadEndingLeavesItAbandoned) {
    nvtest::TempRoot root;
    Mutex m("mxThreadDied");
    std::thread([] {
        Mutex mine("mxThreadDied");
        EXPECT_EQ(mine.Wait(0), WaitResult::Signaled);
        // The object stays open (m in the main thread) while the thread ends owning it.
    }).join();
    EXPECT_EQ(m.Wait(1000), WaitResult::Abandoned);
    EXPECT_TRUE(m.Release());
}

TEST(Mutex, UnnamedMutexesAreSeparateObjects) {
    // Unnamed mutexes are independent: a, held by the main thread, times out for the other thread
    // while b is free.
    Mutex a, b;
    EXPECT_TRUE(a.Name().empty());
    ASSERT_EQ(a.Wait(0), WaitResult::Signaled);
    std::thread([&] {
        EXPECT_EQ(a.Wait(0), WaitResult::Timeout);
        EXPECT_EQ(b.Wait(0), WaitResult::Signaled);
        EXPECT_TRUE(b.Release());
    }).join();
    EXPECT_TRUE(a.Release());
}

// initialOwner gives ownership only when the constructor creates the mutex. An opener passing true
// gets no ownership and times out on a poll.
TEST(Mutex, InitialOwnerOnlyForTheCreator) {
    nvtest::TempRoot root;
    Mutex created("mxInitial", true);
    EXPECT_TRUE(created.OwnedByCaller());
    std::thread([] {
        Mutex opened("mxInitial", true);
        EXPECT_TRUE(opened.AlreadyExisted());
        EXPECT_FALSE(opened.OwnedByCaller());
        EXPECT_EQ(opened.Wait(0), WaitResult::Timeout);
    }).join();
    EXPECT_TRUE(created.Release());
}

// The mutex is owned twice when the process's only handle closes while the child waits. The close
// releases every level, so the child gets it as Signaled (exit 0), not Abandoned (1).
TEST(Mutex, ClosingTheLastHandleWhileOwningReleasesIt) {
    nvtest::TempRoot root;
    auto m = std::make_unique<Mutex>("mxClosed");
    ASSERT_EQ(m->Wait(0), WaitResult::Signaled);
    ASSERT_EQ(m->Wait(0), WaitResult::Signaled);
    pid_t child = Fork([] {
        Mutex mine("mxClosed");
        switch (mine.Wait(10000)) {
            case WaitResult::Signaled:
                return 0;
            case WaitResult::Abandoned:
                return 1;
            default:
                return 2;
        }
    });
    // The sleep gives the child time to open the mutex and start waiting before the close.
    SleepMs(100);
    m.reset();  // closed owned twice: the waiting child gets it, not abandoned
    EXPECT_EQ(WaitChild(child), 0);
}

// The reverse kind clash: the name of an existing event cannot be opened as a mutex.
TEST(Mutex, AnEventNameIsNotAMutex) {
    nvtest::TempRoot root;
    win::Event e("kindClash2");
    EXPECT_THROW(Mutex("kindClash2"), std::system_error);
}

}  // namespace
