// nv_center_shots OUTDIR [NAME-SUBSTRING]: pictures of the center's main window on each page,
// the closing dialog and the proxy dialog, for people to look at (scripts/screenshots.sh), in
// the language LANG names when the packs beside it hold it.
// It works in a machine root of its own, so its window never meets a running center.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "center/app/center_dialogs.h"
#include "center/app/center_texts.h"
#include "center/app/drive_dialog.h"
#include "center/app/info_pane.h"
#include "center/app/center_pages.h"
#include "center/app/main_form.h"
#include "center/app/update_page.h"
#include "center/logic/center_messages.h"
#include "center/ui/enter_pwd.h"
#include "platform/drives/drives.h"
#include "center/logic/custom_list.h"
#include "center/ui/shots/screenshot_runner.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"

namespace {

// The list of the pictures' window, in the picture program's own root.
std::string ListFile() { return std::string(std::getenv("NORVANE_ROOT")) + "/USER_NVDATA.TXT"; }

// The main window opens on the given page and reads its list from the pictures' own root.
QWidget* MainOn(nv::CenterPage page) { return new nvcenter::TMainForm(page, ListFile()); }

// The Center page's web pane loads its page before the picture is taken.
void WaitForInfoPage(QWidget* window) {
    // The static cast holds only because this wait is attached to shots whose factory builds a
    // TMainForm; pairing it with a dialog shot would cast the wrong type.
    auto* form = static_cast<nvcenter::TMainForm*>(window);
    nvcenter::TInfoPane* pane = form->CenterPageView()->InfoPane();
    // With no pane, or a build without the web engine, there is nothing to wait for and the
    // picture is taken at once.
    if (pane == nullptr || !nvcenter::InfoPaneHasWebEngine()) return;
    QElapsedTimer timer;
    // One timer serves both loops, so their limits count from here. A page loaded at 300 ms still
    // waits until 1000 ms; one loaded at 5000 ms passes the second loop at once; one that never
    // loads stops the first loop at 20000 ms and the second at 21000 ms.
    timer.start();
    while (!pane->FirstPageLoaded() && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    // The engine paints a moment after the load.
    while (timer.elapsed() < 1000 || (timer.elapsed() < 21000 && !pane->FirstPageLoaded()))
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The drives of the pictures' root: C: with a user's folders, and the host as Z:.
void MakeDrives() {
    // MakeOwnRoot must run first: the folder that serves as drive C: sits under the NORVANE_ROOT
    // value it sets.
    const std::filesystem::path c = std::filesystem::path(std::getenv("NORVANE_ROOT")) / "drive_c";
    // create_directories makes every missing parent folder too, so one call per deepest path
    // builds the whole tree.
    for (const char* folder : {"Users/anna/Documents", "Users/anna/Pictures", "Program Files/Norvane", "Windows/System32"})
        std::filesystem::create_directories(c / folder);
    // Each temporary ofstream writes its text and closes at the end of its statement, so both
    // files exist before C: is added.
    std::ofstream(c / "Users/anna/Documents/Budget 2026.xlsx") << "budget";
    std::ofstream(c / "Users/anna/Documents/Thesis.docx") << "thesis";
    // After these two calls the pictures' drive list holds C:, backed by the folder above, and Z:,
    // backed by the host's root "/".
    win::AddDrive('C', c);
    win::AddDrive('Z', "/");
}

void MakeOwnRoot() {
    // The process id in the name keeps two runs at once apart; with pid 4242 the root is
    // "nv_center_shots_4242" in the temp folder.
    const QString root = QDir::temp().filePath(QString("nv_center_shots_%1").arg(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(root.toStdString());
    // The last argument 1 replaces any NORVANE_ROOT the caller already set, so every later read,
    // including ListFile, sees this new root.
    setenv("NORVANE_ROOT", root.toUtf8().constData(), 1);
}

// A few rows for the Custom page (the list keeps entries whose files no longer exist).
void FillCustomList() {
    // The list is loaded before the rows are added, so Save writes back whatever the file held
    // plus these four.
    nv::TCustomList list(ListFile());
    list.Load();
    // The last entry names a path that MakeDrives never creates, which gives the Custom page a row
    // for a file that does not exist.
    for (const char* entry : {"C:\\Users\\anna\\Documents\\Budget 2026.xlsx", "C:\\Users\\anna\\Pictures\\",
                              "C:\\Users\\anna\\Documents\\Thesis.docx", "C:\\Projects\\site\\index.html"})
        list.Add(entry);
    list.Save(nullptr);
}

// The Update page after a check that offered these versions, then what step does.
QWidget* UpdateOn(const char* app, const char* def, std::function<void(nvcenter::TUpdatePageView&)> step = {}) {
    auto* form = new nvcenter::TMainForm(nv::CenterPage::Update, ListFile());
    nv::CheckResult offer;
    offer.completed = offer.succeeded = true;
    offer.currentApp = "1.0.0.50";
    offer.currentDef = "1.0.0.005";
    offer.appVersion = app;
    offer.appUrl = "http://127.0.0.1/APP.cab";
    offer.defVersion = def;
    offer.defUrl = "http://127.0.0.1/BIN_NVDATA.cab";
    // Checked receives the offer as a finished check's result, and step runs only afterwards, so
    // it acts on the page in that state.
    form->UpdatePageView()->Checked(offer);
    if (step) step(*form->UpdatePageView());
    return form;
}

}  // namespace

int main(int argc, char** argv) {
    // NORVANE_ROOT is set before anything reads it. PrepareInfoPane is called before the
    // QApplication exists, as the info pane test also does; the drives, the translator, the
    // settings and the list all follow.
    MakeOwnRoot();
    nvcenter::PrepareInfoPane();
    QApplication app(argc, argv);
    MakeDrives();
    // The language packs beside this program; the language follows LANG.
    nvcenter::InitTranslator();
    // Mode 2 is the value the end-to-end test saves for Deny & Report.
    nv::WriteInt(nv::kValProtectionMode, 2);
    FillCustomList();
    // Each shot pairs a name with a factory for the window and an optional wait that runs before
    // the picture.
    std::vector<nv::TScreenshot> shots;
    shots.push_back({"center_page_center", [] { return MainOn(nv::CenterPage::Center); }, WaitForInfoPage});
    shots.push_back({"center_page_center_red", [] {
                         auto* form = new nvcenter::TMainForm(nv::CenterPage::Center, ListFile());
                         // The same Center page, this time told mode 0 through the CenterView call
                         // that the platform messages also use.
                         form->ShowMode(0);
                         return static_cast<QWidget*>(form);
                     }, WaitForInfoPage});
    shots.push_back({"center_page_mode", [] { return MainOn(nv::CenterPage::Mode); }, {}});
    shots.push_back({"center_page_custom", [] { return MainOn(nv::CenterPage::Custom); }, {}});
    shots.push_back({"center_page_update", [] { return MainOn(nv::CenterPage::Update); }, {}});
    shots.push_back({"center_page_update_none", [] { return UpdateOn("1.0.0.50", "1.0.0.005"); }, {}});
    shots.push_back({"center_page_update_offer", [] { return UpdateOn("1.0.0.84", "1.0.0.006"); }, {}});
    shots.push_back({"center_page_update_definitions", [] { return UpdateOn("1.0.0.50", "1.0.0.006"); }, {}});
    shots.push_back({"center_page_update_progress", [] {
                         return UpdateOn("1.0.0.50", "1.0.0.006", [](nvcenter::TUpdatePageView& page) {
                             // A do-nothing install request stands in, so clicking Update starts
                             // no install; the status line then gets a fixed progress text.
                             page.SetInstallRequest([](bool, bool) {});
                             page.UpdateButton()->click();
                             page.ShowStatus("BIN_NVDATA-1.0.0.006.cab 12.00 KB / 31.50 KB", false);
                         });
                     }, {}});
    shots.push_back({"center_page_update_done", [] {
                         return UpdateOn("1.0.0.50", "1.0.0.006", [](nvcenter::TUpdatePageView& page) {
                             page.SetInstallRequest([](bool, bool) {});
                             page.UpdateButton()->click();
                             // The finished result carries the new definitions version as current
                             // and no failure text.
                             nv::CheckResult done;
                             done.currentApp = "1.0.0.50";
                             done.currentDef = "1.0.0.006";
                             page.UpdateFinished(done);
                         });
                     }, {}});
    shots.push_back({"center_page_update_refused", [] {
                         return UpdateOn("1.0.0.50", "1.0.0.006", [](nvcenter::TUpdatePageView& page) {
                             page.SetInstallRequest([](bool, bool) {});
                             page.UpdateButton()->click();
                             // The refused result keeps the old definitions version and fills in
                             // the failure text.
                             nv::CheckResult refused;
                             refused.currentApp = "1.0.0.50";
                             refused.currentDef = "1.0.0.005";
                             refused.failure = "BIN_NVDATA-1.0.0.006.cab: the package could not be verified";
                             page.UpdateFinished(refused);
                         });
                     }, {}});
    shots.push_back({"center_page_update_failed", [] {
                         auto* form = new nvcenter::TMainForm(nv::CenterPage::Update, ListFile());
                         // The red status with the check-failed text is what a failed version
                         // check shows through CenterView.
                         form->ShowVersionStatus(nv::kVersionCheckFailed, true);
                         return static_cast<QWidget*>(form);
                     }, {}});
    shots.push_back({"center_page_settings", [] { return MainOn(nv::CenterPage::Settings); }, {}});
    // With a null parent each dialog is a top-level window of its own.
    shots.push_back({"center_closing_dialog", [] { return static_cast<QWidget*>(new nvcenter::TCloseCenterForm(nullptr)); }, {}});
    shots.push_back({"center_proxy_dialog", [] {
                         return static_cast<QWidget*>(new nvcenter::TProxySetupDlg(
                             nullptr, {"proxy.example.com", "8080", "anna", "secret"}, true));
                     }, {}});
    shots.push_back({"center_password_prompt", [] { return static_cast<QWidget*>(new nv::TEnterPwd(nullptr)); }, {}});
    shots.push_back({"center_password_prompt_invalid", [] {
                         auto* prompt = new nv::TEnterPwd(nullptr);
                         prompt->ShowInvalid();
                         return static_cast<QWidget*>(prompt);
                     }, {}});
    shots.push_back({"center_add_file_dialog", [] {
                         auto* dialog = new nvcenter::TDriveDialog(nullptr, nvcenter::TDriveDialog::Kind::Files,
                                                                   "C:\\Users\\anna\\Documents\\");
                         // A row is selected before the picture; the folder dialog below only
                         // starts in its folder.
                         dialog->Select("C:\\Users\\anna\\Documents\\Thesis.docx");
                         return static_cast<QWidget*>(dialog);
                     }, {}});
    shots.push_back({"center_add_folder_dialog", [] {
                         return static_cast<QWidget*>(new nvcenter::TDriveDialog(
                             nullptr, nvcenter::TDriveDialog::Kind::Folder, "C:\\Users\\anna\\Pictures\\"));
                     }, {}});
    const int code = nv::RunScreenshots(app, shots);
    // The whole root, with drive_c and the list file, is removed after every shot has run; the
    // runner's code is returned unchanged.
    std::filesystem::remove_all(std::getenv("NORVANE_ROOT"));
    return code;
}
