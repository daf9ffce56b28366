/*
 * Checks that CenterCommand adds the pkexec prefix only when elevation is asked for, and that an
 * empty argument adds no word. Also checks that NeedsElevation follows the effective user. The
 * second test must run as root. It gives up root only in a forked child, so the test process
 * itself stays root.
 */
#include "common/launch/program_launch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/process_runner.h"

namespace {

TEST(ProgramLaunch, TheCenterIsElevatedThroughPkexecOnlyWhenAsked) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(nv::CenterCommand("/opt/nv/Norvane.exe", "/startsrv", true),
              (Words{"/usr/bin/pkexec", "/opt/nv/Norvane.exe", "/startsrv"}));
    EXPECT_EQ(nv::CenterCommand("/opt/nv/Norvane.exe", "/service", false), (Words{"/opt/nv/Norvane.exe", "/service"}));
    EXPECT_EQ(nv::CenterCommand("/opt/nv/Norvane.exe", "", false), Words{"/opt/nv/Norvane.exe"});
}

TEST(ProgramLaunch, RootRunsDirectlyAnotherUserNeedsElevation) {
    ASSERT_TRUE(nvtest::IsRoot()) << nvtest::kNeedsRoot;
    EXPECT_FALSE(nv::NeedsElevation());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status: 0 only when dropping to nobody worked and
    // elevation is then needed. _exit skips the exit handlers and stream flushing inherited from
    // the parent.
    if (child == 0) _exit(nvtest::BecomeNobody() && nv::NeedsElevation() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
