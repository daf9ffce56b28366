// The center's main window on the offscreen platform: page switching and the question about
// unsaved changes, the Center page per mode, the password prompt and the proxy port box.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QProcess>
#include <QTreeWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <fstream>
#include <functional>

#include "center/app/center_dialogs.h"
#include "center/app/center_pages.h"
#include "center/app/drive_dialog.h"
#include "center/app/info_pane.h"
#include "center/app/main_form.h"
#include "center/app/update_page.h"
#include "center/app/test/modal_answers.h"

using nvcentertest::ModalAnswers;
#include "center/logic/center_messages.h"
#include "center/logic/center_page.h"
#include "center/logic/custom_page.h"
#include "center/logic/local_drive.h"
#include "center/logic/settings_page.h"
#include "center/update/package.h"
#include "center/update/update_offer.h"
#include "center/ui/enter_pwd.h"
#include "center/ui/help_form.h"
#include "center/ui/pic_button.h"
#include "center/ui/standard_dialog.h"
#include "platform/drives/drives.h"
#include "common/password/password.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"
#include "center/ui/ui_texts.h"
#include "common/translator/test/pack_builder.h"
#include "common/translator/translator.h"
#include "testing/temp_root.h"

using nv::CenterPage;
using nvcenter::TMainForm;

namespace {

// Types a password into the prompt and presses OK; records whether the prompt was red.
std::function<void(QWidget*)> TypePassword(const QString& text, std::vector<bool>* invalidShown) {
    // The answer keeps its own copy of the text but only a pointer to the flag list, so that list
    // must outlive the answer. A failing QVERIFY2 returns from this lambda only and records the
    // failure for the running test.
    return [text, invalidShown](QWidget* modal) {
        auto* prompt = qobject_cast<nv::TEnterPwd*>(modal);
        QVERIFY2(prompt != nullptr, "the password prompt is open");
        // The look is read before anything is typed, so each entry tells whether the prompt opened
        // already marked as a failed try.
        invalidShown->push_back(prompt->Designer()->Red());
        QTest::keyClicks(prompt->Box(), text);
        prompt->OkButton()->click();
    };
}

// Gives -1 when no protection mode is stored, which no real mode uses.
int StoredMode() { return static_cast<int>(nv::ReadInt(nv::kValProtectionMode, -1)); }

// Takes the first QStackedWidget found under the form, or nullptr if there is none. The tests use
// its current index as the shown page.
QStackedWidget* Pages(const TMainForm& form) { return form.findChild<QStackedWidget*>(); }

}  // namespace


// The texts a window shows: its caption, labels, buttons, picture buttons, list headers and
// combo box items.
QStringList ShownTexts(QWidget* window) {
    // The caption comes first. Each later loop appends in widget-search order, so the list may
    // hold repeats.
    QStringList texts{window->windowTitle()};
    for (auto* label : window->findChildren<QLabel*>()) texts << label->text();
    for (auto* button : window->findChildren<QAbstractButton*>()) texts << button->text();
    // Picture buttons are read through their own Text(), which carries their UTF-8 caption.
    for (auto* button : window->findChildren<nv::TPicBtnUTF8*>()) texts << button->Text();
    for (auto* combo : window->findChildren<QComboBox*>()) {
        for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    }
    // Only the column headers of each tree are read, not its rows.
    for (auto* list : window->findChildren<QTreeWidget*>()) {
        for (int i = 0; i < list->columnCount(); ++i) texts << list->headerItem()->text(i);
    }
    return texts;
}

// With the key display on and untranslated texts marked, a text the current language
// lacks reads "<key> ! <English>".
QStringList UntranslatedTexts(QWidget* window) { return ShownTexts(window).filter(" ! "); }

// Copies the built language packs into the program folder's "Languages\".
void CopyBuiltPacks(const std::filesystem::path& program) {
    // create_directories succeeds when the folder already exists. copy_file with default options
    // throws if the target file exists, so each program folder may be filled only once. The
    // per-test root makes that hold.
    std::filesystem::create_directories(program / "Languages");
    for (const char* code : {"DE", "ES"}) {
        const std::string name = std::string("NV1_") + code + ".cab";
        // Each pack is copied from the folder named by NV_LANG_DIR under the same file name, for
        // example NV1_DE.cab.
        std::filesystem::copy_file(std::filesystem::path(NV_LANG_DIR) / name, program / "Languages" / name);
    }
}

