/*
 * Exercises TDomainsAnswers with a manual clock: lookups ignore key case, a read within ten
 * minutes extends an entry's life, only answer value 1 is stored, Delete and Purge remove entries,
 * references count down to zero, and after Shutdown every call reports absence or failure.
 */
#include "addon/engine/cache/domains_answers.h"

#include <gtest/gtest.h>

#include "addon/engine/base/engine_log_capture.h"

namespace {

using namespace mrg;

TEST(TDomainsAnswers, AnAnswerReadWithinTenMinutesLivesTenMinutesMore) {
    TManualClock clock;
    TDomainsAnswers answers(clock);
    ASSERT_TRUE(answers.UpdateDomainAnswer("EXAMPLE.COM", 1));
    clock.AdvanceMinutes(9);
    mrgtest::LogCapture log;
    EXPECT_EQ(answers.DomainAnswer("example.com"), 1);
    EXPECT_TRUE(log.Has("TDomainsAnswers.DomainAnswer answer of :example.com")) << log.All();
    // Worked times: updated at 0 and read at 9, the entry lives to 19; this read at 18 moves it to
    // 28.
    clock.AdvanceMinutes(9);  // 18 minutes after the update, 9 after the read
    EXPECT_EQ(answers.DomainAnswer("EXAMPLE.COM"), 1);
    // At 29 the last read was 11 minutes ago, past the ten-minute life, so the lookup gives -1.
    clock.AdvanceMinutes(11);  // idle for eleven minutes
    EXPECT_EQ(answers.DomainAnswer("EXAMPLE.COM"), -1);
    EXPECT_TRUE(log.Has("TDomainsAnswers.DomainAnswer index timeouted of :EXAMPLE.COM")) << log.All();
    EXPECT_EQ(answers.Count(), 0);  // the expired entry was purged
}

TEST(TDomainsAnswers, OnlyTheAnswerOneIsKept) {
    TManualClock clock;
    TDomainsAnswers answers(clock);
    mrgtest::LogCapture log;
    EXPECT_FALSE(answers.UpdateDomainAnswer("a.example", 2));
    EXPECT_FALSE(answers.UpdateDomainAnswer("a.example", 0));
    EXPECT_TRUE(log.Has("TDomainsAnswers.UpdateDomainAnswer answer not valid :a.example")) << log.All();
    EXPECT_EQ(answers.DomainAnswer("a.example"), -1);
    EXPECT_TRUE(answers.UpdateDomainAnswer("a.example", 1));
    EXPECT_TRUE(log.Has("TDomainsAnswers.UpdateDomainAnswer answer updated :a.example")) << log.All();
    EXPECT_EQ(answers.DomainAnswer("a.example"), 1);
}

TEST(TDomainsAnswers, DeleteAndPurge) {
    TManualClock clock;
    TDomainsAnswers answers(clock);
    answers.UpdateDomainAnswer("a.example", 1);
    clock.AdvanceMinutes(6);
    answers.UpdateDomainAnswer("b.example", 1);
    answers.UpdateDomainAnswer("c.example", 1);
    EXPECT_TRUE(answers.Delete("C.EXAMPLE"));
    // Delete ignores case, and a second delete of the same key finds nothing.
    EXPECT_FALSE(answers.Delete("c.example"));
    clock.AdvanceMinutes(5);  // a is 11 minutes old, b 5
    // At minute 11 Purge removes a, older than ten minutes, and keeps b; c was already deleted.
    answers.Purge();
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_EQ(answers.DomainAnswer("b.example"), 1);
}

TEST(TDomainsAnswers, ReferencesCountDown) {
    TDomainsAnswers answers;
    answers.AddRef();
    mrgtest::LogCapture log;
    EXPECT_EQ(answers.Release(), 1);
    EXPECT_EQ(answers.Release(), 0);
    EXPECT_TRUE(log.Has("AnswersCache release 0")) << log.All();
}

TEST(TDomainsAnswers, AFailedLockCountsAsAbsent) {
    TManualClock clock;
    TDomainsAnswers answers(clock);
    answers.UpdateDomainAnswer("a.example", 1);
    // After this, reads, updates and deletes all fail as if the lock could not be taken.
    answers.Shutdown();
    EXPECT_EQ(answers.DomainAnswer("a.example"), -1);
    EXPECT_FALSE(answers.UpdateDomainAnswer("b.example", 1));
    EXPECT_FALSE(answers.Delete("a.example"));
}

}  // namespace
