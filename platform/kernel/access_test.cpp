// Everyone access: another local user opens, sets, resets and waits on objects that root
// made, and root uses objects a user made. These tests need root to switch users.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/test_support.h"
#include "platform/root/machine_root.h"
#include "testing/temp_root.h"

namespace {

using kerneltest::BecomeNobody;
using kerneltest::Fork;
using kerneltest::Pipe;
using kerneltest::SleepMs;
using kerneltest::WaitChild;
using win::Event;
using win::Mutex;
using win::WaitResult;

TEST(Access, AnotherUserOpensAndSetsAGlobalEventOfRoot) {
    NV_REQUIRE_ROOT();
    nvtest::TempRoot root;
    Event e("Global\\hcSrvReadyTest");
    pid_t child = Fork([] {
        if (!BecomeNobody()) return 10;
        Event mine("Global\\hcSrvReadyTest");
        if (!mine.AlreadyExisted()) return 11;
        mine.Set();
        return 0;
    });
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(e.Wait(0), WaitResult::Signaled);

    // ... resets it and waits on it.
    child = Fork([] {
        if (!BecomeNobody()) return 10;
        Event mine("Global\\hcSrvReadyTest");
        mine.Reset();
        return mine.Wait(10000) == WaitResult::Signaled ? 0 : 1;
    });
    SleepMs(100);
    EXPECT_FALSE(e.IsSet());
    e.Set();
    EXPECT_EQ(WaitChild(child), 0);
}

TEST(Access, RootUsesTheObjectsOfAUser) {
    NV_REQUIRE_ROOT();
    nvtest::TempRoot root;
    Event first("Global\\accFirst");  // root lays out the folders, as the service does
    Pipe made, done;
    pid_t child = Fork([&] {
        if (!BecomeNobody()) return 10;
        Event session("accUserSession", false);
        Event global("Global\\accUserGlobal");
        Mutex mutex("Global\\accUserMutex");
        if (mutex.Wait(0) != WaitResult::Signaled) return 12;
        made.Send();
        if (session.Wait(10000) != WaitResult::Signaled) return 13;
        if (done.Receive() != '!') return 14;
        _exit(0);  // ends owning the mutex, without closing anything: abandoned
    });
    ASSERT_EQ(made.Receive(), '!');
    Event session("accUserSession");
    EXPECT_TRUE(session.AlreadyExisted());
    Event global("Global\\accUserGlobal");
    EXPECT_TRUE(global.AlreadyExisted());
    session.Set();
    Mutex mutex("Global\\accUserMutex");
    EXPECT_TRUE(mutex.AlreadyExisted());
    done.Send();
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_EQ(mutex.Wait(5000), WaitResult::Abandoned);
    EXPECT_TRUE(mutex.Release());

    struct stat st {};
    ASSERT_EQ(stat(win::ObjectPath("Global\\accUserGlobal").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(Access, AUserMayCreateItsSessionFolder) {
    NV_REQUIRE_ROOT();
    nvtest::TempRoot root;
    Event first("Global\\accLayout");
    setenv("NORVANE_SESSION", "42", 1);
    pid_t child = Fork([] {
        if (!BecomeNobody()) return 10;
        Event e("evNorvaneStopTray");
        e.Set();
        Event g("Global\\accLayout");
        g.Set();
        return 0;
    });
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_TRUE(first.IsSet());
    struct stat st {};
    ASSERT_EQ(stat(win::SessionObjectsDir(42).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    unsetenv("NORVANE_SESSION");
}

// A user in a root whose global folder is not made yet still gets working session objects
// (they ring their own folder's doorbell), and root, joining later, rings the same one.
TEST(Access, SessionObjectsWorkBeforeTheGlobalFolderExists) {
    NV_REQUIRE_ROOT();
    nvtest::TempRoot root;
    ASSERT_TRUE(win::MakeDirs(win::RunDir(), 0755));
    ASSERT_TRUE(win::MakeDirs(win::RunDir() / "session", 01777));
    Pipe ready;
    pid_t child = Fork([&] {
        if (!BecomeNobody()) return 10;
        Event e("accEarly", false);
        if (std::filesystem::exists(win::GlobalObjectsDir())) return 11;
        win::WaitableObject* set[] = {&e};
        ready.Send();
        auto r = win::WaitForAny(set, 5000);
        return r.result == WaitResult::Signaled ? 0 : 12;
    });
    ASSERT_EQ(ready.Receive(), '!');
    SleepMs(100);
    Event e("accEarly");
    EXPECT_TRUE(e.AlreadyExisted());
    auto start = std::chrono::steady_clock::now();
    e.Set();
    EXPECT_EQ(WaitChild(child), 0);
    EXPECT_LT(kerneltest::MsSince(start), 4000.0);
}

}  // namespace
