// Screenshots of Morrigal's windows in every colour (scripts/screenshots.sh runs it).
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "addon/browser/windows/addon_windows.h"
#include "center/ui/shots/screenshot_runner.h"

namespace {

// Builds a sample result for colours 0 to 3. The colour also indexes the four-entry category
// table, so it must stay below 4. The domain is the colour's word plus a fixed suffix, and the
// result is shown from the shield at 200, 150.
mrg::MDomainDataC Sample(uint8_t colour) {
    static const uint32_t kCategories[] = {0, 0x0001, 0x0004 | 0x0010, 0x0080 | 0x0040};
    mrg::MDomainDataC r;
    r.domain = std::string(mrg::ColourWord(colour)) + "-site.example";
    r.colour = colour;
    r.categories = kCategories[colour];
    r.displayFlags = mrg::kShowFromShield;
    r.posX = 200;
    r.posY = 150;
    return r;
}

// A function-local static is built on the first shot, after QApplication exists. Every later shot
// then shares it, with only the troubleshooting and details pages set.
mrg::MrgWindows& Windows() {
    static mrg::MrgWindows windows([] {
        mrg::WindowEnv env;
        env.pages.troubleshooting = "https://www.morrigal.example/help/connection";
        env.pages.details = "https://www.morrigal.example/site";
        return env;
    }());
    return windows;
}

// The top-level widget of the window just opened.
QWidget* Last(mrg::WindowId) {
    QWidget* last = nullptr;
    // Keeps the last visible top-level widget carrying the mrgWindowKind property, in the order
    // topLevelWidgets lists them. Returns nullptr when no such widget is found.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->property("mrgWindowKind").isValid() && w->isVisible()) last = w;
    }
    if (last) {
        // The runner owns it from here; the presenter forgets it when it is deleted.
        last->hide();
    }
    return last;
}

// A fixed 24 x 24 button rectangle at 640, 40 anchors the balloons that follow the toolbar button.
mrg::ButtonAnchor Button() {
    return {[] { return std::optional<mrg::BRect>(mrg::BRect{640, 40, 24, 24}); }};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<nv::TScreenshot> shots;
    // Each colour gets two info shots: one at the sample position, and one moved to 1100, 500 with
    // two sub-frames. The first sub-frame is renamed so its domain differs from the main result's.
    for (uint8_t colour = 0; colour < 4; ++colour) {
        const std::string word = mrg::ColourWord(colour);
        shots.push_back({QString::fromStdString("mrg_info_" + word), [colour] {
                             mrg::InfoRequest request;
                             request.main = Sample(colour);
                             request.infoTimeoutMs = 600000;
                             return Last(Windows().ShowInfo(request, {}));
                         }});
        shots.push_back({QString::fromStdString("mrg_info_pointer_" + word), [colour] {
                             mrg::InfoRequest request;
                             request.main = Sample(colour);
                             request.main.posX = 1100;
                             request.main.posY = 500;
                             request.infoTimeoutMs = 600000;
                             request.subFrames = {Sample(3), Sample(1)};
                             request.subFrames[0].domain = "ads.tracker-network.example";
                             return Last(Windows().ShowInfo(request, {}));
                         }});
    }
    // Warning shots are taken only for colours 2 and 3.
    for (uint8_t colour : {uint8_t(2), uint8_t(3)}) {
        const std::string word = mrg::ColourWord(colour);
        shots.push_back({QString::fromStdString("mrg_warning_" + word), [colour] {
                             return Last(Windows().ShowWarning({Sample(colour), "", std::nullopt}, {}));
                         }});
    }
    // Marks the result with kAboutSubFrame and names news.example as its page, both inside the
    // result and as the warning's second field.
    shots.push_back({"mrg_warning_subframe", [] {
                         auto r = Sample(3);
                         r.domain = "ads.tracker-network.example";
                         r.displayFlags |= mrg::kAboutSubFrame;
                         r.displayDomain = "news.example";
                         return Last(Windows().ShowWarning({r, "news.example", std::nullopt}, {}));
                     }});
    shots.push_back({"mrg_warning_whois", [] {
                         mrg::WarningHooks hooks;
                         // The hook replies at once, inside the call. Its second owner line holds
                         // markup, which the panel's plain-text cells must show literally.
                         hooks.whois = [](const std::string&, std::function<void(const mrg::WhoisAnswer&)> reply) {
                             mrg::WhoisAnswer a;
                             a.ownerLines = {"Example Holdings Ltd.", "<script>not markup</script>"};
                             a.city = "Dublin";
                             a.region = "Leinster";
                             a.loadLevel = 1;
                             reply(a);
                         };
                         return Last(Windows().ShowWarning({Sample(3), "", std::nullopt}, hooks));
                     },
                     [](QWidget* w) {
                         // Finds the website-info link by object name and emits its activation.
                         // This opens the panel through Toggle and so calls the hook above.
                         if (auto* link = w->findChild<QLabel*>("websiteInfoLink")) emit link->linkActivated("#");
                     }});
    shots.push_back({"mrg_rating", [] { return Last(Windows().ShowRating(Sample(0), {})); }});
    shots.push_back({"mrg_enable_rating", [] { return Last(Windows().ShowEnableRating({})); }});
    shots.push_back({"mrg_search_classification", [] { return Last(Windows().ShowSearchClassification({})); }});
    shots.push_back({"mrg_all_search", [] { return Last(Windows().ShowAllSearch(Button(), {})); }});
    shots.push_back({"mrg_thank_you", [] { return Last(Windows().ShowThankYou(Button(), {})); }});
    shots.push_back({"mrg_update_checking", [] {
                         // Snapshot state 2 here and state 7 below are the values MirrorUpdater
                         // turns into the checking and failed views in the model tests.
                         return Last(Windows().ShowUpdate({[] { return mrg::UpdaterSnapshot{2, false, 0, ""}; }, {}, {}}));
                     }});
    shots.push_back({"mrg_update_failed", [] {
                         return Last(Windows().ShowUpdate({[] { return mrg::UpdaterSnapshot{7, false, 0, ""}; }, {}, {}}));
                     }});
    // Hands the application and every shot to the runner, whose result becomes the exit code.
    return nv::RunScreenshots(app, shots);
}