// The texts of the center's logic that only some states show: every summary, the update
// page's and the messages' texts, the refusals and the drives' names.
std::vector<std::string> LogicTexts() {
    std::vector<std::string> texts;
    // Four modes times two flag values give eight summaries. Each summary adds seven strings, and
    // each mode adds its button text: 8×7+4 = 60 entries, repeats included.
    for (int mode = 0; mode <= 3; ++mode) {
        for (bool flag : {false, true}) {
            nv::SummaryInput input;
            input.mode = mode;
            input.passwordSet = flag;
            // Both fields take the same flag, so each mode is built twice (all off, all on) rather
            // than in all four combinations.
            input.upToDate = flag;
            const nv::CenterSummary s = nv::BuildCenterSummary(input);
            for (const std::string* text : {&s.modeLine, &s.statusText, &s.customLabel, &s.passwordLabel,
                                            &s.passwordValue, &s.updateLine, &s.lastUpdateLabel}) {
                texts.push_back(*text);
            }
        }
        texts.push_back(nv::ModeButtonText(mode));
    }
    // Only the message constants listed here are checked against the packs. A new one must be
    // added to this list to be covered.
    for (const char* text : {nv::kSaveChangesTitle, nv::kSaveChangesText, nv::kClosingTitle, nv::kClosingText,
                             nv::kClosingDontShow, nv::kAddFileTitle, nv::kAddFolderTitle, nv::kAddFolderStatus,
                             nv::kFileRefusedTitle, nv::kFileRefusedText, nv::kFolderRefusedTitle,
                             nv::kFolderRefusedText, nv::kPasswordsDifferTitle, nv::kPasswordsDifferText,
                             nv::kVersionCheckFailed, nv::kVersionChecking, nv::kUpdateDownloadedTitle,
                             nv::kUpdateDownloadedText, nv::kNoNewVersions, nv::kNewVersionsAvailable,
                             nv::kUpdateCompleted, nv::kUpdateDefinitionsOnly, nv::kPackageNotDownloaded,
                             nv::kPackageNotVerified, nv::kPackageNotCabinet, nv::kPackageMemberMissing}) {
        texts.push_back(text);
    }
    // The name of each of the six drive types listed here is added.
    for (auto type : {win::DriveType::Unknown, win::DriveType::Removable, win::DriveType::Fixed,
                      win::DriveType::Remote, win::DriveType::CdRom, win::DriveType::RamDisk}) {
        texts.push_back(nvcenter::DriveTypeText(type));
    }
    return texts;
}


// Opens the window with the packs of the program folder's "Languages\\" switched to German,
// lets `look` read it and leaves the translator unset again.
void InGerman(const std::filesystem::path& program, const std::function<void(TMainForm&, nv::TTranslator2&)>& look) {
    // The translator reads the packs under the program folder; the trailing "/" is appended to the
    // path string.
    nv::TTranslator2 translator(nv::TrayTranslatorSettings(program.string() + "/"));
    QVERIFY(translator.Init());
    // The form is built before the language is chosen, so the German texts come only from
    // Retranslate.
    TMainForm form;
    QVERIFY(translator.SetLangByShortName("de"));
    nv::SetUiTranslator(&translator);
    form.Retranslate();
    // A failing check inside `look` returns from `look` alone. The global translator is therefore
    // still unset on the next line before the local translator is destroyed.
    look(form, translator);
    nv::SetUiTranslator(nullptr);
}

// QtTest runs each private slot in turn, calling init before it and cleanup after it. Every test
// therefore starts with its own temporary root.
class MainFormTest : public QObject {
    Q_OBJECT

private slots:
    // A fresh root for each test; it is released again in cleanup.
    void init() { root_ = std::make_unique<nvtest::TempRoot>(); }
    void cleanup() { root_.reset(); }

    // Besides its caption and its 660×467 size, the window must be found through
    // nv::FindCenterWindow once it is built.
    void window_has_the_caption_size_and_class() {
        TMainForm form;
        QVERIFY(form.IsCreated());
        QCOMPARE(form.windowTitle(), QString("Norvane Center"));
        QCOMPARE(form.size(), QSize(660, 467));
        QVERIFY(nv::FindCenterWindow() != nullptr);
    }

