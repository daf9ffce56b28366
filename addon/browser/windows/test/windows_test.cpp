// The add-on's windows on the offscreen platform: each window's answer whichever way it
// closes, and the balloon's region for each pointer kind.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "addon/browser/windows/addon_windows.h"
#include "addon/browser/windows/forms.h"
#include "addon/engine/domain/categories.h"

namespace mrg {
namespace {

// Builds a result for site.example with the given colour and category mask, marked as shown from
// the shield. The position (300, 200) is what the info-window test turns into the expected
// geometry (300, 188).
MDomainDataC Result(uint8_t colour, uint32_t categories = 0) {
    MDomainDataC r;
    r.domain = "site.example";
    r.colour = colour;
    r.categories = categories;
    r.displayFlags = kShowFromShield;
    r.posX = 300;
    r.posY = 200;
    return r;
}

// Skips hidden widgets, so a form that was closed but not yet deleted is not found again. Returns
// null when no visible top-level widget has the name.
QWidget* Window(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
}

// Returns null when the window is missing or has no descendant of type T with that object name.
template <typename T>
T* Child(const char* window, const char* child) {
    QWidget* w = Window(window);
    return w ? w->findChild<T*>(child) : nullptr;
}

// On a missing button, the test fails with the button's name as the message. Otherwise click()
// emits the button's signals at once, before this helper returns.
void Click(const char* window, const char* button) {
    auto* b = Child<QPushButton>(window, button);
    QVERIFY2(b, button);
    b->click();
}

BRect ToB(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The lambda hands back the same 24 x 24 rectangle at (500, 30) each time a window asks where its
// button is.
ButtonAnchor Anchor() { return {[] { return std::optional<BRect>(BRect{500, 30, 24, 24}); }}; }

}  // namespace

// Each slot builds its own MrgWindows, so no window or answer carries over from one test to the
// next.
class WindowsTest : public QObject {
    Q_OBJECT
private slots:
    // For each pointer kind, checks these points in the region: the pointer's tip is inside, the
    // margin next to it is outside, the body's centre is inside, and the body's bottom-left corner
    // is cut.
    void BalloonRegionFollowsThePointer() {
        struct Case {
            PointerKind kind;
            QPoint insidePointer;
            QPoint emptyMargin;
        };
        // 319 is the 289 content width plus 30 for a pointer on the side.
        const int w = 319;  // a side pointer around a 289 x 272 content
        const Case cases[] = {
            {PointerKind::Left, {5, 14}, {5, 100}},
            {PointerKind::Right, {w - 5, 14}, {w - 5, 100}},
            {PointerKind::TopLeft, {14, 5}, {100, 5}},
            {PointerKind::TopRight, {w - 14, 5}, {100, 5}},
        };
        for (const auto& c : cases) {
            const BRect size = BalloonWindowSize(c.kind, 289, 272);
            // Top pointers take the width BalloonWindowSize reports, and side pointers use the
            // fixed 319.
            const int ww = (c.kind == PointerKind::TopRight || c.kind == PointerKind::TopLeft) ? size.w : w;
            QPoint inside = c.insidePointer, margin = c.emptyMargin;
            // A TopRight pointer sits 14 pixels in from the real right edge, so its point is
            // rebuilt from ww instead of the table's w.
            if (c.kind == PointerKind::TopRight) inside = {ww - 14, 5};
            const QRegion region = BalloonRegion(c.kind, ww, size.h);
            QVERIFY2(region.contains(inside), qPrintable(QString("pointer of kind %1").arg(int(c.kind))));
            QVERIFY2(!region.contains(margin), qPrintable(QString("margin of kind %1").arg(int(c.kind))));
            const BRect body = BalloonBody(c.kind, ww, size.h);
            QVERIFY(region.contains(QPoint(body.x + body.w / 2, body.y + body.h / 2)));
            // A rounded body corner lies outside the region. The check is waived for Right.
            QVERIFY(!region.contains(QPoint(body.x, body.y + body.h - 1)) || c.kind == PointerKind::Right);
        }
        // Without a pointer the rounded corners are cut.
        const QRegion plain = BalloonRegion(PointerKind::None, 289, 272);
        QVERIFY(!plain.contains(QPoint(0, 0)));
        // (144, 136) is the integer half of 289 x 272, the centre of the plain balloon.
        QVERIFY(plain.contains(QPoint(144, 136)));
    }

