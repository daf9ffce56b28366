// The shield's pending information window: rest, leave and click.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "addon/browser/plugin/hover_hint.h"
#include "testing/wait_for.h"

namespace {

using namespace std::chrono_literals;

// The tests read the targets while the hint's callback adds to them, so both go through the mutex.
struct Shown {
    std::mutex lock;  // guards targets
    std::vector<std::string> targets;
    void Add(const std::string& t) {
        std::lock_guard hold(lock);
        targets.push_back(t);
    }
    size_t Count() {
        std::lock_guard hold(lock);
        return targets.size();
    }
};

TEST(HoverHint, RestingOnAShieldShowsItsTargetOnce) {
    Shown shown;
    // A 50 ms rest lets the pending show fire quickly; WaitFor polls until the callback has run.
    mrg::HoverHint hint([&](const std::string& t, int, int) { shown.Add(t); }, 50ms);
    hint.Over("http://a.example/", 10, 10);
    ASSERT_TRUE(nvtest::WaitFor([&] { return shown.Count() == 1; }));
    EXPECT_EQ(shown.targets.front(), "http://a.example/");
    hint.Over("http://a.example/", 10, 10);  // the mouse did not move: nothing new
    EXPECT_EQ(shown.Count(), 1u);
}

TEST(HoverHint, LeavingBeforeTheRestShowsNothing) {
    Shown shown;
    std::atomic<bool> done{false};
    {
        // A ten-minute rest cannot elapse during the test, so any show here could only come from
        // Out or Click.
        mrg::HoverHint hint([&](const std::string& t, int, int) { shown.Add(t); }, 10min);
        hint.Over("http://a.example/", 1, 1);
        hint.Out();
        hint.Click("http://a.example/", 1, 1);  // nothing pending: a click shows nothing
        done = true;
    }
    // Reaching this line shows that destroying the hint at the end of the scope did not wait out
    // its ten-minute rest.
    EXPECT_TRUE(done);
    EXPECT_EQ(shown.Count(), 0u);
}

TEST(HoverHint, AClickWhilePendingShowsAtOnce) {
    Shown shown;
    mrg::HoverHint hint([&](const std::string& t, int, int) { shown.Add(t); }, 10min);
    hint.Over("http://a.example/", 1, 1);
    // The click carries its own target and position; the one shown is b's, not the pending
    // hover's.
    hint.Click("http://b.example/", 2, 2);
    ASSERT_TRUE(nvtest::WaitFor([&] { return shown.Count() == 1; }));
    EXPECT_EQ(shown.targets.front(), "http://b.example/");
}

}  // namespace
