// The notification windows on Qt's offscreen platform: the countdown (pause under the mouse,
// stop for good, close at 0) and the result of each window kind whichever way it closes.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "tray/app/notify_form.h"

using nv::WindowClose;
using nv::WindowKind;
using nvtray::TNotifyForm;

namespace {

nv::TrText T(const char* english) { return {"", english}; }

// A window of the kind as the logic builds it: the choices and results that matter here.
nv::WindowModel ModelOf(WindowKind kind) {
    nv::WindowModel model;
    model.kind = kind;
    model.countdownText = T("File protection will be automatically enabled in %s second(s).");
    model.countdownPaused = T("Countdown paused");
    model.stopCountdown = T("Stop Countdown");
    model.okButton = T("OK");
    model.file.name = "mine.txt";
    model.process.name = "rm";
    model.allowBox = {.visible = true, .enabledOnlyWithChoice = true, .text = T("Always allow this process to delete .TXT files"), .extension = ".TXT"};
    model.timeList = {T("for the next 5 minutes"), T("for the next 15 minutes"), T("for the next 30 minutes")};
    // Only the kinds under test get choices; any other kind, such as InfoOne, has no choices and a
    // 15-second countdown. TurnOff sets no seconds, drops the allow box and makes Cancel the
    // default.
    switch (kind) {
        case WindowKind::AskOne:
            model.countdownSeconds = 60;
            model.choices = {{.result = nv::kAnswerProtect, .text = T("Protect this custom file/folder (Recommended)")},
                             {.result = nv::kAnswerAllow, .text = T("Allow deletion of this custom file/folder"), .enablesAllowBox = true}};
            break;
        case WindowKind::AskAttack:
            model.countdownSeconds = 60;
            model.choices = {{.result = nv::kAnswerProtect, .text = T("Protect")},
                             {.result = nv::kAnswerAllow, .text = T("Allow deletion of this protected file/folder"), .enablesAllowBox = true},
                             {.result = 0, .text = T("Protect all protected files/folders && don't notify me"), .withList = true}};
            break;
        case WindowKind::InfoAttack:
            model.countdownSeconds = 20;
            // Here the allow box is not tied to a choice, so it stays enabled whatever is checked.
            model.allowBox.enabledOnlyWithChoice = false;
            model.choices = {{.result = 0, .text = T("Don't notify me about this continuous attack"), .withList = true},
                             {.result = nv::kAnswerProtect, .text = T("Notify me about attacks on each file/folder")}};
            break;
        case WindowKind::TurnOff:
            model.allowBox = {};
            model.cancelButton = T("Cancel");
            model.cancelIsDefault = true;
            model.timeList = {T("1 minute"), T("2 minutes"), T("3 minutes")};
            model.choices = {{.result = nv::kTurnOffReboot, .text = T("On computer reboot")},
                             {.result = 0, .text = T("In"), .withList = true},
                             {.result = nv::kTurnOffUserRequest, .text = T("On user's request only")}};
            break;
        default:
            model.countdownSeconds = 15;
            break;
    }
    return model;
}

// The ways a window can be closed, as a user does it.
enum class Way { Ok, CloseButton, Escape, Countdown };

// Closes the window as a user would. For the countdown it calls Tick until the window hides,
// capped at 100 calls, which is more than the longest countdown here of 60 seconds.
void CloseThe(TNotifyForm& form, Way way) {
    switch (way) {
        case Way::Ok:
            QTest::mouseClick(form.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            break;
        case Way::CloseButton:
            QTest::mouseClick(form.findChild<QWidget*>("btnClose"), Qt::LeftButton);
            break;
        case Way::Escape:
            QTest::keyClick(&form, Qt::Key_Escape);
            break;
        case Way::Countdown:
            for (int i = 0; i < 100 && form.isVisible(); ++i) form.Tick();
            break;
    }
}

}  // namespace

class NotifyFormTest : public QObject {
    Q_OBJECT
private slots:
    // Traces the count: 60 becomes 59 after one tick, two ticks under the mouse are ignored, and
    // it reaches 58 after leaving. After the stop, 70 more ticks, more than the 58 left, neither
    // change the count nor close the window.
    void countdownPausesUnderTheMouseAndStopsForGood() {
        TNotifyForm form(ModelOf(WindowKind::AskOne));
        form.show();
        auto* bar = form.findChild<QLabel*>("lblCountdown");
        QVERIFY(bar != nullptr);
        QCOMPARE(bar->text(), QString("File protection will be automatically enabled in 60 second(s)."));
        form.Tick();
        QCOMPARE(form.SecondsLeft(), 59);
        QVERIFY(bar->text().contains("59"));
        form.SetMouseOver(true);
        form.Tick();
        form.Tick();
        QCOMPARE(form.SecondsLeft(), 59);
        QCOMPARE(bar->text(), QString("Countdown paused"));
        form.SetMouseOver(false);
        form.Tick();
        QCOMPARE(form.SecondsLeft(), 58);
        QTest::mouseClick(form.findChild<QPushButton*>("btnStopCountdown"), Qt::LeftButton);
        QVERIFY(form.CountdownStopped());
        QVERIFY(bar->text().isEmpty());
        for (int i = 0; i < 70; ++i) form.Tick();
        QCOMPARE(form.SecondsLeft(), 58);
        QVERIFY(form.isVisible());
    }

