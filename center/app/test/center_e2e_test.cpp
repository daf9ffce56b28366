// The control center end to end: Norvane_srv as a real process in a fresh machine root (it
// loads nv_prot.sys, so drive C: is filtered through FUSE), the real Norvane_Tray offscreen,
// and the center's window in this process, driven as a user drives it; `rm` runs as its own
// process against a file the center protects or releases.
#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "center/app/center_pages.h"
#include "center/app/drive_dialog.h"
#include "center/app/info_pane.h"
#include "center/app/main_form.h"
#include "center/app/test/modal_answers.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"
#include "platform/drives/drives.h"
#include "platform/machine/machine.h"
#include "platform/winmsg/winmsg.h"
#include "service/filter/test/driver_support.h"
#include "testing/process_runner.h"
#include "testing/wait_for.h"

namespace fs = std::filesystem;
using nvcentertest::ModalAnswers;
using nvfilter::ReadText;
using nvfilter::WriteText;
using nvtest::WaitFor;

class CenterEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // An empty text means every prerequisite is there; otherwise the text becomes the failure
        // message and the test stops before changing anything.
        const std::string missing = nvfilter::MissingPrerequisite();
        QVERIFY2(missing.empty(), missing.c_str());
        root_ = std::make_unique<nvtest::TempRoot>();
        ::setenv("NORVANE_SESSION", std::to_string(100 + (::getpid() % 800)).c_str(), 1);
        win::InitMachineRoot();
        // The dereferences expect C: and the program folder to map to host paths once the machine
        // root is set up.
        c_ = *win::DrivePathToHost("C:\\");
        program_ = *win::DrivePathToHost("C:\\Program Files\\Norvane\\");
        fs::create_directories(program_);
        fs::permissions(program_, fs::perms(0755));
        // The built service and tray are copied into the program folder and made executable, so
        // both run from there.
        for (const char* file : {"Norvane_srv.exe", "Norvane_Tray.exe"}) {
            fs::copy_file(nvtest::BuildBinDir() / file, program_ / file);
            fs::permissions(program_ / file, fs::perms(0755));
        }
        WriteText(root_->path() / "definitions.txt", "%SYSDIR%\\drivers\\etc\\hosts\n");
        auto built = nvtest::RunProcess({(nvtest::BuildBinDir() / "nvdefgen").string(), "build",
                                         (root_->path() / "definitions.txt").string(), "1.0.0.1",
                                         (program_ / "BIN_NVDATA.HCF").string()});
        QVERIFY2(built.exitCode == 0, built.err.c_str());
        fs::create_directories(c_ / "docs");
        WriteText(c_ / "docs" / "mine.txt", "custom file\n");
        // An empty user list means each test starts with no custom entries.
        WriteText(program_ / "USER_NVDATA.TXT", "");
        // These settings are written before the service and the tray are started.
        nv::WriteInt(nv::kValShowStartupScreen, 0);
        nv::WriteInt(nv::kValProtectionMode, 2);
        nv::WriteString(nv::kValCloseApp, "1");
        serviceLog_ = root_->path() / "service.log";
        trayLog_ = root_->path() / "tray.log";
        // The service comes first: StartTray waits for a "login_answer" line in the service's log.
        StartService();
        StartTray();
    }
    void cleanup() {
        // The tray is killed first; the service is asked to stop through its event and killed only
        // if it has not exited within 20000 ms; the driver is unloaded before the root is removed.
        nvtest::KillChild(tray_);
        if (service_ > 0) {
            Nvadm({"event", "set", "Global\\evNorvaneStopService"});
            if (nvtest::WaitExit(service_, 20000) < 0) nvtest::KillChild(service_);
        }
        nvfilter::UnloadDriverAndWait();
        root_.reset();
    }

    // Adding the file on the Custom page makes rm of it ask the tray (and be denied in Deny &
    // Report mode); removing it lets rm pass.
    void custom_page_adds_and_removes_protection() {
        // An unlisted file being removable sets the baseline that the denial later is measured
        // against.
        QVERIFY2(RmPasses(c_ / "docs" / "spare.txt", true), "an unlisted file is not protected");
        TMainFormHolder form(ListFile());
        auto* addFile = form->CustomPageView()->findChild<QPushButton*>("btnAddFile");
        // The handler answers the modal that the click opens; Left() at zero shows it was used.
        ModalAnswers choose({[](QWidget* modal) {
            auto* dialog = qobject_cast<nvcenter::TDriveDialog*>(modal);
            QVERIFY2(dialog != nullptr, "the file dialog is open");
            QVERIFY(dialog->Select("C:\\docs\\mine.txt"));
            dialog->OkButton()->click();
        }});
        addFile->click();
        QCOMPARE(choose.Left(), size_t{0});
        QCOMPARE(form->CustomPageView()->ListView()->topLevelItemCount(), 1);

        // Questions are counted before the rm, so a larger count afterwards shows the rm raised a
        // new one.
        const int asked = Questions();
        QVERIFY2(WaitFor([&] { return Count("LoadUserDBLists: filez 1 ") == 1; }), ReadText(serviceLog_).c_str());
        QVERIFY(nvfilter::Denied(Rm()));
        QVERIFY(fs::exists(c_ / "docs" / "mine.txt"));
        QVERIFY(Questions() > asked);

        QTreeWidget* view = form->CustomPageView()->ListView();
        view->topLevelItem(0)->setSelected(true);
        form->CustomPageView()->findChild<QPushButton*>("btnRemoveSelected")->click();
        QCOMPARE(view->topLevelItemCount(), 0);
        // Waiting for at least two "filez 0" lines keeps one logged before the file was added from
        // ending the wait alone.
        QVERIFY2(WaitFor([&] { return Count("LoadUserDBLists: filez 0 ") >= 2; }), ReadText(serviceLog_).c_str());
        const auto passed = Rm();
        QVERIFY2(passed.exitCode == 0, passed.err.c_str());
        QVERIFY(!fs::exists(c_ / "docs" / "mine.txt"));
    }

    // A mode saved on the Mode page reaches the tray at once: Protection Disabled lets rm pass,
    // Deny & Report denies it again; closing the window leaves the protection on.
    void mode_page_changes_the_trays_answers_and_closing_keeps_protection() {
        // The list file is written directly and the service is told through its event to read it
        // again.
        WriteText(program_ / "USER_NVDATA.TXT", "c:\\docs\\mine.txt\r\n");
        Nvadm({"event", "set", "Global\\evNorvaneRefreshUserData"});
        QVERIFY2(WaitFor([&] { return Count("LoadUserDBLists: filez 1 ") == 1; }), ReadText(serviceLog_).c_str());
        QVERIFY(nvfilter::Denied(Rm()));
        {
            TMainFormHolder form(ListFile());
            QVERIFY(form->GoToPage(nv::CenterPage::Mode));
            SaveMode(*form, 0);
            QVERIFY2(WaitFor([&] { return Rm().exitCode == 0 && !fs::exists(c_ / "docs" / "mine.txt"); }),
                     ReadText(trayLog_).c_str());
            // The tray's icon turns to the disabled picture, and back when protection returns.
            QVERIFY2(WaitFor([&] { return !TrayIconChanges().empty() && TrayIconChanges().back() == "TRAY_DIS"; }),
                     ReadText(trayLog_).c_str());
            // The count at this point makes the next wait require a new icon entry, not the
            // earlier "TRAY_ICON".
            const size_t changes = TrayIconChanges().size();
            SaveMode(*form, 2);
            // Until the tray has the new mode an rm passes; the file is made again for each try.
            QVERIFY2(WaitFor([&] {
                         if (!fs::exists(c_ / "docs" / "mine.txt")) WriteText(c_ / "docs" / "mine.txt", "again\n");
                         return nvfilter::Denied(Rm());
                     }),
                     ReadText(trayLog_).c_str());
            QVERIFY2(WaitFor([&] {
                         const std::vector<std::string> icons = TrayIconChanges();
                         return icons.size() > changes && icons.back() == "TRAY_ICON";
                     }),
                     ReadText(trayLog_).c_str());
            // The window is closed inside the block; the holder then destroys it at the block's
            // end.
            form->close();
            QVERIFY(!form->isVisible());
        }
        // The window is gone; the service and the tray are not.
        QCOMPARE(nvtest::WaitExit(service_, 200), -1);
        QCOMPARE(nvtest::WaitExit(tray_, 200), -1);
        QVERIFY(nvfilter::Denied(Rm()));
        QVERIFY(fs::exists(c_ / "docs" / "mine.txt"));
    }

