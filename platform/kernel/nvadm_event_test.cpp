// "nvadm event": the command-line contract, run as the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/test_support.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;
using kerneltest::MsSince;
using kerneltest::RunProgram;
using kerneltest::Spawn;
using kerneltest::WaitChild;
using kerneltest::WaitForFile;
using win::Event;
using win::WaitResult;

// Uses EXPECT rather than ASSERT, so a missing binary still lets the test go on and fail when run.
std::string Nvadm() {
    fs::path p = nvtest::BuildBinDir() / "nvadm";
    EXPECT_TRUE(fs::exists(p)) << "build nvadm first: " << p;
    return p.string();
}

TEST(NvadmEvent, WaitAndSetInTwoProcessesMeet) {
    nvtest::TempRoot root;
    const std::string nvadm = Nvadm();
    // Covers the global folder and the caller's session folder.
    for (const std::string name : {"Global\\evNvadmMeet", "evNvadmMeetSession"}) {
        pid_t waiter = Spawn({nvadm, "event", "wait", name, "10000"});
        // Once the object file exists, the waiter has made the event, so the set below cannot come
        // before it.
        ASSERT_TRUE(WaitForFile(win::ObjectPath(name))) << name;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunProgram({nvadm, "event", "set", name}), 0) << name;
        EXPECT_EQ(WaitChild(waiter), 0) << name;
        // Well under the waiter's 10000 ms, so the set woke it and no time-out did.
        EXPECT_LT(MsSince(start), 5000.0);
        // With both processes gone, the last closer has unlinked the file.
        EXPECT_FALSE(fs::exists(win::ObjectPath(name))) << "nobody holds it any more";
    }
}

TEST(NvadmEvent, SetResetAndWaitOnAnEventWeHold) {
    nvtest::TempRoot root;
    const std::string nvadm = Nvadm();
    Event e("Global\\evNorvaneStopService");
    // The event starts unset, and exit code 1 means a time-out.
    EXPECT_EQ(RunProgram({nvadm, "event", "wait", "Global\\evNorvaneStopService", "50"}), 1);
    EXPECT_EQ(RunProgram({nvadm, "event", "set", "Global\\evNorvaneStopService"}), 0);
    // Another process's set is seen through this handle, and the zero wait at 175 still succeeding
    // shows this wait left the signal in place.
    EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(RunProgram({nvadm, "event", "wait", "Global\\evNorvaneStopService", "0"}), 0);
    EXPECT_EQ(RunProgram({nvadm, "event", "reset", "Global\\evNorvaneStopService"}), 0);
    EXPECT_FALSE(e.IsSet());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgram({nvadm, "event", "wait", "Global\\evNorvaneStopService", "200"}), 1);
    // 199 rather than 200 leaves room for rounding in MsSince.
    EXPECT_GE(MsSince(start), 199.0);
}

TEST(NvadmEvent, BadUsageExitsWithTwo) {
    nvtest::TempRoot root;
    const std::string nvadm = Nvadm();
    // Exit code 2 covers a missing verb or name, an unknown verb, a missing or non-numeric
    // time-out, an extra argument and an empty name.
    EXPECT_EQ(RunProgram({nvadm, "event"}), 2);
    EXPECT_EQ(RunProgram({nvadm, "event", "set"}), 2);
    EXPECT_EQ(RunProgram({nvadm, "event", "pulse", "x"}), 2);
    EXPECT_EQ(RunProgram({nvadm, "event", "wait", "x"}), 2);
    EXPECT_EQ(RunProgram({nvadm, "event", "wait", "x", "soon"}), 2);
    EXPECT_EQ(RunProgram({nvadm, "event", "set", "x", "y"}), 2);
    EXPECT_EQ(RunProgram({nvadm, "event", "set", ""}), 2);
    // Names that cannot be objects, or that a mutex holds: failures, not time-outs.
    EXPECT_EQ(RunProgram({nvadm, "event", "set", "Global\\"}), 3);
    // The name already belongs to a mutex, so opening it as an event fails instead of timing out.
    win::Mutex m("Global\\nvadmMutex");
    EXPECT_EQ(RunProgram({nvadm, "event", "wait", "Global\\nvadmMutex", "10"}), 3);
}

}  // namespace