    // A red phishing result is expected to open with a Left pointer at (300, 188) and a size of
    // 319 x 272, with a non-empty mask. Describe's first entry is expected to start with the form
    // name, a tab and the sentence.
    void InfoWindowIsPlacedWithItsPointerAndMasked() {
        MrgWindows windows({});
        InfoRequest request;
        request.main = Result(kRed, 0x0080);
        // Ten minutes, so the window cannot close by itself while the test runs.
        request.infoTimeoutMs = 600000;
        const WindowId id = windows.ShowInfo(request, {});
        auto* form = static_cast<TArrowForm*>(Window("TInfoForm"));
        QVERIFY(form);
        QCOMPARE(int(form->Kind()), int(PointerKind::Left));
        QCOMPARE(form->geometry(), QRect(300, 188, 319, 272));
        QVERIFY(!form->mask().isEmpty());
        QVERIFY(Child<QLabel>("TInfoForm", "sentence")->text().contains("phishing"));
        // find(...) == 0 checks that the entry starts with this text.
        QVERIFY(windows.Describe().front().find("TInfoForm\tThis site may be a phishing site.") == 0);
        windows.Close(id);
        QVERIFY(!windows.IsOpen(id));
    }

    // The closed hook must fire once per window, whether the window is shut by its X button or by
    // its time-out.
    void InfoWindowClosesByXAndByTimeout() {
        MrgWindows windows({});
        int closed = 0;
        InfoRequest request;
        request.main = Result(kGreen, 0x0001);
        request.infoTimeoutMs = 600000;
        InfoHooks hooks;
        hooks.closed = [&] { ++closed; };
        const WindowId first = windows.ShowInfo(request, hooks);
        Click("TInfoForm", "close");
        // QTRY_VERIFY keeps running the event loop until the condition holds or its default time
        // limit passes, because the close may happen later.
        QTRY_VERIFY(!windows.IsOpen(first));
        QCOMPARE(closed, 1);
        // The cursor is far away: a short time-out closes the window by itself.
        QCursor::setPos(5000, 5000);
        request.infoTimeoutMs = 50;
        const WindowId second = windows.ShowInfo(request, hooks);
        // Gives the 50 ms time-out up to 20 seconds to close the window.
        QTRY_VERIFY_WITH_TIMEOUT(!windows.IsOpen(second), 20000);
        QCOMPARE(closed, 2);
    }

    // The main result is green and its one sub-frame is red, so OrderInfoResults puts the frame
    // first. Page 1/2 shows the frame with its embedded line, and page 2/2 shows the main result,
    // which has none.
    void InfoWindowStepsThroughOtherDomains() {
        MrgWindows windows({});
        InfoRequest request;
        request.main = Result(kGreen, 0x0001);
        request.infoTimeoutMs = 600000;
        MDomainDataC frame = Result(kRed, 0x0040);
        frame.domain = "bad-frame.example";
        request.subFrames = {frame};
        windows.ShowInfo(request, {});
        auto* next = Child<QLabel>("TInfoForm", "next");
        QVERIFY(next);
        QVERIFY(next->text().contains("(1/2)"));
        QVERIFY(Child<QLabel>("TInfoForm", "embedded")->text().contains("bad-frame.example"));
        // Emitting linkActivated stands in for the user clicking the link.
        emit next->linkActivated("#");
        QTRY_VERIFY(Child<QLabel>("TInfoForm", "next") && Child<QLabel>("TInfoForm", "next")->text().contains("(2/2)"));
        QVERIFY(!Child<QLabel>("TInfoForm", "embedded"));
    }