    void tabs_switch_pages_with_one_tab_down() {
        TMainForm form;
        form.show();
        // The five pages are clicked out of order, so each click leaves a different page than a
        // plain 0..4 walk would.
        for (int i : {2, 4, 3, 0, 1}) {
            const auto page = static_cast<CenterPage>(i);
            QTest::mouseClick(form.TabButton(page), Qt::LeftButton);
            QCOMPARE(form.Page(), page);
            // The stack's index equals the page's enum value.
            QCOMPARE(Pages(form)->currentIndex(), i);
            // Exactly one tab, the clicked one, reports Down.
            for (int j = 0; j < nv::kCenterPageCount; ++j)
                QCOMPARE(form.TabButton(static_cast<CenterPage>(j))->Down(), j == i);
            // The pressed tab is one pixel wider than kTabWidth.
            QCOMPARE(form.TabButton(page)->width(), nvcenter::kTabWidth + 1);
        }
    }

    void leaving_mode_page_with_unsaved_mode_asks_first() {
        TMainForm form(CenterPage::Mode);
        form.show();
        nv::LeaveAnswer answer = nv::LeaveAnswer::Cancel;
        int asked = 0;
        // The reply is read through a reference on each call, so changing `answer` later changes
        // what the next question returns. `asked` counts the calls.
        form.SetLeaveQuestion([&] {
            ++asked;
            return answer;
        });
        // Nothing changed: no question.
        QVERIFY(form.GoToPage(CenterPage::Custom));
        QCOMPARE(asked, 0);
        QVERIFY(form.GoToPage(CenterPage::Mode));

        // Choosing mode 3 differs from the stored mode and enables Save.
        form.ModePageView()->ModeButton(3)->click();
        QVERIFY(form.ModePageView()->SaveButton()->isEnabled());
        // With Cancel, GoToPage returns false, and both the page and its tab stay as they were.
        QVERIFY(!form.GoToPage(CenterPage::Center));  // Cancel keeps the page
        QCOMPARE(asked, 1);
        QCOMPARE(form.Page(), CenterPage::Mode);
        QVERIFY(form.TabButton(CenterPage::Mode)->Down());

        // No leaves the page without writing: the stored mode and the Center page's line both
        // still show 1, not the clicked 3.
        answer = nv::LeaveAnswer::No;  // leaves without saving
        QVERIFY(form.GoToPage(CenterPage::Center));
        QCOMPARE(StoredMode(), 1);
        QCOMPARE(form.CenterPageView()->ModeLine()->text(), QString(nv::ModeLine(1)));

        // Re-entering the page reloads the stored mode, so button 1 is checked and Save is
        // disabled again.
        QVERIFY(form.GoToPage(CenterPage::Mode));
        QVERIFY(!form.ModePageView()->SaveButton()->isEnabled());  // entering shows the stored mode
        QVERIFY(form.ModePageView()->ModeButton(1)->isChecked());
        form.ModePageView()->ModeButton(2)->click();
        // Yes writes mode 2 before leaving. That is the third question: Cancel, No, Yes.
        answer = nv::LeaveAnswer::Yes;  // saves, then leaves
        QVERIFY(form.GoToPage(CenterPage::Center));
        QCOMPARE(asked, 3);
        QCOMPARE(StoredMode(), 2);
        QCOMPARE(form.CenterPageView()->ModeLine()->text(), QString(nv::ModeLine(2)));
    }

    // Each row pairs a mode with whether the header and the mode line carry the red #d01010 in
    // their style sheets. Modes 0 and 1 are red; 2 and 3 are not.
    void center_page_shows_each_mode_in_its_look() {
        struct Row {
            int mode;
            bool red;
        };
        for (const Row row : {Row{0, true}, Row{1, true}, Row{2, false}, Row{3, false}}) {
            // The mode is written before the form is built, because the form's pages are checked
            // right after construction.
            nv::WriteInt(nv::kValProtectionMode, row.mode);
            TMainForm form;
            // Every other summary field keeps its default, matching a fresh root with no password,
            // hence the "No" checked below.
            const nv::CenterSummary expected = nv::BuildCenterSummary({.mode = row.mode});
            QCOMPARE(form.CenterPageView()->ModeLine()->text(), QString::fromStdString(expected.modeLine));
            QCOMPARE(form.CenterPageView()->StatusText()->text(), QString::fromStdString(expected.statusText));
            QCOMPARE(form.CenterPageView()->Header()->styleSheet().contains("#d01010"), row.red);
            QCOMPARE(form.CenterPageView()->ModeLine()->styleSheet().contains("#d01010"), row.red);
            QCOMPARE(form.CenterPageView()->PasswordValue()->text(), QString("No"));
        }
        // A mode shown by the window message is not written.
        nv::WriteInt(nv::kValProtectionMode, 0);
        TMainForm form;
        // ShowMode updates the Center line and the Mode page's checked button. The stored value
        // stays 0.
        form.ShowMode(3);
        QCOMPARE(form.CenterPageView()->ModeLine()->text(), QString(nv::ModeLine(3)));
        QVERIFY(form.ModePageView()->ModeButton(3)->isChecked());
        QCOMPARE(StoredMode(), 0);
    }

