/*
 * Checks the per-weekday counters of saved files that a question desk keeps in the settings values
 * Stat1..Stat7, Sunday first, together with the StatLast stamp. Each test builds a fresh desk over
 * a temporary root. The desk reads the clock and the mode through lambdas, so a test can move time
 * or switch mode after the desk exists. LoadStatistics is expected to clear stale days and sum the
 * rest. HandleQuestion adds to today's counter, and StartupModel turns the totals into the startup
 * window's texts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/settings/settings.h"
#include "tray/logic/question_desk.h"
#include "tray/logic/test/fake_view.h"

namespace {

constexpr double kWednesday = 45000.5;  // 2023-03-15, noon

class StatsTest : public ::testing::Test {
protected:
    // The lambdas capture this, so later changes to now and mode reach a desk that was already
    // built. The counting test relies on this when it steps to the next day.
    nv::TQuestionDesk Desk() {
        nv::DeskContext c;
        c.now = [this] { return now; };
        c.mode = [this] { return mode; };
        c.systemDataPath = (root.root().path() / "BIN_NVDATA.HCF").string();
        c.userDataPath = (root.root().path() / "USER_NVDATA.TXT").string();
        return nv::TQuestionDesk(view, c);
    }
    static void SetDays(const std::vector<int64_t>& values) {
        for (int day = 1; day <= 7; ++day) nv::WriteInt("Stat" + std::to_string(day), values[day - 1]);
    }
    // Reads with default -1, so a counter that was never written shows up as -1 instead of passing
    // as zero.
    static std::vector<int64_t> Days() {
        std::vector<int64_t> out;
        for (int day = 1; day <= 7; ++day) out.push_back(nv::ReadInt("Stat" + std::to_string(day), -1));
        return out;
    }
    traytest::TrayRoot root;
    traytest::FakeView view;
    double now = kWednesday;
    int mode = 2;
};

// Only the whole-day part counts: 45003.99 is still the Saturday before the Sunday at 45004.0. Day
// numbers run from 1 for Sunday to 7 for Saturday, matching the Stat index that SetDays and Days
// use.
TEST(DayOfWeek, SundayIsOne) {
    EXPECT_EQ(nv::DayOfWeek(45000.5), 4);  // Wednesday
    EXPECT_EQ(nv::DayOfWeek(45004.0), 1);  // Sunday 2023-03-19
    EXPECT_EQ(nv::DayOfWeek(45003.99), 7); // Saturday
    EXPECT_EQ(nv::DayOfWeek(0), 7);        // 1899-12-30 was a Saturday
}

TEST_F(StatsTest, WeekBoundariesClearTheDaysBetweenAndAFutureOrOldStampClearsAll) {
    const std::vector<int64_t> fives(7, 5);
    struct Case {
        double statLast;
        std::vector<int64_t> after;  // Sunday .. Saturday
    };
    // The days after StatLast's weekday, up to and including today, are cleared, wrapping past
    // Saturday. For example, StatLast on a Friday with today a Wednesday clears Saturday through
    // Wednesday and keeps Thursday and Friday. A gap of seven days, a stamp later than now, or a
    // zero stamp clears all seven.
    std::vector<Case> cases = {
        {kWednesday - 0.2, fives},                        // same day: nothing moves
        {kWednesday - 1, {5, 5, 5, 0, 5, 5, 5}},          // Tuesday: today cleared
        {kWednesday - 3, {5, 0, 0, 0, 5, 5, 5}},          // Sunday: Monday .. Wednesday cleared
        {kWednesday - 5, {0, 0, 0, 0, 5, 5, 0}},          // Friday a week back: Sat .. Wed cleared
        {kWednesday - 6, {0, 0, 0, 0, 5, 0, 0}},          // Thursday a week back: only Thursday stays
        {kWednesday - 7, {0, 0, 0, 0, 0, 0, 0}},          // 7 days back
        {kWednesday + 1, {0, 0, 0, 0, 0, 0, 0}},          // in the future
        {0, {0, 0, 0, 0, 0, 0, 0}},                       // never
    };
    for (const auto& c : cases) {
        SetDays(fives);
        nv::WriteDateTime("StatLast", c.statLast);
        nv::StartupStats stats = Desk().LoadStatistics();
        EXPECT_EQ(Days(), c.after) << "StatLast " << c.statLast;
        // savedCount must equal the sum of the counters that survive, so it is computed from the
        // expected row of each case.
        int64_t sum = 0;
        for (auto v : c.after) sum += v;
        EXPECT_EQ(stats.savedCount, sum);
        // StatLast having moved to now is checked only when the day changed.
        if (c.statLast != kWednesday - 0.2) {
            EXPECT_DOUBLE_EQ(nv::ReadDateTime("StatLast", 0), now);
        }
    }
}

TEST_F(StatsTest, CountsEachProcessAndFileOncePerRunAndStartsANewDayFromZero) {
    SetDays({0, 0, 0, 7, 9, 0, 0});
    // All questions go to this one desk, so each repeat below is judged against the keys it has
    // already counted.
    nv::TQuestionDesk desk = Desk();
    auto ask = [&](const std::string& process, const std::string& file) {
        desk.HandleQuestion("type=question\r\nqid=1\r\nFILE_NAME=" + file + "\r\nFILE_PATH=C:\\\r\nPROCESS_NAME=" + process,
                            nullptr);
    };
    ask("evil.exe", "a.doc");
    ask("EVIL.EXE", "A.DOC");  // the same key in other letter case
    ask("evil.exe", "b.doc");
    EXPECT_EQ(Days()[3], 9);  // Wednesday: 7 + 2
    now += 1;                 // Thursday: a new day starts from 0 and moves "StatLast"
    ask("evil.exe", "c.doc");
    // Thursday held 9 from SetDays and now reads 1, so the old value was cleared before this day's
    // first question was counted.
    EXPECT_EQ(Days()[4], 1);
    EXPECT_DOUBLE_EQ(nv::ReadDateTime("StatLast", 0), now);
    // Deny mode counts nothing.
    mode = 3;
    ask("evil.exe", "d.doc");
    EXPECT_EQ(Days()[4], 1);
}

TEST_F(StatsTest, CountsTheUsersItemsAndTheProtectedEntries) {
    // Four lines, one of them empty: only the three non-empty ones count as user items.
    std::ofstream(root.root().path() / "USER_NVDATA.TXT") << "C:\\a\r\nC:\\b\r\n\r\nC:\\c\r\n";
    nv::StartupStats stats = Desk().LoadStatistics();
    EXPECT_EQ(stats.userItemCount, 3);
    EXPECT_EQ(stats.protectedCount, 0);  // no definition file
    nv::TQuestionDesk desk = Desk();
    // The desk reads the mode through its lambda when a model is built, so setting mode below
    // changes the status text of this existing desk.
    nv::WindowModel m = desk.StartupModel(stats);
    EXPECT_EQ(m.kind, nv::WindowKind::Startup);
    EXPECT_EQ(m.countdownSeconds, 10);
    EXPECT_EQ(m.savedLabel.english, "Files that have been deleted past week");
    // With savedCount zero the label speaks of deleted files; with 2 it switches to the
    // saved-files label.
    stats.savedCount = 2;
    EXPECT_EQ(desk.StartupModel(stats).savedLabel.english, "Files saved within last week");
    mode = 0;
    EXPECT_EQ(desk.StartupModel(stats).statusText.english, "System and files protection is disabled.");
}

}  // namespace