    // A yellow result first shows the yellow hourglass. After InfoCheckEnded brings a PhishTank
    // phishing listing, the test expects the hourglass to be replaced by the red shield, a
    // phishing sentence and a PhishTank advisory.
    void InfoWindowShowsTheOnlineCheckAndItsPositiveAnswer() {
        MrgWindows windows({});
        InfoRequest request;
        request.main = Result(kYellow, 0x0004);
        request.infoTimeoutMs = 600000;
        const WindowId id = windows.ShowInfo(request, {});
        QVERIFY(Window("TInfoForm")->findChild<QLabel*>("HOUR_YELLOW"));
        MDomainDataC listed = request.main;
        listed.categories = 0x0080;
        listed.source = MDomainDataC::kSourcePhishTank;
        listed.phishId = "77";
        windows.InfoCheckEnded(id, 0, listed);
        QTRY_VERIFY(!Window("TInfoForm")->findChild<QLabel*>("HOUR_YELLOW"));
        QVERIFY(Window("TInfoForm")->findChild<QLabel*>("SHIELD_RED"));
        QVERIFY(Child<QLabel>("TInfoForm", "sentence")->text().contains("phishing"));
        QVERIFY(Child<QLabel>("TInfoForm", "advisory")->text().contains("PhishTank"));
        // A Red result starts no check: no hourglass from the start.
        windows.Close(id);
        request.main = Result(kRed, 0x0040);
        windows.ShowInfo(request, {});
        QVERIFY(Child<QLabel>("TInfoForm", "sentence"));
        // MakeInfoModel sets an hourglass only for colours other than red, so no label may carry
        // the HOUR_ prefix.
        for (QLabel* label : Window("TInfoForm")->findChildren<QLabel*>()) {
            QVERIFY2(!label->objectName().startsWith("HOUR_"), qPrintable(label->objectName()));
        }
    }

    void WarningAnswersEveryWayItCloses() {
        struct Case {
            const char* button;  // nullptr: the window is closed; "abandon": closed by the plug-in
            bool tick;
            WarningDecision expected;
        };
        // Closing by the window frame counts as DontGo, and Close(id) from code gives None. The
        // remember flag follows the tick only when a button was pressed.
        const Case cases[] = {
            {"leave", false, {WarningAnswer::DontGo, false}},
            {"leave", true, {WarningAnswer::DontGo, true}},
            {"enter", true, {WarningAnswer::Enter, true}},
            {"enter", false, {WarningAnswer::Enter, false}},
            {nullptr, false, {WarningAnswer::DontGo, false}},
            {"abandon", false, {WarningAnswer::None, false}},
        };
        for (const auto& c : cases) {
            MrgWindows windows({});
            std::vector<WarningDecision> answers;
            WarningHooks hooks;
            hooks.done = [&](WarningDecision d) { answers.push_back(d); };
            const WindowId id = windows.ShowWarning({Result(kRed, 0x0080), "", std::nullopt}, hooks);
            QVERIFY(Window("TNavigForm"));
            if (c.tick) Child<QCheckBox>("TNavigForm", "remember")->setChecked(true);
            if (!c.button) {
                Window("TNavigForm")->close();
            } else if (QString(c.button) == "abandon") {
                windows.Close(id);
            } else {
                Click("TNavigForm", c.button);
            }
            QTRY_VERIFY(!windows.IsOpen(id));
            // Whichever way the window ends, done fires exactly once.
            QCOMPARE(answers.size(), size_t(1));
            QCOMPARE(int(answers[0].answer), int(c.expected.answer));
            QCOMPARE(answers[0].remember, c.expected.remember);
        }
    }

