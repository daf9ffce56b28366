// Norvane_Tray.exe: the tray agent of one logon session.
#include <QApplication>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "platform/winmsg/winmsg.h"
#include "tray/app/tray_form.h"
#include "tray/logic/tray_core.h"

int main(int argc, char** argv) {
    // One tray per logon session: the window table holds the session's windows only.
    if (win::FindWindow(nv::kTrayWindowClass) != nullptr) {
        nv::LogInfo("Norvane_Tray: a tray already runs in this session; this one ends");
        return 0;
    }
    nv::TrayOptions options;
    options.debug = nv::IsDebugCommandLine(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationName("Norvane");
    QApplication::setApplicationDisplayName("Norvane");
    QApplication::setQuitOnLastWindowClosed(false);

    nvtray::TTrayForm form;
    if (!form.IsCreated()) return 1;
    form.Start(std::move(options));
    const int code = QApplication::exec();
    form.Stop();
    return code;
}
