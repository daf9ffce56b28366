// Events: manual and automatic reset, time-outs, and sets seen by other processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/test_support.h"
#include "testing/temp_root.h"

namespace {

using kerneltest::Fork;
using kerneltest::MsSince;
using kerneltest::Pipe;
using kerneltest::SleepMs;
using kerneltest::WaitChild;
using win::Event;
using win::WaitResult;

// The constructor's defaults give a manual-reset event that starts cleared. Wait(0) only polls, so
// every check here returns at once. The two Signaled polls in a row show that a manual-reset Wait
// does not consume the set.
TEST(Event, StartsClearedAndManualResetStaysSetUntilReset) {
    nvtest::TempRoot root;
    Event e("evManual");
    EXPECT_FALSE(e.AlreadyExisted());
    EXPECT_TRUE(e.IsManualReset());
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
    e.Set();
    EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(e.IsSet());

    Event second("evManual");  // opened, not created: the state is the shared one
    EXPECT_TRUE(second.AlreadyExisted());
    EXPECT_EQ(second.Wait(0), WaitResult::Signaled);
    // A Reset through the second handle is seen through the first, because both handles reach the
    // one named object.
    second.Reset();
    EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
}

// With manualReset false, the first poll takes the signal and clears it. The state is a flag, not
// a count.
TEST(Event, AutoResetReleasesOneWaitThenClears) {
    nvtest::TempRoot root;
    Event e("evAuto", false);
    EXPECT_FALSE(e.IsManualReset());
    e.Set();
    e.Set();  // setting a set event changes nothing
    EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
    // The two Sets above still give only one Signaled, so this poll times out and IsSet reads
    // cleared.
    EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
    EXPECT_FALSE(e.IsSet());
}

// The creator asks for auto-reset and set. The opener asks for the opposite of both, and every
// check on the opener shows the creator's values.
TEST(Event, OpeningKeepsTheExistingKindAndState) {
    nvtest::TempRoot root;
    Event created("evKind", false, true);
    EXPECT_TRUE(created.IsSet());
    Event opened("evKind", true, false);  // kind and initial state apply only at creation
    EXPECT_TRUE(opened.AlreadyExisted());
    EXPECT_FALSE(opened.IsManualReset());
    EXPECT_TRUE(opened.IsSet());
}

// A 150 ms wait must take at least that long, with 1 ms of slack for the measurement. The 1500 ms
// ceiling only catches a wait that overran its limit.
TEST(Event, WaitTimesOut) {
    nvtest::TempRoot root;
    Event e("Global\\evTimeout");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Wait(150), WaitResult::Timeout);
    double ms = MsSince(start);
    EXPECT_GE(ms, 149.0);
    EXPECT_LT(ms, 1500.0);

    start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
    EXPECT_LT(MsSince(start), 1000.0);  // no waiting at all
}

