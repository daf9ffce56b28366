// The database lock: held by one holder at a time, released by unlocking or by the holder's
// death, and it holds off StartService.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/scm/scm.h"
#include "platform/scm/test/scm_test_support.h"

namespace {
using scmtest::ScmTest;

TEST_F(ScmTest, LockIsExclusiveAndReported) {
    win::ServiceLockStatus status;
    ASSERT_EQ(win::QueryServiceLockStatus(manager_, status), 0u);
    EXPECT_FALSE(status.isLocked);

    win::ScLock lock;
    ASSERT_EQ(win::LockServiceDatabase(manager_, lock), 0u);
    ASSERT_EQ(win::QueryServiceLockStatus(manager_, status), 0u);
    EXPECT_TRUE(status.isLocked);
    // Root's lock is reported under the owner name NT AUTHORITY\SYSTEM.
    EXPECT_EQ(status.lockOwner, "NT AUTHORITY\\SYSTEM");
    // Only an upper bound is checked, since the duration grows while the lock is held.
    EXPECT_LT(status.lockDuration, 3600u);

    win::ScLock second;
    EXPECT_EQ(win::LockServiceDatabase(manager_, second), win::kScErrorServiceDatabaseLocked);
    // A refused lock leaves the output handle invalid.
    EXPECT_FALSE(second.valid());

    ASSERT_EQ(win::UnlockServiceDatabase(lock), 0u);
    // A lock releases only once; the second unlock is rejected.
    EXPECT_EQ(win::UnlockServiceDatabase(lock), win::kScErrorInvalidServiceLock);
    ASSERT_EQ(win::QueryServiceLockStatus(manager_, status), 0u);
    EXPECT_FALSE(status.isLocked);
    EXPECT_EQ(win::LockServiceDatabase(manager_, second), 0u);
}

TEST_F(ScmTest, LockHoldsOffStartUntilUnlocked) {
    ASSERT_EQ(Create("Waiter", TestImage("Waiter")), 0u);
    win::ScLock lock;
    ASSERT_EQ(win::LockServiceDatabase(manager_, lock), 0u);
    // While the lock is held, StartService is refused and the service stays stopped.
    EXPECT_EQ(Start("Waiter"), win::kScErrorServiceDatabaseLocked);
    EXPECT_EQ(Query("Waiter").currentState, win::kServiceStopped);
    ASSERT_EQ(win::UnlockServiceDatabase(lock), 0u);
    EXPECT_EQ(Start("Waiter"), 0u);
}

TEST_F(ScmTest, LockDiesWithItsHolder) {
    // The pipe tells the parent that the child holds the lock before the parent checks, so the
    // check cannot run too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        win::ScManagerHandle manager;
        win::ScLock lock;
        char ok = win::OpenSCManager({}, {}, win::kScManagerLock, manager) == 0 &&
                          win::LockServiceDatabase(manager, lock) == 0
                      ? 1
                      : 0;
        ssize_t w = write(ready[1], &ok, 1);
        (void)w;
        // The child keeps the lock until SIGKILL, so it never unlocks itself; the release must
        // come from the holder's death.
        pause();  // killed by the test while holding the lock
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 1);
    win::ServiceLockStatus status;
    ASSERT_EQ(win::QueryServiceLockStatus(manager_, status), 0u);
    EXPECT_TRUE(status.isLocked);
    kill(holder, SIGKILL);
    // Reaped before querying, so the holder is surely gone when the lock is checked.
    waitpid(holder, nullptr, 0);
    ASSERT_EQ(win::QueryServiceLockStatus(manager_, status), 0u);
    EXPECT_FALSE(status.isLocked);
    win::ScLock lock;
    EXPECT_EQ(win::LockServiceDatabase(manager_, lock), 0u);
}

}  // namespace
