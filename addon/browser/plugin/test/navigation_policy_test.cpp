// The rules between a navigation's rating and what the user sees.
#include <gtest/gtest.h>

#include "addon/browser/plugin/navigation_policy.h"

namespace {

using namespace std::chrono_literals;
using mrg::Tick;

// Times are offsets from a zero steady_clock point, so each step's gap to the last stored time
// decides whether it counts as a redirect.
TEST(UrlHistory, AQuickRedirectKeepsOnlyItsFinalAddress) {
    mrg::UrlHistory history;
    const Tick t0{};
    history.Add("http://a.example/", t0);
    history.Add("http://b.example/", t0 + 1s);
    history.Add("http://b.example/", t0 + 2s);      // the same address is kept once
    // c is compared with b's stored time of 1 s, not with the repeat at 2 s, because the repeat
    // returned early; the gap is 100 ms.
    history.Add("http://c.example/", t0 + 1s + 100ms);  // within 200 ms of b: a redirect
    // What remains is a, then c in b's place.
    ASSERT_EQ(history.Size(), 2u);
    EXPECT_EQ(history.Entries().back().first, "http://c.example/");
    // The back address of a warning about c is the page before the redirect.
    EXPECT_EQ(history.TakeBackAddress("about:blank"), "http://a.example/");
    // A successful take clears the history, so the next warning starts afresh.
    EXPECT_EQ(history.Size(), 0u);
}

TEST(UrlHistory, FewerThanTwoEntriesGoBackToTheBlockedPage) {
    mrg::UrlHistory history;
    history.Add("http://red.example/", Tick{});
    // With a single entry the blocked page is returned as given, and that entry stays in the
    // history.
    EXPECT_EQ(history.TakeBackAddress("https://rating.example/blocked"), "https://rating.example/blocked");
}

TEST(LastOkAddress, AnAddressBecomesTheUsersAfterThreeSeconds) {
    mrg::LastOkAddress last;
    const Tick t0{};
    last.Put("http://a.example/", t0);
    // At 2 s the stay has not passed 3 s, so nothing has been promoted yet.
    EXPECT_EQ(last.LastUser(t0 + 2s), "");
    EXPECT_EQ(last.LastUser(t0 + 4s), "http://a.example/");
    // Putting b first checks a, but a's time was already used up at 4 s, so nothing changes.
    last.Put("http://b.example/", t0 + 5s);
    last.Put("http://c.example/", t0 + 6s);  // b was not kept 3 s: a stays the user's
    // At 6 s b was only 1 s old when c replaced it, and at 7 s c is only 1 s old, so a remains the
    // user's.
    EXPECT_EQ(last.LastUser(t0 + 7s), "http://a.example/");
}

TEST(BlockedPage, ReplacesUrlAndDomainInAnyCase) {
    EXPECT_EQ(mrg::BlockedPageAddress("", "http://x/", "X"), "about:blank");
    // Keys match in any case ("%DOMAIN", "%Url"); in the address ':' becomes %3A, '/' becomes %2F
    // and the space becomes %20, while the domain comes through unchanged.
    EXPECT_EQ(mrg::BlockedPageAddress("https://r.example/d?domain=%DOMAIN&URL=%url&u2=%Url", "http://bad.example/a b",
                                      "BAD.EXAMPLE"),
              "https://r.example/d?domain=BAD.EXAMPLE&URL=http%3A%2F%2Fbad.example%2Fa%20b&u2=http%3A%2F%2Fbad.example%2Fa%20b");
}

TEST(NavigationStep, ByColourAndTheAskSettings) {
    struct Case {
        uint8_t colour;
        bool askWarning, askDangerous;
        mrg::NavigationStep step;
    };
    // Colours 0 and 1 never ask; colour 2 asks only with askWarning and colour 3 only with
    // askDangerous; unasked colour 3 stops at the button while unasked colour 2 goes on to the
    // online check.
    const Case cases[] = {
        {1, true, true, mrg::NavigationStep::OnlineCheck},  {0, true, true, mrg::NavigationStep::OnlineCheck},
        {2, true, false, mrg::NavigationStep::Ask},         {2, false, true, mrg::NavigationStep::OnlineCheck},
        {3, false, true, mrg::NavigationStep::Ask},         {3, true, false, mrg::NavigationStep::ButtonOnly},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mrg::StepForColour(c.colour, c.askWarning, c.askDangerous), c.step) << int(c.colour);
}

TEST(WarningDecision, TheUsersChoicesComeFirst) {
    mrg::WarningFacts facts;
    // The default facts (goThere true, all else false) fall through to Warn.
    EXPECT_EQ(mrg::DecideWarning(facts), mrg::WarningDecision::Warn);
    facts.neverWarn = true;
    // neverWarn wins over everything else and then follows goThere.
    EXPECT_EQ(mrg::DecideWarning(facts), mrg::WarningDecision::GoOn);
    facts.goThere = false;
    EXPECT_EQ(mrg::DecideWarning(facts), mrg::WarningDecision::ShowDetailsPage);
    mrg::WarningFacts allowed;
    allowed.goByUser = true;
    allowed.isLastAllowedDomain = true;
    EXPECT_EQ(mrg::DecideWarning(allowed), mrg::WarningDecision::GoOn);
    mrg::WarningFacts lately;
    lately.enteredLately = true;  // "remember my action" within ten minutes
    EXPECT_EQ(mrg::DecideWarning(lately), mrg::WarningDecision::GoOn);
    mrg::WarningFacts open;
    open.warningAlreadyOpen = true;
    EXPECT_EQ(mrg::DecideWarning(open), mrg::WarningDecision::GoOn);
}

}  // namespace