    void mode_save_asks_for_the_password_until_the_letter_case_is_right() {
        // The stored value is the formatted 64-bit hash of "Secret", so the Center page reports a
        // password as set.
        nv::WriteString(nv::kValPassword, nv::PasswordValueText(nv::Hash64("Secret")));
        TMainForm form(CenterPage::Mode);
        form.show();
        QCOMPARE(form.CenterPageView()->PasswordValue()->text(), QString("Yes"));
        form.ModePageView()->ModeButton(3)->click();
        std::vector<bool> redShown;
        // ModalAnswers hands each opened modal the next answer in order. "secret" differs from
        // "Secret" only in letter case and is refused, so a second prompt opens marked red and
        // takes the right word.
        ModalAnswers answers({TypePassword("secret", &redShown), TypePassword("Secret", &redShown)});
        form.ModePageView()->SaveButton()->click();
        // Both answers were used, so the prompt opened at least twice.
        QCOMPARE(answers.Left(), size_t{0});
        QCOMPARE(redShown, (std::vector<bool>{false, true}));  // the second prompt says the first was wrong
        QCOMPARE(StoredMode(), 3);
        // After the save succeeds, nothing is unsaved and Save turns off.
        QVERIFY(!form.ModePageView()->SaveButton()->isEnabled());

        // Cancel writes nothing (a new run has no password entered yet).
        TMainForm again(CenterPage::Mode);
        again.ModePageView()->ModeButton(0)->click();
        // The cast is not checked here. Cancel closes the prompt with nothing typed.
        ModalAnswers cancel({[](QWidget* modal) { qobject_cast<nv::TEnterPwd*>(modal)->CancelButton()->click(); }});
        again.ModePageView()->SaveButton()->click();
        QCOMPARE(cancel.Left(), size_t{0});
        // Cancel keeps the earlier mode 3, and Save stays enabled because mode 0 is still unsaved.
        QCOMPARE(StoredMode(), 3);
        QVERIFY(again.ModePageView()->SaveButton()->isEnabled());
    }

    void proxy_port_box_refuses_letters() {
        nvcenter::TProxySetupDlg dialog(nullptr, {}, false);
        QLineEdit* port = dialog.PortBox();
        // Only the digits are kept: "8a0-8x0 " leaves 8,0,8,0, giving "8080".
        QTest::keyClicks(port, "8a0-8x0 ");
        QCOMPARE(port->text(), QString("8080"));
        // Of "12345", only "1" and "2" fit before the six-character limit, giving "808012".
        QTest::keyClicks(port, "12345");
        QCOMPARE(port->text(), QString("808012"));  // six characters at most
        // Backspace removes the last digit. Values() reports the box's text as the port string.
        QTest::keyClick(port, Qt::Key_Backspace);
        QCOMPARE(port->text(), QString("80801"));
        QCOMPARE(dialog.Values().port, std::string("80801"));
    }

    void closing_shows_the_dialog_until_told_not_to() {
        TMainForm form;
        form.show();
        // The closing dialog opens while close() runs. The answer ticks "cbDontShow" and presses
        // "btnOK".
        ModalAnswers answers({[](QWidget* modal) {
            auto* dialog = qobject_cast<nvcenter::TCloseCenterForm*>(modal);
            QVERIFY2(dialog != nullptr, "the closing dialog is open");
            dialog->findChild<QCheckBox*>("cbDontShow")->setChecked(true);
            dialog->findChild<QPushButton*>("btnOK")->click();
        }});
        // close() returns true once the window accepted the close after the dialog.
        QVERIFY(form.close());
        QCOMPARE(answers.Left(), size_t{0});
        // The ticked box is stored as "1" under kValCloseApp.
        QCOMPARE(nv::ReadString(nv::kValCloseApp, ""), std::string("1"));
    }