    void aClickIntoTheWindowStopsTheCountdown() {
        // A label and a radio button are both ordinary widgets of the window, so a press on either
        // stops the countdown through the application filter.
        for (const char* where : {"lblFileName", "choice1"}) {
            TNotifyForm form(ModelOf(WindowKind::AskOne));
            form.show();
            QWidget* target = form.findChild<QWidget*>(where);
            QVERIFY2(target != nullptr, where);
            QTest::mouseClick(target, Qt::LeftButton);
            QVERIFY2(form.CountdownStopped(), where);
            form.Tick();
            QCOMPARE(form.SecondsLeft(), 60);
        }
    }

    // InfoOne takes the default 15 seconds: 14 ticks leave one second with the window still shown,
    // and the 15th closes it.
    void theCountdownClosesTheWindowAtZero() {
        TNotifyForm form(ModelOf(WindowKind::InfoOne));
        form.show();
        for (int i = 0; i < 14; ++i) form.Tick();
        QVERIFY(form.isVisible());
        form.Tick();
        QVERIFY(!form.isVisible());
        QCOMPARE(form.State().closedBy, WindowClose::Countdown);
    }

    void theTurnOffWindowHasNoCountdown() {
        TNotifyForm form(ModelOf(WindowKind::TurnOff));
        QVERIFY(form.findChild<QLabel*>("lblCountdown") == nullptr);
        QVERIFY(form.findChild<QPushButton*>("btnCancel") != nullptr);
    }

    // Each ask or information row runs with all four closing ways and expects the same result for
    // each. Turn off rows have no countdown; there the close button or Escape gives 0 where OK
    // with the same choice and list index gives 3.
    void resultOfEachKindWhicheverWayItCloses_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("listIndex");
        QTest::addColumn<bool>("tickBox");
        QTest::addColumn<int>("way");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("allow");
        const int ask = int(WindowKind::AskOne), attack = int(WindowKind::AskAttack);
        const int info = int(WindowKind::InfoAttack), off = int(WindowKind::TurnOff);
        for (Way way : {Way::Ok, Way::CloseButton, Way::Escape, Way::Countdown}) {
            const QByteArray w = QByteArray::number(int(way));
            QTest::newRow("ask protect " + w) << ask << 0 << 0 << false << int(way) << -1 << false;
            QTest::newRow("ask allow+box " + w) << ask << 1 << 0 << true << int(way) << -2 << true;
            QTest::newRow("attack allow " + w) << attack << 1 << 0 << false << int(way) << -2 << false;
            QTest::newRow("attack silence 30 " + w) << attack << 2 << 2 << false << int(way) << 3 << false;
            QTest::newRow("info silence 15+box " + w) << info << 0 << 1 << true << int(way) << 2 << true;
            QTest::newRow("info each " + w) << info << 1 << 0 << false << int(way) << -1 << false;
        }
        QTest::newRow("turn off in 3 min, OK") << off << 1 << 2 << false << int(Way::Ok) << 3 << false;
        QTest::newRow("turn off user request, OK") << off << 2 << 0 << false << int(Way::Ok) << -2 << false;
        QTest::newRow("turn off reboot, OK") << off << 0 << 0 << false << int(Way::Ok) << -1 << false;
        QTest::newRow("turn off in, close button") << off << 1 << 2 << false << int(Way::CloseButton) << 0 << false;
        QTest::newRow("turn off in, Escape") << off << 1 << 2 << false << int(Way::Escape) << 0 << false;
    }
    void resultOfEachKindWhicheverWayItCloses() {
        QFETCH(int, kind);
        QFETCH(int, choice);
        QFETCH(int, listIndex);
        QFETCH(bool, tickBox);
        QFETCH(int, way);
        QFETCH(int, result);
        QFETCH(bool, allow);
        TNotifyForm form(ModelOf(WindowKind(kind)));
        form.show();
        // Chosen with the keyboard: a click into the window would stop the countdown.
        form.findChild<QRadioButton*>(QString("choice%1").arg(choice))->setFocus();
        // Space on the focused radio button checks it without a mouse press. The list index is set
        // directly for the same reason.
        QTest::keyClick(form.findChild<QRadioButton*>(QString("choice%1").arg(choice)), Qt::Key_Space);
        if (auto* list = form.findChild<QComboBox*>("timeList")) list->setCurrentIndex(listIndex);
        if (tickBox) {
            auto* box = form.findChild<QAbstractButton*>("allowBox");
            // The box is checked for being enabled first, since a disabled box ignores the key.
            QVERIFY(box->isEnabled());
            QTest::keyClick(box, Qt::Key_Space);
        }
        // Confirms that none of the input above stopped the countdown, which the Countdown way
        // needs in order to close the window.
        QCOMPARE(form.CountdownStopped(), false);
        CloseThe(form, Way(way));
        QVERIFY(!form.isVisible());
        const nv::WindowResult got = form.Result();
        QCOMPARE(got.result, result);
        QCOMPARE(got.allowProcess, allow);
    }