private:
    // The center's window for one test, shown on the Custom page.
    class TMainFormHolder {
    public:
        // withInfoPane is false, so this test runs without the web pane.
        explicit TMainFormHolder(const std::string& list)
            : form_(std::make_unique<nvcenter::TMainForm>(nv::CenterPage::Custom, list, false)) {
            form_->show();
        }
        nvcenter::TMainForm* operator->() const { return form_.get(); }
        nvcenter::TMainForm& operator*() const { return *form_; }

    private:
        std::unique_ptr<nvcenter::TMainForm> form_;
    };

    std::string ListFile() const { return (program_ / "USER_NVDATA.TXT").string(); }
    // The pictures the tray's icon has shown, in order, from the tray's log.
    std::vector<std::string> TrayIconChanges() const {
        std::vector<std::string> icons;
        std::istringstream log(ReadText(trayLog_));
        const std::string mark = "TTrayForm.ShowIconState icon ";
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find(mark);
            // Everything after the mark, up to the line's end, is taken as the icon's name.
            if (at != std::string::npos) icons.push_back(line.substr(at + mark.size()));
        }
        return icons;
    }
    // A pending change must have enabled Save; the stored value is read back with a default of -1,
    // so a missing value fails the compare.
    static void SaveMode(nvcenter::TMainForm& form, int mode) {
        form.ModePageView()->ModeButton(mode)->click();
        QVERIFY(form.ModePageView()->SaveButton()->isEnabled());
        form.ModePageView()->SaveButton()->click();
        QCOMPARE(nv::ReadInt(nv::kValProtectionMode, -1), mode);
    }
    static nvtest::ProcessResult Nvadm(std::vector<std::string> args) {
        args.insert(args.begin(), (nvtest::BuildBinDir() / "nvadm").string());
        return nvtest::RunProcess(args);
    }
    void StartService() {
        // "/I" must exit with 0 before "/N" is spawned. The test then waits up to 30000 ms for the
        // ready event and then for the filter-port line in the log.
        QCOMPARE(nvtest::RunProcess({(program_ / "Norvane_srv.exe").string(), "/I"}).exitCode, 0);
        service_ = nvtest::SpawnToFile({(program_ / "Norvane_srv.exe").string(), "/N"}, serviceLog_.string(),
                                       {"NORVANE_LOG=on,stderr"});
        QVERIFY(service_ > 0);
        QVERIFY2(Nvadm({"event", "wait", "Global\\hcSrvReady", "30000"}).exitCode == 0, ReadText(serviceLog_).c_str());
        QVERIFY2(WaitFor([&] {
                     return ReadText(serviceLog_).find("InitProtection: the filter port is connected") != std::string::npos;
                 }),
                 ReadText(serviceLog_).c_str());
    }
    void StartTray() {
        tray_ = nvtest::SpawnToFile({(program_ / "Norvane_Tray.exe").string(), "/DEBUG"}, trayLog_.string(),
                                    {"NORVANE_LOG=on,stderr", "QT_QPA_PLATFORM=offscreen"});
        QVERIFY(tray_ > 0);
        QVERIFY2(WaitFor([&] { return ReadText(serviceLog_).find("login_answer") != std::string::npos; }),
                 (ReadText(serviceLog_) + ReadText(trayLog_)).c_str());
    }
    // rm -f exits with 0 even when nothing was removed, so passing also needs the file to be gone,
    // as RmPasses checks.
    nvtest::ProcessResult Rm() const { return nvfilter::Shell("rm -f '" + (c_ / "docs" / "mine.txt").string() + "'"); }
    static bool RmPasses(const fs::path& file, bool create) {
        if (create) WriteText(file, "spare\n");
        return nvfilter::Shell("rm -f '" + file.string() + "'").exitCode == 0 && !fs::exists(file);
    }
    int Count(const std::string& text) const {
        const std::string log = ReadText(serviceLog_);
        int n = 0;
        // at is moved one past each hit, so the search goes on from there and overlapping hits are
        // counted too.
        for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at) ++n;
        return n;
    }
    int Questions() const {
        const std::string log = ReadText(serviceLog_);
        int n = 0;
        for (size_t at = 0; (at = log.find("type=question#", at)) != std::string::npos; ++at) ++n;
        return n;
    }

    std::unique_ptr<nvtest::TempRoot> root_;
    fs::path c_, program_, serviceLog_, trayLog_;
    pid_t service_ = 0;
    pid_t tray_ = 0;
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CenterEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "center_e2e_test.moc"