    // A second start in the session shows the page it names in the first window and ends.
    void second_program_start_brings_the_first_window_to_its_page() {
        // This test needs a built Norvane.exe in the build's bin folder. The first window must
        // exist before the second program starts.
        TMainForm form;
        form.show();
        QVERIFY(form.IsCreated());
        QCOMPARE(form.Page(), CenterPage::Center);
        QProcess second;
        second.setProgram(QString::fromStdString((nvtest::BuildBinDir() / "Norvane.exe").string()));
        // "/ShowSettings" names the page the first window should show.
        second.setArguments({"/ShowSettings"});
        second.start();
        QVERIFY2(second.waitForStarted(20000), "Norvane.exe starts");
        // The second program only posts to the first and ends; this loop lets the first run.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The page change may be handled after the second program has ended, so it too is polled,
        // with events processed, for up to 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(form.Page(), CenterPage::Settings, 20000);
        QVERIFY(form.TabButton(CenterPage::Settings)->Down());
        QVERIFY(!form.TabButton(CenterPage::Center)->Down());
    }

    // Add Folder takes a folder of a local drive and refuses one of the network drive.
    void add_folder_follows_the_local_drive_rule() {
        // Drive C: is a folder under the temporary root. Z: is given the host's root "/", so any
        // host path not under drive_c lies on Z:.
        const std::filesystem::path driveC = root_->path() / "drive_c";
        std::filesystem::create_directories(driveC / "Users" / "anna" / "Letters");
        win::AddDrive('C', driveC);
        win::AddDrive('Z', "/");  // the host's file system, a network drive
        // The custom list file lies in the fresh root, so the list starts empty.
        TMainForm form(CenterPage::Custom, (root_->path() / "USER_NVDATA.TXT").string());
        form.show();
        QTreeWidget* view = form.CustomPageView()->ListView();
        QCOMPARE(view->topLevelItemCount(), 0);
        auto* addFolder = form.CustomPageView()->findChild<QPushButton*>("btnAddFolder");
        QVERIFY(addFolder != nullptr && addFolder->isEnabled());

        // The browser shows drive paths; OK takes the folder.
        ModalAnswers local({[&](QWidget* modal) {
            auto* dialog = qobject_cast<nvcenter::TDriveDialog*>(modal);
            QVERIFY2(dialog != nullptr, "the folder browser is open");
            // Select takes a drive path, and the path box shows that same text.
            QVERIFY(dialog->Select("C:\\Users\\anna\\Letters"));
            QCOMPARE(dialog->PathBox()->text(), QString("C:\\Users\\anna\\Letters"));
            QVERIFY(dialog->OkButton()->isEnabled());
            dialog->OkButton()->click();
        }});
        addFolder->click();
        QCOMPARE(local.Left(), size_t{0});
        QCOMPARE(view->topLevelItemCount(), 1);
        // Column 0 holds the folder's name, and column 1 holds its parent with a trailing
        // backslash.
        QCOMPARE(view->topLevelItem(0)->text(0), QString("Letters"));
        QCOMPARE(view->topLevelItem(0)->text(1), QString("C:\\Users\\anna\\"));

        // A folder outside every fixed drive lies on the network drive Z:: the browser's OK
        // stays disabled, and so does it for the root of C:.
        const std::filesystem::path outside = root_->path() / "elsewhere";
        std::filesystem::create_directories(outside);
        // The returned value is dereferenced without a check. "elsewhere" is outside drive_c, so
        // only Z: can map it.
        const std::string onZ = *win::HostToDrivePath(outside);
        // rfind from position 0 tests whether onZ starts with "Z:\".
        QVERIFY2(onZ.rfind("Z:\\", 0) == 0, onZ.c_str());
        // The answer only records these results; they are checked after the browser closes.
        bool okDisabled = false, rootDisabled = false;
        ModalAnswers network({[&](QWidget* modal) {
            auto* dialog = qobject_cast<nvcenter::TDriveDialog*>(modal);
            QVERIFY2(dialog != nullptr, "the folder browser is open");
            QVERIFY(dialog->Select(onZ));
            QCOMPARE(dialog->PathBox()->text(), QString::fromStdString(onZ));
            okDisabled = !dialog->OkButton()->isEnabled();
            // Calling accept() directly, as Enter would, must not close the browser while the
            // chosen folder is refused.
            dialog->accept();  // as Enter would: refused while the rule says no
            QVERIFY(dialog->isVisible());
            QVERIFY(dialog->Select("C:\\Users"));
            QVERIFY(dialog->OkButton()->isEnabled());
            QVERIFY(dialog->Select("C:\\"));
            rootDisabled = !dialog->OkButton()->isEnabled();
            // reject closes the browser without adding anything, so the list still holds one
            // entry.
            dialog->reject();
        }});
        addFolder->click();
        QCOMPARE(network.Left(), size_t{0});
        QVERIFY(okDisabled);
        QVERIFY(rootDisabled);
        QCOMPARE(view->topLevelItemCount(), 1);
    }