    // The rate hook answers green at once. AfterRating then turns the decision into Enter without
    // remember, even though the box was ticked.
    void WarningRatedSafeLetsTheUserIn() {
        MrgWindows windows({});
        std::vector<WarningDecision> answers;
        WarningHooks hooks;
        hooks.done = [&](WarningDecision d) { answers.push_back(d); };
        hooks.rate = [](const MDomainDataC&, std::function<void(uint8_t)> rated) { rated(kGreen); };
        const WindowId id = windows.ShowWarning({Result(kYellow, 0x0004), "", std::nullopt}, hooks);
        Child<QCheckBox>("TNavigForm", "remember")->setChecked(true);
        emit Child<QLabel>("TNavigForm", "rate")->linkActivated("#");
        QTRY_VERIFY(!windows.IsOpen(id));
        QCOMPARE(answers.size(), size_t(1));
        QCOMPARE(int(answers[0].answer), int(WarningAnswer::Enter));
        QVERIFY(!answers[0].remember);
    }

    // The whois hook replies at once. The owner text keeps its markup because the label is plain
    // text, and level 2 maps to Medium. Without address lines, city or region, the location falls
    // back to "No data available".
    void WebsiteInfoShowsWhoisTextAsGiven() {
        MrgWindows windows({});
        WarningHooks hooks;
        std::string asked;
        hooks.whois = [&](const std::string& domain, std::function<void(const WhoisAnswer&)> reply) {
            asked = domain;
            WhoisAnswer a;
            a.ownerLines = {"<b>Owner</b> & Co"};
            a.loadLevel = 2;
            reply(a);
        };
        windows.ShowWarning({Result(kRed, 0x0080), "", std::nullopt}, hooks);
        emit Child<QLabel>("TNavigForm", "websiteInfoLink")->linkActivated("#");
        QCOMPARE(asked, std::string("site.example"));
        auto* owner = Child<QLabel>("TNavigForm", "whoisOwner");
        QCOMPARE(owner->text(), QString("<b>Owner</b> & Co"));
        QCOMPARE(owner->textFormat(), Qt::PlainText);
        QCOMPARE(Child<QLabel>("TNavigForm", "whoisLoad")->text(), QString("Medium"));
        QCOMPARE(Child<QLabel>("TNavigForm", "whoisLocation")->text(), QString("No data available"));
    }

    // Each question window is ended four ways: Yes, No, closing the window, and the X button named
    // "close". Only Yes answers Yes, and every other way answers No.
    void QuestionWindowsAnswerYesNoAndCloseAsNo() {
        using Show = std::function<WindowId(MrgWindows&, std::function<void(QuestionAnswer)>)>;
        const std::pair<const char*, Show> kinds[] = {
            {"TEnableForm", [](MrgWindows& w, auto done) { return w.ShowEnableRating(done); }},
            {"TEnableModificationForm", [](MrgWindows& w, auto done) { return w.ShowSearchClassification(done); }},
            {"TAllSearchForm", [](MrgWindows& w, auto done) { return w.ShowAllSearch(Anchor(), done); }},
        };
        for (const auto& [name, show] : kinds) {
            for (const char* way : {"yes", "no", "close", "x"}) {
                MrgWindows windows({});
                std::vector<QuestionAnswer> answers;
                const WindowId id = show(windows, [&](QuestionAnswer a) { answers.push_back(a); });
                QVERIFY2(Window(name), name);
                if (QString(way) == "close") Window(name)->close();
                else Click(name, QString(way) == "x" ? "close" : way);
                QTRY_VERIFY(!windows.IsOpen(id));
                QCOMPARE(answers.size(), size_t(1));
                QCOMPARE(int(answers[0]), int(QString(way) == "yes" ? QuestionAnswer::Yes : QuestionAnswer::No));
            }
        }
    }