// The setter thread opens a temporary handle by name, so its Set reaches e through the shared
// object. Its default manual-reset argument is ignored because the event already exists. The
// waiter allows 5000 ms but must return within 2000, so the Set ended the wait, not the time-out.
TEST(Event, WaitEndsWhenAnotherThreadSets) {
    nvtest::TempRoot root;
    Event e("evThread", false);
    std::thread setter([] {
        SleepMs(50);
        Event("evThread").Set();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Wait(5000), WaitResult::Signaled);
    EXPECT_LT(MsSince(start), 2000.0);
    setter.join();
}

TEST(Event, UnnamedEventsAreSeparateObjects) {
    // Two empty names give two objects: setting a leaves b cleared.
    Event a(""), b("");
    a.Set();
    EXPECT_EQ(a.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(b.Wait(0), WaitResult::Timeout);
    Event autoEvent("", false);
    // An unnamed event is reached only through its handle, so the thread captures autoEvent by
    // reference.
    std::thread t([&] {
        SleepMs(30);
        autoEvent.Set();
    });
    EXPECT_EQ(autoEvent.Wait(5000), WaitResult::Signaled);
    t.join();
    // The Wait consumed the auto-reset signal, so the event reads cleared again.
    EXPECT_FALSE(autoEvent.IsSet());
}

// OpenExisting returns nullptr for a name with no object, in either namespace, and does not create
// one. For an existing name it reports AlreadyExisted and sees the state set through e.
TEST(Event, OpenExistingFindsOnlyExistingEvents) {
    nvtest::TempRoot root;
    EXPECT_EQ(Event::OpenExisting("evMissing"), nullptr);
    EXPECT_EQ(Event::OpenExisting("Global\\evMissing"), nullptr);
    Event e("Global\\evThere");
    e.Set();
    auto opened = Event::OpenExisting("Global\\evThere");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->AlreadyExisted());
    EXPECT_EQ(opened->Wait(0), WaitResult::Signaled);
}

TEST(Event, SecondProcessSeesASet) {
    nvtest::TempRoot root;
    Pipe ready;
    // The child creates the event before it sends on ready, so the parent's later open finds it.
    pid_t child = Fork([&] {
        Event e("Global\\evCross");
        ready.Send();
        return e.Wait(10000) == WaitResult::Signaled ? 0 : 1;
    });
    ASSERT_EQ(ready.Receive(), '!');
    // The sleep gives the child time to enter its Wait before the Set. Exit status 0 then shows
    // that a set from another process woke it.
    SleepMs(50);
    Event e("Global\\evCross");
    EXPECT_TRUE(e.AlreadyExisted());
    e.Set();
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(Event, WaiterSeesASetFromAnotherProcess) {
    nvtest::TempRoot root;
    Event e("evFromChild", false);
    // Here the direction is reversed: the parent creates the auto-reset event before forking, and
    // the child opens it and sets it.
    pid_t child = Fork([] {
        SleepMs(50);
        Event e("evFromChild");
        e.Set();
        return 0;
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(e.Wait(10000), WaitResult::Signaled);
    EXPECT_LT(MsSince(start), 5000.0);
    EXPECT_EQ(WaitChild(child), 0);
}

// Each child opens the manual-reset event and reports ready before it waits. No release may be
// counted before the Set, and all three must be counted after it. The event stays set afterwards
// because a manual-reset Wait does not consume it.
TEST(Event, ManualResetReleasesEveryWaitingProcess) {
    nvtest::TempRoot root;
    Event e("Global\\evAll");
    Pipe ready, released;
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(Fork([&] {
            Event mine("Global\\evAll");
            ready.Send();
            if (mine.Wait(10000) != WaitResult::Signaled) return 1;
            released.Send();
            return 0;
        }));
    }
    // A failed ASSERT ends the test at once, without the Set and without waiting for the children.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ready.Receive(), '!');
    SleepMs(50);
    EXPECT_EQ(released.Count(100, 3), 0);
    e.Set();
    EXPECT_EQ(released.Count(5000, 3), 3);
    for (pid_t c : children) EXPECT_EQ(WaitChild(c), 0);
    EXPECT_TRUE(e.IsSet());
}

// Each round's Set must release one child within 5000 ms and no second one within the next 200 ms.
// The event must read cleared after each round. The children's 15000 ms limit covers three rounds
// of up to 5200 ms each.
TEST(Event, AutoResetReleasesExactlyOneProcessPerSet) {
    nvtest::TempRoot root;
    Event e("Global\\evOne", false);
    Pipe ready, released;
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(Fork([&] {
            Event mine("Global\\evOne");
            ready.Send();
            if (mine.Wait(15000) != WaitResult::Signaled) return 1;
            released.Send();
            return 0;
        }));
    }
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ready.Receive(), '!');
    SleepMs(50);
    for (int round = 1; round <= 3; ++round) {
        e.Set();
        EXPECT_EQ(released.Count(5000, 1), 1) << "set " << round;
        EXPECT_EQ(released.Count(200, 1), 0) << "set " << round << " released more than one";
        EXPECT_FALSE(e.IsSet());
    }
    for (pid_t c : children) EXPECT_EQ(WaitChild(c), 0);
}

// After the 100 ms sleep the child is already waiting. The test requires a Set to release it even
// when a Reset follows at once, and the event ends cleared.
TEST(Event, SetAndResetWhileAProcessWaitsStillReleasesIt) {
    nvtest::TempRoot root;
    Event e("evPulse");
    Pipe ready;
    pid_t child = Fork([&] {
        Event mine("evPulse");
        ready.Send();
        return mine.Wait(10000) == WaitResult::Signaled ? 0 : 1;
    });
    ASSERT_EQ(ready.Receive(), '!');
    SleepMs(100);
    e.Set();
    e.Reset();
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_FALSE(e.IsSet());
}

// A name held by a mutex cannot be used as an event. Both the constructor and OpenExisting throw
// instead of returning an object or nullptr.
TEST(Event, AMutexNameIsNotAnEvent) {
    nvtest::TempRoot root;
    win::Mutex m("Global\\kindClash");
    EXPECT_THROW(Event("Global\\kindClash"), std::system_error);
    EXPECT_THROW(Event::OpenExisting("Global\\kindClash"), std::system_error);
}

}  // namespace
