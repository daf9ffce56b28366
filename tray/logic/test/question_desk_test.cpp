/*
 * Tests the question desk end to end through a FakeView and a Sink. Mode, install mode and time
 * are fixture fields read through lambdas, so a test can change them between calls. Questions are
 * CRLF key=value texts built by Question. HandleQuestion either answers at once or queues a window
 * and posts kTrayNextQuestion. ShowNext shows that window through view.onWindow, and its result
 * reaches the sink and the desk's per-process cache.
 */
#include "tray/logic/question_desk.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/lists/user_safe_process_list.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/kernel/kernel_objects.h"
#include "tray/logic/test/fake_view.h"

namespace {

// Time values are in days, so one minute is 1/1440 of a day.
constexpr double kMinute = 1.0 / (24 * 60);
constexpr double kStart = 45000.5;  // Wednesday 2023-03-15, noon

// The process path ends in a backslash and the file path does not, yet both full paths come out
// joined by one backslash: "C:\Tools\Tool.exe" and "C:\Data\a.doc", as ParsesEveryFieldOfAQuestion
// expects. As the parse tests show, action 1 reads as delete and 2 as modify.
std::string Question(const std::string& qid, const std::string& process, const std::string& file, int action = 1,
                     bool custom = true) {
    return "type=question\r\nqid=" + qid + "\r\nACTION=" + std::to_string(action) + "\r\nFILE_CUSTOM=" +
           (custom ? "1" : "0") + "\r\nFOLDER=0\r\nFILE_NAME=" + file + "\r\nFILE_PATH=C:\\Data\r\nPROCESS_NAME=" +
           process + "\r\nPROCESS_PATH=C:\\Tools\\\r\nPROCESS_PID=77";
}

// Records each answer as "qid=answer". Answers can arrive while a window callback is running, so
// the record is kept under a lock.
class Sink : public nv::AnswerSink {
public:
    void SendAnswer(const std::string& qid, const std::string& answer) override {
        std::lock_guard<std::mutex> hold(lock);
        answers.push_back(qid + "=" + answer);
    }
    std::vector<std::string> Answers() {
        std::lock_guard<std::mutex> hold(lock);
        return answers;
    }
    std::mutex lock;  // guards answers
    std::vector<std::string> answers;
};

class DeskTest : public ::testing::Test {
protected:
    DeskTest() { desk = MakeDesk(); }
    // The lambdas capture this, so the desk always sees the fixture's current values. Building a
    // new desk starts with an empty cache.
    std::unique_ptr<nv::TQuestionDesk> MakeDesk() {
        nv::DeskContext context;
        context.mode = [this] { return mode; };
        context.installMode = [this] { return installMode; };
        context.now = [this] { return now; };
        context.userProcsPath = (root.root().path() / "USER_PROCDATA.TXT").string();
        return std::make_unique<nv::TQuestionDesk>(view, context);
    }
    traytest::TrayRoot root;
    traytest::FakeView view;
    Sink sink;
    int mode = 1;
    bool installMode = false;
    double now = kStart;
    std::unique_ptr<nv::TQuestionDesk> desk;
};

// The cache states a question can meet.
enum class Cache { Empty, Silenced, FileProtected, FileAllowed, Pending, AnsweredOtherFile, Stale };

// The first CacheGet fixes the cache's mode before any CacheSet. CacheSet arguments are process,
// file, last answer, expiry and file state, the values CacheGet later reports. AnsweredOtherFile
// stores "EVIL.EXE" so the case shows the process match ignores case. Stale moves now back 6
// minutes while setting, since the desk reads the time through the lambda; this leaves the entry
// outside the 5-minute attack span.
void Prepare(nv::TQuestionDesk& desk, Cache state, double& now) {
    desk.CacheGet("evil.exe", "");  // the first lookup of a mode starts with an empty cache
    const std::string file = "C:\\Data\\a.doc";
    switch (state) {
        case Cache::Empty: break;
        case Cache::Silenced: desk.CacheSet("evil.exe", "", 0, now + 5 * kMinute, 0); break;
        case Cache::FileProtected: desk.CacheSet("evil.exe", file, -4, 0, -1); break;
        case Cache::FileAllowed: desk.CacheSet("evil.exe", file, -4, 0, -2); break;
        case Cache::Pending: desk.CacheSet("evil.exe", "C:\\Data\\b.doc", -3, 0, 0); break;
        case Cache::AnsweredOtherFile: desk.CacheSet("EVIL.EXE", "C:\\Data\\b.doc", -4, 0, -1); break;
        case Cache::Stale: {
            double saved = now;
            now -= 6 * kMinute;
            desk.CacheSet("evil.exe", file, -4, 0, -1);
            now = saved;
            break;
        }
    }
}

// Each row gives the mode, install flag and cache state, then what is answered at once and which
// window kind is queued. Example: mode 2 with an empty cache answers "9=protect" and still queues
// kind 3. Mode 1 with an empty cache answers nothing and queues kind 1.
TEST_F(DeskTest, EveryModeAndCacheStateAnswersAndQueuesAsTheRulesSay) {
    struct Case {
        int mode;
        bool install;
        Cache cache;
        std::vector<std::string> answers;  // answered at once
        int kind;                          // queued window kind, -1: none
    };
    const std::vector<std::string> none;
    const std::vector<std::string> protect{"9=protect"};
    const std::vector<std::string> ignore{"9=ignore"};
    std::vector<Case> cases = {
        {0, false, Cache::Empty, ignore, -1},
        {0, false, Cache::Pending, ignore, -1},
        {1, true, Cache::Empty, ignore, -1},
        {2, true, Cache::AnsweredOtherFile, ignore, -1},
        {3, false, Cache::Empty, protect, -1},
        {3, false, Cache::FileAllowed, protect, -1},
        {2, false, Cache::Empty, protect, 3},
        {2, false, Cache::Silenced, protect, -1},
        {2, false, Cache::FileProtected, protect, -1},
        {2, false, Cache::FileAllowed, protect, -1},
        {2, false, Cache::Pending, protect, -1},
        {2, false, Cache::AnsweredOtherFile, protect, 4},
        {2, false, Cache::Stale, protect, 3},
        {1, false, Cache::Empty, none, 1},
        {1, false, Cache::Silenced, protect, -1},
        {1, false, Cache::FileProtected, protect, -1},
        {1, false, Cache::FileAllowed, ignore, -1},
        {1, false, Cache::Pending, protect, -1},
        {1, false, Cache::AnsweredOtherFile, none, 2},
        {1, false, Cache::Stale, none, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " install " + std::to_string(c.install) + " cache " +
                     std::to_string(static_cast<int>(c.cache)));
        mode = c.mode;
        installMode = c.install;
        desk = MakeDesk();
        Prepare(*desk, c.cache, now);
        // The records are cleared directly because the desk's calls have returned by then.
        sink.answers.clear();
        view.windows.clear();
        view.posted.clear();
        desk->HandleQuestion(Question("9", "Evil.exe", "a.doc"), &sink);
        EXPECT_EQ(sink.Answers(), c.answers);
        EXPECT_EQ(desk->QueueLength(), c.kind < 0 ? 0u : 1u);
        if (c.kind < 0) {
            EXPECT_TRUE(view.posted.empty());
            continue;
        }
        EXPECT_TRUE(view.WasPosted(nv::kTrayNextQuestion, 0));
        // The process now has a window pending: its next question shows none.
        EXPECT_EQ(desk->CacheGet("evil.exe", "x").lastAnswer, nv::kAnswerPending);
        // Result -1 answers protect; these cases only check which window kind is shown.
        view.onWindow = [](const nv::WindowModel&) { return nv::WindowResult{-1, false}; };
        desk->ShowNext();
        ASSERT_EQ(view.windows.size(), 1u);
        EXPECT_EQ(static_cast<int>(view.windows[0].kind), c.kind);
    }
}

// In mode 2 the answer is sent during HandleQuestion, so exactly one answer exists when the window
// opens. The window's default result adds no answer.
TEST_F(DeskTest, DenyAndReportAnswersBeforeTheWindowAndTheWindowOnlyChangesTheCache) {
    mode = 2;
    size_t answersWhenShown = 99;
    view.onWindow = [&](const nv::WindowModel&) {
        answersWhenShown = sink.Answers().size();
        return nv::WindowResult{};
    };
    desk->HandleQuestion(Question("1", "evil.exe", "a.doc"), &sink);
    desk->ShowNext();
    EXPECT_EQ(answersWhenShown, 1u);
    EXPECT_EQ(sink.Answers(), std::vector<std::string>{"1=protect"});
    auto cached = desk->CacheGet("evil.exe", "C:\\Data\\a.doc");
    EXPECT_EQ(cached.lastAnswer, nv::kAnswerOneFile);
    EXPECT_EQ(cached.fileState, nv::kAnswerProtect);
    // The next file of the process within 5 minutes gets the continuous-attack window.
    now += 4 * kMinute;
    desk->HandleQuestion(Question("2", "evil.exe", "b.doc"), &sink);
    desk->ShowNext();
    ASSERT_EQ(view.windows.size(), 2u);
    EXPECT_EQ(view.windows[1].kind, nv::WindowKind::InfoAttack);
}

// onPost reads the day's counter at the moment kTrayNextQuestion is posted. That shows the count
// rises only after posting. Each mode uses its own process name, so the second round does not hit
// the first round's cache entry.
TEST_F(DeskTest, TheWindowIsPostedBeforeTheAttemptIsCountedInTheStatistics) {
    for (int m : {nv::kModeDenyReport, nv::kModeAsk}) {
        mode = m;
        const std::string stat = "Stat" + std::to_string(nv::DayOfWeek(now));
        const int64_t before = nv::ReadInt(stat, 0);
        int64_t countWhenPosted = -1;
        view.onPost = [&](win::WPARAM wParam, win::LPARAM) {
            if (wParam == nv::kTrayNextQuestion) countWhenPosted = nv::ReadInt(stat, 0);
        };
        const std::string process = "tool" + std::to_string(m) + ".exe";
        desk->HandleQuestion(Question(std::to_string(m), process, "a.doc"), &sink);
        view.onPost = nullptr;
        EXPECT_EQ(countWhenPosted, before) << "mode " << m;
        EXPECT_EQ(nv::ReadInt(stat, 0), before + 1) << "mode " << m;
    }
}

TEST_F(DeskTest, AskWindowResultsAnswerAndFillTheCache) {
    struct Case {
        int result;
        std::string answer;
        int fileState;
    };
    // Result -1 answers protect and stores file state -1; result -2 answers ignore and stores -2.
    for (const auto& c : std::vector<Case>{{-1, "protect", -1}, {-2, "ignore", -2}}) {
        desk = MakeDesk();
        sink.answers.clear();
        view.onWindow = [&](const nv::WindowModel&) { return nv::WindowResult{c.result, false}; };
        desk->HandleQuestion(Question("5", "evil.exe", "a.doc"), &sink);
        EXPECT_TRUE(sink.Answers().empty());
        desk->ShowNext();
        EXPECT_EQ(sink.Answers(), std::vector<std::string>{"5=" + c.answer});
        // The lookup uses other letter cases for both process and path and still finds the entry.
        auto cached = desk->CacheGet("EVIL.exe", "c:\\data\\A.DOC");
        EXPECT_EQ(cached.lastAnswer, nv::kAnswerOneFile);
        EXPECT_EQ(cached.fileState, c.fileState);
        // The same file again: answered from the cache, no window.
        desk->HandleQuestion(Question("6", "evil.exe", "a.doc"), &sink);
        EXPECT_EQ(sink.Answers().back(), "6=" + c.answer);
        EXPECT_EQ(desk->QueueLength(), 0u);
    }
}

TEST_F(DeskTest, SilencingForFiveMinutesProtectsWithoutWindowsThenTheEntryResets) {
    // A continuous-attack window answered with the first time span.
    desk->CacheGet("evil.exe", "");
    desk->CacheSet("evil.exe", "C:\\Data\\z.doc", -4, 0, -1);
    // Result 1 picks the first time span, which silences the process for 5 minutes.
    view.onWindow = [](const nv::WindowModel&) { return nv::WindowResult{1, false}; };
    desk->HandleQuestion(Question("1", "evil.exe", "a.doc"), &sink);
    desk->ShowNext();
    ASSERT_EQ(view.windows.size(), 1u);
    EXPECT_EQ(view.windows[0].kind, nv::WindowKind::AskAttack);
    EXPECT_EQ(sink.Answers(), std::vector<std::string>{"1=protect"});
    auto cached = desk->CacheGet("evil.exe", "");
    EXPECT_EQ(cached.lastAnswer, nv::kAnswerSilenced);
    EXPECT_NEAR(cached.expiry, now + 5 * kMinute, 1e-9);
    // Within the span: "protect" and no window, for any file.
    now += 4.9 * kMinute;
    desk->HandleQuestion(Question("2", "evil.exe", "other.doc"), &sink);
    EXPECT_EQ(sink.Answers().back(), "2=protect");
    EXPECT_EQ(desk->QueueLength(), 0u);
    // Past it the entry is reset: a one-file window again.
    now += 0.2 * kMinute;
    desk->HandleQuestion(Question("3", "evil.exe", "other.doc"), &sink);
    EXPECT_EQ(sink.Answers().size(), 2u);
    desk->ShowNext();
    EXPECT_EQ(view.windows.back().kind, nv::WindowKind::AskOne);
}

TEST_F(DeskTest, ASecondQuestionWhileTheWindowIsOpenIsAnsweredProtectWithoutAWindow) {
    // The callback calls HandleQuestion from inside ShowWindow, as the pipe thread would. That
    // question is answered protect before the window's own answer.
    view.onWindow = [&](const nv::WindowModel&) {
        desk->HandleQuestion(Question("2", "evil.exe", "b.doc"), &sink);  // the pipe thread meanwhile
        EXPECT_TRUE(desk->WindowOpen());
        return nv::WindowResult{-2, false};
    };
    desk->HandleQuestion(Question("1", "evil.exe", "a.doc"), &sink);
    desk->ShowNext();
    EXPECT_EQ(sink.Answers(), (std::vector<std::string>{"2=protect", "1=ignore"}));
    EXPECT_EQ(view.windows.size(), 1u);
    EXPECT_EQ(desk->QueueLength(), 0u);
}

// Changing the mode through the lambda makes the next CacheGet start over with an empty cache.
TEST_F(DeskTest, ChangingTheModeEmptiesTheCache) {
    desk->CacheGet("p", "");
    desk->CacheSet("p", "f", -1, 0, -1);
    EXPECT_EQ(desk->CacheGet("p", "f").fileState, -1);
    mode = 2;
    EXPECT_EQ(desk->CacheGet("p", "f").fileState, 0);
    EXPECT_EQ(desk->CacheGet("p", "f").lastAnswer, 0);
}

// Items 1 to 4 map to 5, 15, 30 and 60 minutes in days, item 5 maps to 999 days, and anything out
// of range maps to 0.
TEST_F(DeskTest, ContinuousAttackSpansConvertToExpiries) {
    const double minutes[] = {5, 15, 30, 60};
    for (int item = 1; item <= 4; ++item) EXPECT_NEAR(nv::AttackSpanDays(item), minutes[item - 1] * kMinute, 1e-12);
    EXPECT_EQ(nv::AttackSpanDays(5), 999.0);  // "until computer reboots"
    EXPECT_EQ(nv::AttackSpanDays(0), 0.0);
    EXPECT_EQ(nv::AttackSpanDays(6), 0.0);
    EXPECT_EQ(nv::AttackSpanDays(-1), 0.0);
    // Information window, "until computer reboots": silenced, the file protected.
    mode = 2;
    view.onWindow = [](const nv::WindowModel&) { return nv::WindowResult{5, false}; };
    desk->CacheGet("evil.exe", "");
    desk->CacheSet("evil.exe", "x", -4, 0, -1);
    desk->HandleQuestion(Question("1", "evil.exe", "a.doc"), &sink);
    desk->ShowNext();
    auto cached = desk->CacheGet("evil.exe", "C:\\Data\\a.doc");
    EXPECT_EQ(cached.lastAnswer, 0);
    EXPECT_NEAR(cached.expiry, now + 999, 1e-9);
    EXPECT_EQ(cached.fileState, -1);
}

// Mode 3 answers protect even to unparsable text, so a missing qid gives "=protect". Overlong
// fields are cut to kMaxQuestionField and reported in problems. A non-numeric ACTION parses as 1,
// delete.
TEST_F(DeskTest, BadQuestionsAreStillAnsweredAndNeverOverlong) {
    mode = 3;
    const std::string huge(1 << 20, 'x');
    std::vector<std::string> messages = {
        "",
        "type=question",
        "type=question\r\nqid=4\r\nACTION=abc\r\nFOLDER=1",
        "type=question\r\nqid=5\r\nFILE_NAME=" + huge + "\r\nPROCESS_NAME=" + huge,
        "garbage without any line",
    };
    for (const auto& m : messages) desk->HandleQuestion(m, &sink);
    EXPECT_EQ(sink.Answers(), (std::vector<std::string>{"=protect", "=protect", "4=protect", "5=protect", "=protect"}));
    nv::ParsedQuestion parsed = nv::ParseQuestion(messages[3]);
    EXPECT_EQ(parsed.data.file.name.size(), nv::kMaxQuestionField);
    EXPECT_FALSE(parsed.problems.empty());
    nv::ParsedQuestion bad = nv::ParseQuestion(messages[2]);
    EXPECT_EQ(bad.data.action, 1);
    EXPECT_TRUE(bad.data.isDelete);
    EXPECT_TRUE(bad.data.isFolder);
}

TEST_F(DeskTest, ParsesEveryFieldOfAQuestion) {
    std::string text = Question("12", "Tool.exe", "a.doc", 2, false) +
                       "\r\nFILE_SIZE=4 KB\r\nFILE_PRODUCT=P\r\nFILE_DESCRIPTION=D\r\nFILE_COMPANY=C\r\nFILE_ORIGINAL_NAME=O"
                       "\r\nFILE_INTERNAL_NAME=I\r\nFILE_CREATED=c\r\nFILE_ACCESS=a\r\nFILE_LANGUAGE=L\r\nFILE_VERSION=1.2"
                       "\r\nFILE_NOTES=N";
    nv::ParsedQuestion p = nv::ParseQuestion(text);
    EXPECT_TRUE(p.problems.empty());
    EXPECT_EQ(p.data.qid, "12");
    EXPECT_EQ(p.data.processName, "Tool.exe");
    EXPECT_EQ(p.data.process.fullPath, "C:\\Tools\\Tool.exe");
    EXPECT_EQ(p.data.fileFullPath, "C:\\Data\\a.doc");
    EXPECT_FALSE(p.data.isDelete);
    EXPECT_FALSE(p.data.isCustom);
    const auto& f = p.data.file;
    // Concatenating the fields checks that each value landed in its own member and in no other.
    EXPECT_EQ(f.size + f.product + f.description + f.company + f.originalName + f.internalName + f.created +
                  f.accessed + f.language + f.version + f.notes,
              "4 KBPDCOIcaL1.2N");
    EXPECT_EQ(p.data.process.pid, "77");
}

// Picking allow with the box ticked adds the process's full path with extension ".doc" to the user
// process list and sets the refresh event. It also empties the cache. ResultOf turns the window
// state into the result the desk expects.
TEST_F(DeskTest, TheAllowProcessBoxListsTheProcessSignalsAndClearsTheCache) {
    win::Event refresh("Global\\evNorvaneRefreshUserProcs");
    ASSERT_FALSE(refresh.IsSet());
    view.onWindow = [](const nv::WindowModel& m) {
        nv::WindowState state;
        state.choice = 1;  // the allow choice
        state.allowBoxTicked = true;
        return nv::ResultOf(m, state);
    };
    desk->HandleQuestion(Question("1", "evil.exe", "a.doc"), &sink);
    desk->ShowNext();
    EXPECT_EQ(sink.Answers(), std::vector<std::string>{"1=ignore"});
    EXPECT_TRUE(refresh.IsSet());
    nv::TUserSafeProcessList list((root.root().path() / "USER_PROCDATA.TXT").string());
    ASSERT_TRUE(list.LoadFromFile());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_GE(list.IndexOf("C:\\Tools\\evil.exe", ".doc"), 0);
    EXPECT_EQ(list.IndexOf("C:\\Tools\\evil.exe", ".txt"), -1);
    // The cache is empty again: the next question of the process is a one-file window.
    EXPECT_EQ(desk->CacheGet("evil.exe", "C:\\Data\\a.doc").lastAnswer, 0);
}

}  // namespace