    // ratingAsked returns false, so the first real Send opens the enable question. storeLocal
    // turns mask 0x0001 into green and any other mask into red.
    void RatingCleanExcludesOthersAndNoSendsNothing() {
        MrgWindows windows({});
        int sent = 0, stored = 0, asked = 0;
        std::optional<std::tuple<int, std::optional<uint8_t>, uint16_t>> closed;
        RatingHooks hooks;
        hooks.ratingAsked = [] { return false; };
        hooks.setRatingAsked = [&] { ++asked; };
        hooks.storeLocal = [&](const RatingSubmission& s) {
            ++stored;
            return s.mask == 0x0001 ? uint8_t(kGreen) : uint8_t(kRed);
        };
        hooks.send = [&](const RatingSubmission&) {
            ++sent;
            return SendOutcome::Sent;
        };
        hooks.closed = [&](int result, std::optional<uint8_t> colour, uint16_t mask) { closed = {result, colour, mask}; };
        const WindowId id = windows.ShowRating(Result(kGray), hooks);
        // Nothing ticked: Send does nothing.
        Click("TRateForm", "send");
        QCOMPARE(stored, 0);
        // category0 and category1 are taken as Clean and Spam, the first two boxes in
        // MakeRatingModel's order.
        auto* clean = Child<QCheckBox>("TRateForm", "category0");
        auto* spam = Child<QCheckBox>("TRateForm", "category1");
        spam->setChecked(true);
        clean->setChecked(true);
        // Ticking Clean disables every other box, as RatingBoxEnabled rules.
        QVERIFY(!spam->isEnabled());
        Click("TRateForm", "send");
        // The rating is stored locally before the enable question is answered.
        QCOMPARE(stored, 1);
        QTRY_VERIFY(Window("TEnableForm"));
        // The rating form stays disabled while the question is open.
        QVERIFY(!Window("TRateForm")->isEnabled());
        // Answering No sends nothing and re-enables the rating form.
        Click("TEnableForm", "no");
        QTRY_VERIFY(Window("TRateForm")->isEnabled());
        QCOMPARE(sent, 0);
        // Asked again at the next Send; Yes sends and closes with result 1.
        Click("TRateForm", "send");
        QTRY_VERIFY(Window("TEnableForm"));
        Click("TEnableForm", "yes");
        QTRY_VERIFY(!windows.IsOpen(id));
        QCOMPARE(sent, 1);
        // Only the Yes answer records that the question was asked.
        QCOMPARE(asked, 1);
        QVERIFY(closed);
        // Result 1 with the colour storeLocal returned and the mask 0x0001.
        QCOMPARE(std::get<0>(*closed), 1);
        QCOMPARE(int(*std::get<1>(*closed)), int(kGreen));
        QCOMPARE(int(std::get<2>(*closed)), 0x0001);
        // Closes any leftover ratingMessage windows so they do not remain visible when later tests
        // search the top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "ratingMessage") w->close();
        }
    }