    // The file dialog lists the machine's drives and gives drive paths; a file off the local
    // drives is refused in red while the dialog stays open for another choice.
    void add_file_refuses_other_drives_before_the_dialog_closes() {
        const std::filesystem::path driveC = root_->path() / "drive_c";
        std::filesystem::create_directories(driveC / "Users" / "anna");
        std::ofstream(driveC / "Users" / "anna" / "letter.txt") << "dear";
        win::AddDrive('C', driveC);
        win::AddDrive('Z', "/");
        const std::filesystem::path outside = root_->path() / "elsewhere";
        std::filesystem::create_directories(outside);
        std::ofstream(outside / "far.txt") << "far";
        TMainForm form(CenterPage::Custom, (root_->path() / "USER_NVDATA.TXT").string());
        form.show();
        QTreeWidget* view = form.CustomPageView()->ListView();
        auto* addFile = form.CustomPageView()->findChild<QPushButton*>("btnAddFile");

        QStringList drives;
        bool refusedInRed = false, stayedOpen = false;
        // The refusal opens inside the dialog's own modal loop: a second set of answers takes it.
        auto answerRefusal = [&](QWidget* modal) {
            auto* message = qobject_cast<nv::TStandardDlg*>(modal);
            QVERIFY2(message != nullptr, "the refusal is shown");
            refusedInRed = message->Designer()->Red();
            // The refusal's first button closes it and returns to the file dialog.
            message->Buttons().front()->click();
        };
        // The nested answers outlive the lambda, so their use can be checked after the dialog
        // closes.
        std::unique_ptr<ModalAnswers> nested;
        ModalAnswers answers({[&](QWidget* modal) {
            auto* dialog = qobject_cast<nvcenter::TDriveDialog*>(modal);
            QVERIFY2(dialog != nullptr, "the file dialog is open");
            // The drive box's entries are recorded before anything is chosen.
            for (int i = 0; i < dialog->DriveBox()->count(); ++i) drives << dialog->DriveBox()->itemText(i);
            QVERIFY(dialog->Select(*win::HostToDrivePath(outside / "far.txt")));
            QVERIFY(dialog->PathBox()->text().startsWith("Z:\\"));
            nested = std::make_unique<ModalAnswers>(std::deque<std::function<void(QWidget*)>>{answerRefusal});
            // OK on the file on Z: shows the refusal, taken by `nested`, and the dialog stays
            // visible.
            dialog->OkButton()->click();
            stayedOpen = dialog->isVisible();
            // A file on C: is then accepted, and OK closes the dialog.
            QVERIFY(dialog->Select("C:\\Users\\anna\\letter.txt"));
            dialog->OkButton()->click();
        }});
        addFile->click();
        QCOMPARE(answers.Left(), size_t{0});
        QVERIFY(nested && nested->Left() == 0);
        // The first entry must be C: and the last Z:, with at least these two listed, and each
        // names its drive type.
        QVERIFY2(drives.size() >= 2 && drives.front().startsWith("C:\\") && drives.back().startsWith("Z:\\"),
                 qPrintable(drives.join(", ")));
        QVERIFY(drives.front().contains("Local Disk"));
        QVERIFY(drives.back().contains("Network Drive"));
        QVERIFY(refusedInRed);
        QVERIFY(stayedOpen);
        QCOMPARE(view->topLevelItemCount(), 1);
        QCOMPARE(view->topLevelItem(0)->text(0), QString("letter.txt"));
        QCOMPARE(view->topLevelItem(0)->text(1), QString("C:\\Users\\anna\\"));
    }

