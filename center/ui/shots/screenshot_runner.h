// Screenshots of the product's windows as a user sees them: each window is shown on a plain
// desktop, and the screen around it is grabbed into OUTDIR/<name>.png. Run under a real X
// display (scripts/screenshots.sh starts Xvfb), so the window shape and stacking are real.
//
// A program adds its own windows by passing more shots, e.g. the tray:
//     int main(int argc, char** argv) {
//         QApplication app(argc, argv);
//         auto shots = nv::LookScreenshots();
//         shots.push_back({"notify_ask_red", [] { return MakeAskWindow(...); }});
//         return nv::RunScreenshots(app, shots);
//     }
// and lists the program in scripts/screenshots.sh.
#pragma once

#include <QString>

#include <functional>
#include <vector>

class QApplication;
class QWidget;

namespace nv {

struct TScreenshot {
    QString name;  // the file name without ".png"
    // Makes the top-level window, not yet shown; the runner shows it non-modally, grabs it
    // and deletes it.
    std::function<QWidget*()> make;
    // Optional: runs once the window is on screen, before the grab (point the mouse at a
    // control, open a menu).
    std::function<void(QWidget*)> afterShown;
};

// Arguments: OUTDIR [NAME-SUBSTRING]. Prints one line per file written; exit 0 when every
// shot was written.
int RunScreenshots(QApplication& app, const std::vector<TScreenshot>& shots);

// The look's own windows: frames in both looks with both logos, the standard dialog, every
// help topic, the password prompt (plain and after a wrong password) and the art sheet.
std::vector<TScreenshot> LookScreenshots();

}  // namespace nv