    void theAllowBoxIsEnabledOnlyWithTheAllowChoice() {
        TNotifyForm form(ModelOf(WindowKind::AskOne));
        form.show();
        auto* box = form.findChild<QAbstractButton*>("allowBox");
        // Only choice1 has enablesAllowBox, so the box follows it: enabled after clicking choice1,
        // disabled again after choice0.
        QVERIFY(!box->isEnabled());
        QTest::mouseClick(form.findChild<QRadioButton*>("choice1"), Qt::LeftButton);
        QVERIFY(box->isEnabled());
        QTest::mouseClick(form.findChild<QRadioButton*>("choice0"), Qt::LeftButton);
        QVERIFY(!box->isEnabled());
    }

    // The kind's panel is 420 x 191: the window adds 16 across and 75 down (the frame and the
    // button bar), 21 more with a countdown bar. Texts that need more make it taller, never wider.
    void theWindowHasThePanelSizeWhereItsTextsFit_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<int>("height");  // 0: taller than the panel's size
        // TurnOff has no countdown bar, so it expects 191 + 75; InfoOne has one and expects 21
        // more. The long hint repeats a sentence 80 times to force wrapping past the panel height.
        QTest::newRow("turn off") << int(WindowKind::TurnOff) << QString() << 191 + 75;
        QTest::newRow("information") << int(WindowKind::InfoOne) << QString() << 191 + 75 + 21;
        QTest::newRow("information with a long hint") << int(WindowKind::InfoOne) << QString("A long hint. ").repeated(80) << 0;
    }
    void theWindowHasThePanelSizeWhereItsTextsFit() {
        QFETCH(int, kind);
        QFETCH(QString, hint);
        QFETCH(int, height);
        nv::WindowModel model = ModelOf(WindowKind(kind));
        model.caption = T("Attempt to delete a file/folder blocked!");
        model.hint = nv::TrText{"", hint.toStdString()};
        if (model.countdownSeconds > 0) model.countdownText = T("This window automatically disappears in %s second(s).");
        TNotifyForm form(model);
        form.show();
        // Waiting for exposure makes sure the show-time sizing has run before the sizes are read.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The width is the same for every row, because texts never widen the window.
        QCOMPARE(form.width(), 420 + 16);
        if (height > 0) {
            QCOMPARE(form.height(), height);
        } else {
            QVERIFY2(form.height() > 191 + 75 + 21, qPrintable(QString::number(form.height())));
            auto* label = form.findChild<QLabel*>("lblHint");
            QVERIFY(label != nullptr);
            // The label is at least as tall as its wrapped text needs at its width, so no line is
            // cut off.
            QVERIFY(label->height() >= label->heightForWidth(label->width()));
        }
    }

    void theKeyboardChoosesLikeAUser() {
        // Focus sits on the selected choice; Down selects the next, Return is OK.
        TNotifyForm form(ModelOf(WindowKind::AskOne));
        form.show();
        // Making the window active lets the focus land on the choice that showEvent chose.
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(QApplication::focusWidget() != nullptr);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("choice0"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("choice1"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!form.isVisible());
        // Return pressed the default OK with choice1 checked, giving the same -2 as the allow row
        // of the data table.
        QCOMPARE(form.Result().result, -2);
    }
};

QTEST_MAIN(NotifyFormTest)
#include "notify_form_test.moc"
