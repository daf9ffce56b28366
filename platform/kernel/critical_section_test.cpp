// The critical section: recursion, try and timed enter.
#include "platform/kernel/critical_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/kernel/test_support.h"

namespace {

using kerneltest::MsSince;
using kerneltest::SleepMs;

// The owner enters twice, so after one Leave the lock is still held and another thread's try still
// fails; only the second Leave frees it.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    win::CriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    std::thread([&] { EXPECT_FALSE(cs.TryEnter()); }).join();
    cs.Leave();
    std::thread([&] { EXPECT_FALSE(cs.TryEnter()); }).join();
    cs.Leave();
    std::thread([&] {
        EXPECT_TRUE(cs.TryEnter());
        cs.Leave();
    }).join();
}

// First an 80 ms enter from another thread must fail after roughly its own time, then a 5000 ms
// enter must succeed soon after the owner leaves.
TEST(CriticalSection, TimedEnterWaitsAtMostItsTime) {
    win::CriticalSection cs;
    cs.Enter();
    std::thread([&] {
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(cs.Enter(80));
        // 79 rather than 80 leaves a millisecond of slack for clock rounding.
        EXPECT_GE(MsSince(start), 79.0);
        EXPECT_LT(MsSince(start), 1500.0);
    }).join();
    std::thread waiter([&] {
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(cs.Enter(5000));
        EXPECT_LT(MsSince(start), 4000.0);
        cs.Leave();
    });
    // Gives the waiter time to block first, so its success comes from being woken by Leave.
    SleepMs(50);
    cs.Leave();
    waiter.join();
}
}  // namespace
