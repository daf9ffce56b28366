// Norvane.exe: the control center of one logon session, and without a window its installer,
// updater and uninstaller (center/install).
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include "center/app/center_texts.h"
#include "center/app/info_pane.h"
#include "center/app/main_form.h"
#include "center/install/installer.h"
#include "center/logic/center_messages.h"
#include "center/logic/command_line.h"
#include "center/update/update_check.h"
#include "common/log/log.h"

// Commands without a window return before any QApplication exists, except ShowUrl, which needs one
// for QDesktopServices and exits with 0 even when the address fails to open.
int main(int argc, char** argv) {
    const nv::CenterCommandLine command = nv::ParseCenterCommandLine(argc, argv);
    if (command.action == nv::CenterAction::Nothing) return 0;
    if (command.action == nv::CenterAction::ShowUrl) {
        QApplication app(argc, argv);
        if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(command.url))))
            nv::LogWarning("Norvane: could not open " + command.url);
        return 0;
    }
    // Each installer-side action ends the process with its runner's result.
    switch (command.action) {
        case nv::CenterAction::AutoUpdate: return nv::RunAutoUpdate(nv::UpdateContext::FromSettings());
        case nv::CenterAction::Install: return nv::RunInstall();
        case nv::CenterAction::Update: return nv::RunUpdate();
        case nv::CenterAction::Uninstall: return nv::RunUninstall();
        case nv::CenterAction::Service: return nv::RunRegisterService();
        case nv::CenterAction::StartService: return nv::RunStartService();
        default: break;
    }
    // Other windowless actions are only logged and exit with 0.
    if (nv::IsWindowless(command.action)) {
        nv::LogInfo("Norvane: \"" + command.argument + "\" is not carried out by this program yet");
        return 0;
    }
    // One center per logon session: a running one shows the page asked for.
    if (nv::ActivateRunningCenter(command.pageToPost)) return 0;
    nv::StartTrayIfMissing();

    // Must come before the QApplication is constructed.
    nvcenter::PrepareInfoPane();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Norvane");
    QApplication::setApplicationDisplayName("Norvane");
    nvcenter::InitTranslator();
    nvcenter::TMainForm form(command.page);
    // Exit code 1 when the form's message window could not be made.
    if (!form.IsCreated()) return 1;
    form.show();
    // Started after show(), once the form's message window exists.
    form.StartVersionCheck();
    return QApplication::exec();
}