    // Switching the language sets the texts of the open window again at once.
    void switching_the_language_translates_the_open_window() {
        const std::filesystem::path program = root_->path() / "prog";
        // The pack maps English keys to German texts; trtest builds both its info and language
        // parts.
        trtest::WritePack(program / "Languages" / "NV1_DE.cab", trtest::InfoIni("de", "Deutsch", "1.0.0.1"),
                          trtest::LanguageIni({{"Norvane Center", "Norvane-Zentrale"},
                                               {"Protect Center", "Schutzzentrale"},
                                               {"Protection Mode", "Schutzmodus"},
                                               {nv::ModeButtonText(3), "   Verweigern"},
                                               {"Save", "Speichern"},
                                               {"Close", "Schließen"}}));
        nv::TTranslator2 translator(nv::TrayTranslatorSettings(program.string() + "/"));
        QVERIFY(translator.Init());
        TMainForm form;
        QCOMPARE(form.windowTitle(), QString("Norvane Center"));
        // A tab's text starts with its title followed by "|".
        QVERIFY(form.TabButton(CenterPage::Mode)->Text().startsWith("Protection Mode|"));

        QVERIFY(translator.SetLangByShortName("de"));
        nv::SetUiTranslator(&translator);
        form.Retranslate();
        // All texts are copied before the translator is unset. No failing compare can then return
        // while the global still points at this local translator.
        const QString title = form.windowTitle(), tab = form.TabButton(CenterPage::Mode)->Text(),
                      save = form.ModePageView()->SaveButton()->text(), close = form.CloseButton()->text();
        const QString deny = form.ModePageView()->ModeButton(3)->text();
        nv::SetUiTranslator(nullptr);
        QCOMPARE(title, QString("Norvane-Zentrale"));
        QVERIFY2(tab.startsWith("Schutzmodus|"), qPrintable(tab));
        QCOMPARE(save, QString("Speichern"));
        QCOMPARE(close, QString::fromUtf8("Schließen"));
        QCOMPARE(deny.trimmed(), QString("Verweigern"));
    }


    // The built German and Spanish packs translate every text of the window's pages, its
    // dialogs and its logic: a new text without a translation fails here.
    void every_center_text_is_translated_to_german_and_spanish() {
        const std::filesystem::path program = root_->path() / "prog";
        CopyBuiltPacks(program);
        nv::TTranslatorSettings settings = nv::TrayTranslatorSettings(program.string() + "/");
        // MarkUntranslated together with SetShowHash makes each missing text read "<key> !
        // <English>", which UntranslatedTexts picks out.
        settings.MarkUntranslated = true;
        nv::TTranslator2 translator(settings);
        QVERIFY(translator.Init());
        for (const char* code : {"de", "es"}) {
            QVERIFY2(translator.SetLangByShortName(code), code);
            translator.SetShowHash(true);
            nv::SetUiTranslator(&translator);
            QStringList missing;
            {
                TMainForm form;
                form.Retranslate();
                for (int page = 0; page < nv::kCenterPageCount; ++page) {
                    // No page has changes, so GoToPage never asks a question here. Its result is
                    // ignored.
                    form.GoToPage(static_cast<CenterPage>(page));
                    missing << UntranslatedTexts(&form);
                }
                // The dialogs are built but never shown; their texts are read as set at
                // construction.
                nvcenter::TProxySetupDlg proxy(&form, nv::ProxyValues{}, true);
                nvcenter::TCloseCenterForm closing(&form);
                nvcenter::TDriveDialog files(&form, nvcenter::TDriveDialog::Kind::Files, "C:\\");
                nvcenter::TDriveDialog folder(&form, nvcenter::TDriveDialog::Kind::Folder, "C:\\");
                nv::TEnterPwd password(&form);
                nv::TStandardDlg question(&form, "Caption", "Text", false, true);
                nv::TStandardDlg message(&form, "Caption", "Text", true, false);
                nv::THelpForm help(&form, "Text", false);
                for (QWidget* dialog : std::initializer_list<QWidget*>{&proxy, &closing, &files, &folder, &password,
                                                                       &question, &message, &help}) {
                    missing << UntranslatedTexts(dialog);
                }
                // Every help topic, the unknown ones' text included.
                for (int topic = 0; topic <= 13; ++topic) {
                    const QString html = nv::HelpTopicHtml(topic, nv::THelpLinks::Defaults());
                    if (html.contains(" ! ")) missing << html;
                }
            }
            nv::SetUiTranslator(nullptr);
            // Logic texts are looked up directly. Translate returning false means the pack lacks
            // an entry for that text.
            for (const std::string& text : LogicTexts()) {
                std::string out;
                if (!translator.Translate(text, "", &out)) missing << QString::fromStdString(text);
            }
            // The same missing text may show on several pages or dialogs; each is reported once.
            missing.removeDuplicates();
            QVERIFY2(missing.isEmpty(), qPrintable(QString(code) + " lacks:\n" + missing.join("\n")));
        }
    }

