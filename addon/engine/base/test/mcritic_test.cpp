/*
 * Checks TMCritic's sharing, exclusion, re-entry, failed-claim and shutdown rules using a main
 * thread and helper threads. OnOtherThread blocks until its helper returns, so each helper's Begin
 * and End run while the main thread's claims stay unchanged. Waits of 0 steps make a blocked Begin
 * fail at once. Short waits such as 20 steps bound how long a failing case takes.
 */
#include "addon/engine/base/mcritic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using mrg::TMCritic;

// Runs f on another thread and returns its result.
template <typename F>
auto OnOtherThread(F f) {
    return std::async(std::launch::async, f).get();
}

TEST(TMCritic, ReadersShareAndExcludeOtherWriters) {
    TMCritic lock("test");
    ASSERT_TRUE(lock.BeginRead(0));
    EXPECT_TRUE(OnOtherThread([&] {
        bool ok = lock.BeginRead(0);
        if (ok) lock.EndRead();
        return ok;
    }));
    // This thread still holds its read, so the other thread's writer times out after 20 steps and
    // must drop its claim.
    EXPECT_FALSE(OnOtherThread([&] { return lock.BeginWrite(20); }));
    lock.EndRead();
    EXPECT_TRUE(OnOtherThread([&] {
        bool ok = lock.BeginWrite(0);
        if (ok) lock.EndWrite();
        return ok;
    }));
}

TEST(TMCritic, AWriterThatGivesUpLeavesNoClaim) {
    TMCritic lock("test");
    ASSERT_TRUE(lock.BeginRead(0));
    EXPECT_FALSE(OnOtherThread([&] { return lock.BeginWrite(20); }));
    lock.EndRead();
    // Had the claim stayed, neither a reader nor a writer of a third thread could enter.
    EXPECT_TRUE(OnOtherThread([&] {
        bool r = lock.BeginRead(0);
        if (r) lock.EndRead();
        bool w = lock.BeginWrite(0);
        if (w) lock.EndWrite();
        return r && w;
    }));
}

TEST(TMCritic, WriterExcludesReadersUntilDone) {
    TMCritic lock("test");
    ASSERT_TRUE(lock.BeginWrite(0));
    EXPECT_FALSE(OnOtherThread([&] { return lock.BeginRead(30); }));
    EXPECT_FALSE(OnOtherThread([&] { return lock.BeginWrite(30); }));
    // The writer nests and reads itself.
    ASSERT_TRUE(lock.BeginWrite(0));
    ASSERT_TRUE(lock.BeginRead(0));
    lock.EndRead();
    lock.EndWrite();
    // writeNesting_ went from 2 to 1, so writer_ still belongs to this thread.
    EXPECT_FALSE(OnOtherThread([&] { return lock.BeginRead(0); }));  // still one nesting
    lock.EndWrite();
    EXPECT_TRUE(OnOtherThread([&] {
        bool ok = lock.BeginRead(0);
        if (ok) lock.EndRead();
        return ok;
    }));
}

TEST(TMCritic, AReaderReentersWhileAnotherThreadWaitsToWrite) {
    TMCritic lock("test");
    ASSERT_TRUE(lock.BeginRead(0));
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        if (lock.BeginWrite(10000)) {
            wrote = true;
            lock.EndWrite();
        }
    });
    // Wait until the writer has claimed: a new thread's read then fails.
    while (OnOtherThread([&] {
        bool ok = lock.BeginRead(0);
        if (ok) lock.EndRead();
        return ok;
    })) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(lock.BeginRead(0));  // this thread already reads: no deadlock
    lock.EndRead();
    // The writer is still waiting for this thread's first read, which is released next.
    EXPECT_FALSE(wrote.load());
    lock.EndRead();
    writer.join();
    EXPECT_TRUE(wrote.load());
}

TEST(TMCritic, AThreadThatReadsMayWrite) {
    TMCritic lock("test");
    ASSERT_TRUE(lock.BeginRead(0));
    EXPECT_TRUE(lock.BeginWrite(0));
    lock.EndWrite();
    lock.EndRead();
}

TEST(TMCritic, UnbalancedEndsDoNotCountBelowZero) {
    TMCritic lock("test");
    // Ends without a claim only log a warning; afterwards the lock must still grant both kinds of
    // claim normally.
    lock.EndRead();
    lock.EndWrite();
    ASSERT_TRUE(lock.BeginRead(0));
    lock.EndRead();
    EXPECT_TRUE(OnOtherThread([&] {
        bool ok = lock.BeginWrite(0);
        if (ok) lock.EndWrite();
        return ok;
    }));
}

TEST(TMCritic, ShutdownFailsEveryBegin) {
    TMCritic lock("test");
    ASSERT_TRUE(lock.BeginWrite(0));
    // The read waits behind this thread's write with a long deadline, so a prompt false shows that
    // Shutdown woke it.
    std::future<bool> waiting = std::async(std::launch::async, [&] { return lock.BeginRead(60000); });
    lock.Shutdown();
    EXPECT_FALSE(waiting.get());  // a waiting thread fails at once
    EXPECT_FALSE(lock.BeginRead(0));
    EXPECT_FALSE(lock.BeginWrite(0));
}

}  // namespace
