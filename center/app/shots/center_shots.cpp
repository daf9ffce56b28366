// nv_center_shots OUTDIR [NAME-SUBSTRING]: pictures of the center's main window on each page,
// the closing dialog and the proxy dialog, for people to look at (scripts/screenshots.sh).
// It works in a machine root of its own, so its window never meets a running center.
#include <QApplication>
#include <QDir>

#include <cstdlib>
#include <filesystem>

#include "center/app/center_dialogs.h"
#include "center/app/main_form.h"
#include "center/logic/custom_list.h"
#include "center/ui/shots/screenshot_runner.h"
#include "common/settings/names.h"
#include "common/settings/settings.h"

namespace {

// The list of the pictures' window, in the picture program's own root.
std::string ListFile() { return std::string(std::getenv("NORVANE_ROOT")) + "/USER_NVDATA.TXT"; }

QWidget* MainOn(nv::CenterPage page) { return new nvcenter::TMainForm(page, ListFile()); }

void MakeOwnRoot() {
    const QString root = QDir::temp().filePath(QString("nv_center_shots_%1").arg(QCoreApplication::applicationPid()));
    std::filesystem::create_directories(root.toStdString());
    setenv("NORVANE_ROOT", root.toUtf8().constData(), 1);
}

// A few rows for the Custom page (the list keeps entries whose files no longer exist).
void FillCustomList() {
    nv::TCustomList list(ListFile());
    list.Load();
    for (const char* entry : {"C:\\Users\\anna\\Documents\\Budget 2026.xlsx", "C:\\Users\\anna\\Pictures\\",
                              "C:\\Users\\anna\\Documents\\Thesis.docx", "C:\\Projects\\site\\index.html"})
        list.Add(entry);
    list.Save(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    MakeOwnRoot();
    QApplication app(argc, argv);
    nv::WriteInt(nv::kValProtectionMode, 2);
    FillCustomList();
    std::vector<nv::TScreenshot> shots;
    shots.push_back({"center_page_center", [] { return MainOn(nv::CenterPage::Center); }, {}});
    shots.push_back({"center_page_center_red", [] {
                         auto* form = new nvcenter::TMainForm(nv::CenterPage::Center, ListFile());
                         form->ShowMode(0);
                         return static_cast<QWidget*>(form);
                     }, {}});
    shots.push_back({"center_page_mode", [] { return MainOn(nv::CenterPage::Mode); }, {}});
    shots.push_back({"center_page_custom", [] { return MainOn(nv::CenterPage::Custom); }, {}});
    shots.push_back({"center_page_update", [] { return MainOn(nv::CenterPage::Update); }, {}});
    shots.push_back({"center_page_settings", [] { return MainOn(nv::CenterPage::Settings); }, {}});
    shots.push_back({"center_closing_dialog", [] { return static_cast<QWidget*>(new nvcenter::TCloseCenterForm(nullptr)); }, {}});
    shots.push_back({"center_proxy_dialog", [] {
                         return static_cast<QWidget*>(new nvcenter::TProxySetupDlg(
                             nullptr, {"proxy.example.com", "8080", "anna", "secret"}, true));
                     }, {}});
    const int code = nv::RunScreenshots(app, shots);
    std::filesystem::remove_all(std::getenv("NORVANE_ROOT"));
    return code;
}
