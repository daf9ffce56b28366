// The look's screenshot program (scripts/screenshots.sh runs it under Xvfb).
#include <QApplication>

#include "center/ui/shots/screenshot_runner.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return nv::RunScreenshots(app, nv::LookScreenshots());
}
