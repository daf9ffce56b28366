// Norvane_Tray.exe: the tray agent of one logon session.
#include <QApplication>
#include <cstring>

#include "common/settings/names.h"
#include "platform/winmsg/winmsg.h"
#include "tray/app/tray_form.h"

int main(int argc, char** argv) {
    // One tray per logon session: the window table holds the session's windows only.
    if (win::FindWindow(nv::kTrayWindowClass) != nullptr) return 0;
    const bool debug = argc == 2 && std::strcmp(argv[1], "/DEBUG") == 0;
    (void)debug;

    QApplication app(argc, argv);
    QApplication::setApplicationName("Norvane");
    QApplication::setQuitOnLastWindowClosed(false);

    nvtray::TTrayForm form({.showMode = {}, .nextQuestion = {}, .serviceState = {},
                            .end = [] { QApplication::quit(); }});
    if (!form.IsCreated()) return 1;
    return QApplication::exec();
}
