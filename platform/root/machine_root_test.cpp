#include "platform/root/machine_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/temp_root.h"

namespace {

TEST(MachineRoot, FollowsEnvironmentAndDefaults) {
    {
        nvtest::TempRoot root;
        EXPECT_EQ(win::MachineRoot(), root.path());
        EXPECT_EQ(win::RegistryDir(), root.path() / "registry");
        EXPECT_EQ(win::SessionObjectsDir(3), root.path() / "run" / "session" / "3");
    }
    unsetenv("NORVANE_ROOT");
    EXPECT_EQ(win::MachineRoot(), "/var/lib/norvane");
}

TEST(MachineRoot, SessionComesFromEnvironment) {
    setenv("NORVANE_SESSION", "7", 1);
    EXPECT_EQ(win::CurrentSessionId(), 7u);
    EXPECT_EQ(win::SessionIdOfProcess(getpid()), 7u);
    setenv("NORVANE_SESSION", "junk", 1);
    EXPECT_NE(win::CurrentSessionId(), 0u);  // falls back to logind or 1
    unsetenv("NORVANE_SESSION");
}

TEST(MachineRoot, ConsoleSessionIsRecordedInTheRoot) {
    nvtest::TempRoot root;
    EXPECT_EQ(win::ConsoleSessionId(), 1u);
    win::SetConsoleSessionId(4);
    EXPECT_EQ(win::ConsoleSessionId(), 4u);
}

}  // namespace