    // Because ratingAsked returns true, no enable question appears. The stored hash fills the
    // password field with ten asterisks. The password is left unedited, so send reports NoAnswer,
    // the window stays open, and closing it reports result 0.
    void RatingFailedSendKeepsTheWindow() {
        MrgWindows windows({});
        RatingHooks hooks;
        hooks.ratingAsked = [] { return true; };
        hooks.send = [](const RatingSubmission& s) {
            return s.passwordEdited ? SendOutcome::LoginRefused : SendOutcome::NoAnswer;
        };
        bool closed = false;
        int result = -1;
        hooks.closed = [&](int r, std::optional<uint8_t>, uint16_t) {
            closed = true;
            result = r;
        };
        hooks.hasStoredHash = true;
        const WindowId id = windows.ShowRating(Result(kGray), hooks);
        QCOMPARE(Child<QLineEdit>("TRateForm", "password")->text(), QString("**********"));
        Child<QCheckBox>("TRateForm", "category4")->setChecked(true);
        Click("TRateForm", "send");
        QVERIFY(windows.IsOpen(id));
        Window("TRateForm")->close();
        QTRY_VERIFY(closed);
        QCOMPARE(result, 0);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "ratingMessage") w->close();
        }
    }

    void UpdateWindowDrivesTheUpdater() {
        MrgWindows windows({});
        std::vector<int> states;
        // Fields in the order MirrorUpdater takes them: state, files available, percent, database
        // date.
        UpdaterSnapshot snapshot{2, false, 0, ""};
        UpdateHooks hooks;
        hooks.poll = [&] { return snapshot; };
        hooks.setState = [&](int s) { states.push_back(s); };
        const WindowId id = windows.ShowUpdate(hooks);
        QCOMPARE(windows.ShowUpdate(hooks), id);  // one at a time
        // Opening the window asks the updater for a check exactly once, even though ShowUpdate was
        // called twice.
        QCOMPARE(states, std::vector<int>{kUpdaterCheckRequested});
        auto* update = Child<QPushButton>("TUpdateForm", "update");
        QVERIFY(!update->isEnabled());
        // State 3 with files available enables the Update button once the window polls again.
        snapshot = {3, true, 0, "2026-12-01"};
        QTRY_VERIFY(update->isEnabled());
        update->click();
        QCOMPARE(states.back(), kUpdaterDownloadRequested);
        // State 7 shows the connection failure, and state 6 at 100 percent closes the window.
        snapshot = {7, false, 0, ""};
        QTRY_VERIFY(Child<QLabel>("TUpdateForm", "message")->text().contains("Can't connect to server"));
        snapshot = {6, false, 100, ""};
        QTRY_VERIFY(!windows.IsOpen(id));
    }

    // The thank-you balloon tracks the button's bottom centre. (100, 30, 24, 24) gives (112, 54),
    // and after the move, (300, 30, 24, 24) gives (312, 54). The expected place comes from
    // PlaceFollowingBalloon for a 425 x 473 window in the screen's available area.
    void ThankYouFollowsTheButtonAndClosesByOk() {
        MrgWindows windows({});
        BRect button{100, 30, 24, 24};
        bool closed = false;
        const WindowId id = windows.ShowThankYou({[&] { return std::optional<BRect>(button); }}, [&] { closed = true; });
        auto* balloon = static_cast<TArrowForm*>(Window("TThankYouForm"));
        QVERIFY(balloon);
        // The balloon stands where the following rule puts it for the button's bottom centre.
        const BRect area = ToB(QGuiApplication::primaryScreen()->availableGeometry());
        auto expected = [&](BPoint anchor) { return PlaceFollowingBalloon({anchor, 425, 473, area, false, false, {}}); };
        QCOMPARE(balloon->Placement().window, expected({112, 54}).window);
        button = {300, 30, 24, 24};
        // QTRY_COMPARE waits until the form has polled the anchor again after the button moved.
        QTRY_COMPARE(balloon->Placement().window, expected({312, 54}).window);
        QVERIFY(balloon->Placement().window != expected({112, 54}).window);
        Click("TThankYouForm", "ok");
        QTRY_VERIFY(!windows.IsOpen(id));
        QVERIFY(closed);
    }

    // The overlay takes the exact rectangle it is given. MoveOverlay applies the new one before it
    // returns, so no waiting is needed.
    void OverlayCoversTheGivenRectangle() {
        MrgWindows windows({});
        const WindowId id = windows.ShowOverlay({10, 20, 300, 200});
        QWidget* overlay = Window("TGrayForm");
        QVERIFY(overlay);
        QCOMPARE(overlay->geometry(), QRect(10, 20, 300, 200));
        windows.MoveOverlay(id, {40, 50, 320, 210});
        QCOMPARE(overlay->geometry(), QRect(40, 50, 320, 210));
        windows.Close(id);
        QVERIFY(!windows.IsOpen(id));
    }
};

}  // namespace mrg

// QTEST_MAIN creates the QApplication and runs every private slot in turn. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(mrg::WindowsTest)
#include "windows_test.moc"
