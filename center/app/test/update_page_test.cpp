// The Update page on the offscreen platform in each state: before a check, nothing new, each
// offer (application, definitions, both), the Update button and its box, progress, an update
// completed, a package refused and a failed check; and a failed check reaching the page
// through the window's "wmNorvaneCenter".
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "addon/engine/online/test/refservice_process.h"
#include "center/app/center_pages.h"
#include "center/app/main_form.h"
#include "center/app/update_page.h"
#include "center/logic/center_messages.h"
#include "center/update/update_offer.h"
#include "common/defs/def_file.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "testing/process_runner.h"
#include "platform/winmsg/winmsg.h"
#include "testing/temp_root.h"

namespace {

// Holds only the installed versions: completed and succeeded stay unset, which is what ShowCurrent
// gets before any check.
nv::CheckResult Current() {
    nv::CheckResult r;
    r.currentApp = "1.0.0.50";
    r.currentDef = "1.0.0.005";
    return r;
}

// A finished, successful check; passing the values from Current() for app or def means nothing
// newer for that part.
nv::CheckResult Offer(const char* app, const char* def) {
    nv::CheckResult r = Current();
    r.completed = r.succeeded = true;
    r.appVersion = app;
    r.appUrl = "http://127.0.0.1/APP.cab";
    r.defVersion = def;
    r.defUrl = "http://127.0.0.1/BIN_NVDATA.cab";
    return r;
}

// QColor::name() gives lowercase "#rrggbb", so these look for the exact text that ShowVersion and
// Render put into a label's style sheet.
bool IsRed(const QLabel* label) { return label->styleSheet().contains("#d01010"); }
bool IsGreen(const QLabel* label) { return label->styleSheet().contains("#3b8a2e"); }

}  // namespace

class UpdatePageTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init before and cleanup after each test slot, so each test gets its own empty
    // root.
    void init() { root_ = std::make_unique<nvtest::TempRoot>(); }
    void cleanup() { root_.reset(); }

    void BeforeACheckOnlyTheCurrentVersionsShow() {
        // Built with no parent and no check thread, the page shows only what the test feeds it.
        nvcenter::TUpdatePageView page(nullptr);
        page.ShowCurrent(Current());
        QCOMPARE(page.CurrentApp()->text(), QString("1.0.0.50"));
        QCOMPARE(page.CurrentDef()->text(), QString("1.0.0.005"));
        QCOMPARE(page.AvailableApp()->text(), QString("N/A"));
        QCOMPARE(page.AvailableDef()->text(), QString("N/A"));
        QVERIFY(!page.UpdateButton()->isEnabled());
        QVERIFY(!page.DefinitionsOnlyBox()->isEnabled());
        QCOMPARE(page.StatusLabel()->text(), QString());
    }

    void NothingNewIsSaidInGreen() {
        nvcenter::TUpdatePageView page(nullptr);
        // Both offered versions equal the current ones, so nothing is newer.
        page.Checked(Offer("1.0.0.50", "1.0.0.005"));
        QCOMPARE(page.StatusLabel()->text(), QString(nv::kNoNewVersions));
        QVERIFY(IsGreen(page.StatusLabel()));
        QVERIFY(!page.UpdateButton()->isEnabled());
        QVERIFY(!IsRed(page.AvailableApp()));
        QVERIFY(page.UpToDate());
    }

    void EachOfferSetsTheBoxAndTheButton() {
        struct Case {
            const char* app;
            const char* def;
            bool boxChecked, boxEnabled, appRed, defRed;
        };
        // The rows are app only, definitions only, and both. The box is forced on and disabled
        // when only definitions are offered, off and disabled for the application alone, and off
        // but free to change when both are offered.
        const Case cases[] = {{"1.0.0.51", "1.0.0.005", false, false, true, false},
                              {"1.0.0.50", "1.0.0.006", true, false, false, true},
                              {"1.0.0.51", "1.0.0.006", false, true, true, true}};
        for (const Case& c : cases) {
            // A new page for each case, so no state from the previous case carries over.
            nvcenter::TUpdatePageView page(nullptr);
            page.Checked(Offer(c.app, c.def));
            QCOMPARE(page.AvailableApp()->text(), QString(c.app));
            QCOMPARE(page.AvailableDef()->text(), QString(c.def));
            QCOMPARE(IsRed(page.AvailableApp()), c.appRed);
            // Bold follows red because ShowVersion sets both from the same "newer" flag.
            QCOMPARE(page.AvailableApp()->font().bold(), c.appRed);
            QCOMPARE(IsRed(page.AvailableDef()), c.defRed);
            QVERIFY(page.UpdateButton()->isEnabled());
            QCOMPARE(page.DefinitionsOnlyBox()->isChecked(), c.boxChecked);
            QCOMPARE(page.DefinitionsOnlyBox()->isEnabled(), c.boxEnabled);
            QCOMPARE(page.StatusLabel()->text(), QString(nv::kNewVersionsAvailable));
            QVERIFY(IsRed(page.StatusLabel()));
            QVERIFY(!page.UpToDate());
        }
    }

    void UpdateAsksForWhatTheBoxLeaves() {
        nvcenter::TUpdatePageView page(nullptr);
        std::optional<std::pair<bool, bool>> asked;
        // With no check thread, this callback takes the place of the one StartChecking would set,
        // so it sees the request directly.
        page.SetInstallRequest([&](bool app, bool defs) { asked = std::make_pair(app, defs); });
        page.Checked(Offer("1.0.0.51", "1.0.0.006"));
        // A real click emits toggled, which stores definitions-only in the offer; setChecked
        // inside Render would not, because signals are blocked there.
        page.DefinitionsOnlyBox()->click();
        QVERIFY(page.DefinitionsOnlyBox()->isChecked());
        page.UpdateButton()->click();
        QVERIFY(asked.has_value());
        // With the box checked, only the definitions are asked for, even though the application is
        // newer too.
        QCOMPARE(*asked, std::make_pair(false, true));
        // After a press, both controls stay disabled until a new outcome comes in.
        QVERIFY(!page.UpdateButton()->isEnabled());
        QVERIFY(!page.DefinitionsOnlyBox()->isEnabled());
    }

    void ProgressThenCompletion() {
        nvcenter::TUpdatePageView page(nullptr);
        page.Checked(Offer("1.0.0.50", "1.0.0.006"));
        // Progress text is shown with red set to false, in the plain colour.
        page.ShowStatus("BIN_NVDATA-1.0.0.006.cab 1.00 KB / 2.00 KB", false);
        QCOMPARE(page.StatusLabel()->text(), QString("BIN_NVDATA-1.0.0.006.cab 1.00 KB / 2.00 KB"));
        QVERIFY(!IsRed(page.StatusLabel()));
        nv::CheckResult done = Offer("1.0.0.50", "1.0.0.006");
        done.currentDef = "1.0.0.006";
        // currentDef now equals the offered version, so the definitions cell is no longer newer
        // and loses its red.
        done.finished = true;
        page.UpdateFinished(done);
        QCOMPARE(page.CurrentDef()->text(), QString("1.0.0.006"));
        QVERIFY(!IsRed(page.AvailableDef()));
        QCOMPARE(page.StatusLabel()->text(), QString(nv::kUpdateCompleted));
        QVERIFY(IsGreen(page.StatusLabel()));
    }

    void ARefusedPackageSaysWhyInRed() {
        nvcenter::TUpdatePageView page(nullptr);
        page.Checked(Offer("1.0.0.50", "1.0.0.006"));
        nv::CheckResult refused = Offer("1.0.0.50", "1.0.0.006");
        refused.failure = "BIN_NVDATA-1.0.0.006.cab: the package could not be verified";
        page.UpdateFinished(refused);
        QCOMPARE(page.StatusLabel()->text(), QString::fromStdString(refused.failure));
        QVERIFY(IsRed(page.StatusLabel()));
        // A refused package leaves the current version unchanged.
        QCOMPARE(page.CurrentDef()->text(), QString("1.0.0.005"));
    }

    // Message 4 to the window's "classNorvaneCenter" lands in the page's status line.
    void AFailedCheckReachesThePageThroughTheWindow() {
        // A real main window opened on the Update page; the user data file lives in this test's
        // temp root.
        nvcenter::TMainForm form(nv::CenterPage::Update, (root_->path() / "USER_NVDATA.TXT").string());
        QVERIFY(form.IsCreated());
        const win::HWND window = win::FindWindow(nv::kCenterWindowClass);
        QVERIFY(window != nullptr);
        // Posts the registered center message with the check-failed code as wParam; the post is
        // asynchronous, so the status line changes only once the window handles it.
        QVERIFY(win::PostMessage(window, win::RegisterWindowMessage(nv::kMsgCenter), nv::kCenterVersionCheckFailed, 0));
        auto* status = form.UpdatePageView()->StatusLabel();
        // QTRY keeps processing events and retrying for up to 20000 ms until the posted message
        // has been handled.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString(nv::kVersionCheckFailed), 20000);
        QVERIFY(IsRed(status));
    }

    // A real check thread against the reference version service: its messages reach the
    // page through the window, "Update" installs the signed definitions, and the outcome shows.
    void ACheckAndAnUpdateRunThroughTheWindow() {
        win::InitMachineRoot();
        const std::string folder = "C:\\Program Files\\Norvane\\";
        const std::filesystem::path program = *win::DrivePathToHost(folder);
        const std::filesystem::path packages = root_->path() / "packages";
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(packages);
        std::filesystem::copy_file(nvtest::BuildBinDir() / "Norvane_srv.exe", program / "Norvane.exe");
        // Both definition files are written with EncodeDefFile; the offered one has one more entry
        // and a higher version.
        nv::WriteFileAtomically((program / "BIN_NVDATA.HCF").string(), nv::EncodeDefFile("1.0.0.005", {{1, 2}}, true));
        const std::filesystem::path offered = root_->path() / "BIN_NVDATA.HCF";
        nv::WriteFileAtomically(offered.string(), nv::EncodeDefFile("1.0.0.006", {{1, 2}, {3, 4}}, true));
        const std::string nvpack = (nvtest::BuildBinDir() / "nvpack").string();
        const std::string package = (packages / "BIN_NVDATA-1.0.0.006.cab").string();
        QCOMPARE(nvtest::RunProcess({nvpack, "make", package, offered.string()}).exitCode, 0);
        QCOMPARE(nvtest::RunProcess({nvpack, "sign", package}).exitCode, 0);
        mrgtest::RefService service("version", {"--packages", packages.string()}, root_->path() / "journal");
        QVERIFY(service.Port() != 0);
        // With the last check set to now, the time difference in StartFirstPage is about 0, so no
        // information page thread is started during the test.
        nv::WriteDateTime(nv::kValLastFPCheck, nv::NowAsDateTime());  // no information page today

        nvcenter::TMainForm form(nv::CenterPage::Update, (root_->path() / "USER_NVDATA.TXT").string());
        QVERIFY(form.IsCreated());
        nv::UpdateContext context;
        context.programFolder = folder;
        context.configUrl = service.Url("/hc.asmx/GetVersionENC?i=%cfg_i%&u=%cfg_u%&p=%cfg_p%");
        context.userId = "NVWXPSP240E5C2B6A5A1E340";
        // No start pause, so the check begins right away.
        context.startPauseMs = 0;
        auto* page = form.UpdatePageView();
        // The explicit context replaces UpdateContext::FromSettings, so the thread talks to this
        // service with this folder and user.
        page->StartChecking(win::FindWindow(nv::kCenterWindowClass), context);
        QTRY_COMPARE_WITH_TIMEOUT(page->StatusLabel()->text(), QString(nv::kNewVersionsAvailable), 20000);
        QCOMPARE(page->CurrentDef()->text(), QString("1.0.0.005"));
        QCOMPARE(page->AvailableDef()->text(), QString("1.0.0.006"));
        // Only the definitions are newer, so the box comes up checked, as in the definitions-only
        // case above.
        QVERIFY(page->DefinitionsOnlyBox()->isChecked());
        QVERIFY(!page->UpToDate());
        // The Center page says so too.
        auto centerSays = [&](const QString& text) {
            // Looks through every QLabel under the Center page for one with exactly this text.
            for (const QLabel* label : form.CenterPageView()->findChildren<QLabel*>())
                if (label->text() == text) return true;
            return false;
        };
        QVERIFY(centerSays("Your Norvane needs to be updated."));

        // The click goes through PressUpdate to installRequest_, which StartChecking set to
        // forward to the thread's RequestInstall.
        page->UpdateButton()->click();
        QVERIFY(!page->UpdateButton()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(page->StatusLabel()->text(), QString(nv::kUpdateCompleted), 20000);
        QCOMPARE(page->CurrentDef()->text(), QString("1.0.0.006"));
        QCOMPARE(QString::fromStdString(nv::CurrentDefinitionVersion(folder)), QString("1.0.0.006"));
        QVERIFY(nv::ReadDateTime(nv::kValLastUpdate, 0) > 0);
        QVERIFY(centerSays("The application and database are fully up-to-date."));
    }

private:
    std::unique_ptr<nvtest::TempRoot> root_;
};

// QTEST_MAIN creates the QApplication and runs each private slot in turn, with init and cleanup
// around each one.
QTEST_MAIN(UpdatePageTest)
#include "update_page_test.moc"