    // Switched to German with the built pack, every page shows German texts.
    void switching_to_german_translates_every_page() {
        const std::filesystem::path program = root_->path() / "prog";
        CopyBuiltPacks(program);
        QStringList tabs;
        QString header, deny, path, definitions, save, failure;
        InGerman(program, [&](TMainForm& form, nv::TTranslator2&) {
            for (int page = 0; page < nv::kCenterPageCount; ++page) {
                tabs << form.TabButton(static_cast<CenterPage>(page))->Text();
            }
            header = form.CenterPageView()->Header()->text();
            deny = form.ModePageView()->ModeButton(3)->text().trimmed();
            path = form.CustomPageView()->ListView()->headerItem()->text(1);
            definitions = form.UpdatePageView()->DefinitionsOnlyBox()->text();
            save = form.SettingsPageView()->SaveButton()->text();
            // A refused package: the file's name stays, its reason is German.
            nvcenter::TUpdatePageView& update = *form.UpdatePageView();
            nv::CheckResult offer;
            offer.completed = offer.succeeded = true;
            offer.currentApp = offer.appVersion = "1.0.0.50";
            offer.currentDef = "1.0.0.005";
            offer.defVersion = "1.0.0.006";
            offer.defUrl = "http://127.0.0.1/BIN_NVDATA.cab";
            update.Checked(offer);
            // The install request does nothing, so clicking Update only sets the page into its
            // updating state.
            update.SetInstallRequest([](bool, bool) {});
            update.UpdateButton()->click();
            nv::CheckResult refused;
            // The failure joins a file name and the reason. In German, only the reason after ": "
            // is translated.
            refused.failure = std::string("BIN_NVDATA-1.0.0.006.cab: ") + nv::kPackageNotVerified;
            update.UpdateFinished(refused);
            failure = update.StatusLabel()->text();
        });
        QCOMPARE(tabs.join(" / "), QString::fromUtf8("Schutzzentrale|Schutzübersicht / Schutzmodus|Schutzmodus "
                                                     "einstellen / Eigener Schutz|Geschützte Dateien wählen / "
                                                     "Update|Immer aktuell bleiben / "
                                                     "Einstellungen|Einstellungen ändern"));
        QCOMPARE(header, QString::fromUtf8("Schutzübersicht"));
        QCOMPARE(deny, QString("Blockieren"));
        QCOMPARE(path, QString("Pfad"));
        QCOMPARE(definitions, QString("Nur Definitionsdateien aktualisieren"));
        QCOMPARE(save, QString("Speichern"));
        QCOMPARE(failure, QString::fromUtf8("BIN_NVDATA-1.0.0.006.cab: das Paket konnte nicht geprüft werden"));
    }

    // A text the pack lacks stays English, and a pack without its texts leaves English.
    void a_missing_translation_stays_english() {
        const std::filesystem::path program = root_->path() / "prog";
        // The German pack translates "Save" alone, so "Close" has to stay English.
        trtest::WritePack(program / "Languages" / "NV1_DE.cab", trtest::InfoIni("de", "Deutsch", "1.0.0.1"),
                          trtest::LanguageIni({{"Save", "Speichern"}}));
        // The Spanish cabinet has only its info part and no language texts.
        trtest::WriteCab(program / "Languages" / "NV1_ES.cab",
                         {{"info.ini", trtest::InfoIni("es", "Español", "1.0.0.1")}});
        QString save, close, afterBrokenPack;
        bool spanish = true;
        InGerman(program, [&](TMainForm& form, nv::TTranslator2& translator) {
            save = form.ModePageView()->SaveButton()->text();
            close = form.CloseButton()->text();
            // Switching to that pack fails, and after Retranslate the window shows English, not
            // the German it had before.
            spanish = translator.SetLangByShortName("es");
            form.Retranslate();
            afterBrokenPack = form.ModePageView()->SaveButton()->text();
        });
        QCOMPARE(save, QString("Speichern"));
        QCOMPARE(close, QString("Close"));
        QVERIFY(!spanish);
        QCOMPARE(afterBrokenPack, QString("Save"));
    }

private:
    // Replaced in init and released in cleanup, so each test gets a new root.
    std::unique_ptr<nvtest::TempRoot> root_;
};

int main(int argc, char** argv) {
    // The info pane is prepared before the QApplication is built.
    nvcenter::PrepareInfoPane();
    QApplication app(argc, argv);
    MainFormTest test;
    // qExec runs the slots in declaration order and returns the number of failed tests.
    return QTest::qExec(&test, argc, argv);
}
#include "main_form_test.moc"
