// The status record's text form, runtime folder names and state names.
#include <gtest/gtest.h>

#include "platform/scm/scm.h"
#include "platform/scm/scm_internal.h"

namespace {

// The all-ones 32-bit exit code and the largest 64-bit start time check that the text form neither
// truncates nor changes sign.
TEST(ScmRecord, RoundTrip) {
    win::scm::StatusRecord r;
    r.status.serviceType = 0x10;
    r.status.currentState = win::kServicePaused;
    r.status.controlsAccepted = 7;
    r.status.win32ExitCode = 1066;
    r.status.serviceSpecificExitCode = 0xFFFFFFFF;
    r.status.checkPoint = 3;
    r.status.waitHint = 1000;
    r.status.processId = 4242;
    r.startTime = 18446744073709551615ull;
    r.connected = true;
    auto back = win::scm::ParseStatusRecord(win::scm::FormatStatusRecord(r));
    ASSERT_TRUE(back);
    // Comparing the reformatted text checks every field at once.
    EXPECT_EQ(win::scm::FormatStatusRecord(*back), win::scm::FormatStatusRecord(r));
    EXPECT_EQ(back->status.serviceSpecificExitCode, 0xFFFFFFFFu);
    EXPECT_EQ(back->startTime, r.startTime);
    EXPECT_TRUE(back->connected);
}

TEST(ScmRecord, DamagedRecordsAreRejected) {
    win::scm::StatusRecord r;
    r.status.currentState = win::kServiceRunning;
    const std::string good = win::scm::FormatStatusRecord(r);
    ASSERT_TRUE(win::scm::ParseStatusRecord(good));
    // Each replacement assumes its text appears in the good record, such as "state=4" for
    // kServiceRunning.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Refused: a different format tag, a state outside 1..7, a pid that is negative or beyond 32
    // bits, connected other than 0 or 1, an exit code that is hex or empty, a repeated field and a
    // line without "=".
    const std::string bad[] = {
        "",
        good.substr(0, good.size() - 1),       // cut inside the last line
        good.substr(0, good.size() / 2),       // fields missing
        replaced("NVSCM 1", "NVSCM 2"),        // another format
        replaced("state=4", "state=0"),        // no such state
        replaced("state=4", "state=8"),
        replaced("pid=0", "pid=-1"),
        replaced("pid=0", "pid=4294967296"),   // beyond 32 bits
        replaced("connected=0", "connected=2"),
        replaced("exit=0", "exit=0x1"),
        replaced("exit=0", "exit="),
        good + "state=4\n",                    // a field twice
        replaced("type=0\n", "type0\n"),
    };
    for (const auto& text : bad) EXPECT_FALSE(win::scm::ParseStatusRecord(text)) << text;
    // Unknown fields are skipped rather than refused.
    EXPECT_TRUE(win::scm::ParseStatusRecord(good + "future=1\n"));  // unknown fields are skipped
}

// Folder keys fold letter case and write a leading dot, a space and a percent sign as %hh. Long
// names are cut to at most 200 characters, yet two names that differ only in their last character
// still get different keys.
TEST(ScmRecord, FolderKeysIgnoreCaseAndStayOneName) {
    EXPECT_EQ(win::scm::ServiceDirKey("NV_Service"), win::scm::ServiceDirKey("nv_service"));
    EXPECT_EQ(win::scm::ServiceDirKey(".hidden"), "%2ehidden");
    EXPECT_EQ(win::scm::ServiceDirKey("a b%"), "a%20b%25");
    const std::string longA(256, 'a'), longB = std::string(255, 'a') + "b";
    EXPECT_LE(win::scm::ServiceDirKey(longA).size(), 200u);
    EXPECT_NE(win::scm::ServiceDirKey(longA), win::scm::ServiceDirKey(longB));
}

TEST(ScmRecord, StateNames) {
    EXPECT_STREQ(win::ServiceStateName(win::kServiceRunning), "RUNNING");
    EXPECT_STREQ(win::ServiceStateName(win::kServiceStopped), "STOPPED");
    EXPECT_STREQ(win::ServiceStateName(win::kServiceStartPending), "START_PENDING");
    EXPECT_STREQ(win::ServiceStateName(win::kServiceStopPending), "STOP_PENDING");
    EXPECT_STREQ(win::ServiceStateName(win::kServicePaused), "PAUSED");
    EXPECT_STREQ(win::ServiceStateName(win::kServicePausePending), "PAUSE_PENDING");
    EXPECT_STREQ(win::ServiceStateName(win::kServiceContinuePending), "CONTINUE_PENDING");
    EXPECT_STREQ(win::ServiceStateName(99), "UNKNOWN");
}

// Pid 0 and negative pids give no start time.
TEST(ScmRecord, LiveStartTimeOfThisProcessAndOfNoProcess) {
    EXPECT_TRUE(win::scm::LiveStartTime(getpid()));
    EXPECT_FALSE(win::scm::LiveStartTime(0));
    EXPECT_FALSE(win::scm::LiveStartTime(-5));
}

}  // namespace
