// nv_tray_shots OUTDIR [NAME-SUBSTRING]: renders every window of the tray (each notification window kind in its
// look, the three TSrvErrDlg variants, TInstallMode, the detail window and the tray menu) to
// PNG files, exactly as the program draws them, so a person can look at them. Not part of the
// product; scripts/screenshots.sh and scripts/run.sh run it. It works in a machine root of its
// own (a temporary folder), so its tray window never meets a real tray.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/settings/settings.h"
#include "tray/app/detail_form.h"
#include "tray/app/notify_form.h"
#include "tray/app/tray_dialogs.h"
#include "tray/app/tray_form.h"
#include "tray/app/tray_texts.h"
#include "tray/logic/question_desk.h"
#include "tray/logic/tray_core.h"
#include "tray/logic/tray_texts.h"
#include "tray/logic/silent_tray_view.h"

namespace {

QString g_filter;  // only pictures whose name holds it

// Writes one picture unless the filter excludes its path; an excluded picture reports success, so
// filtering never fails the run. Showing the widget and processing events first lets it lay itself
// out, and lets a notification form run its show-time sizing, before the grab. It prints wrote or
// FAILED for each file and hides the widget again.
bool Save(QWidget& widget, const QString& path) {
    if (!g_filter.isEmpty() && !path.contains(g_filter)) return true;
    widget.show();
    QApplication::processEvents();
    const bool saved = widget.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", path.toUtf8().constData());
    widget.hide();
    return saved;
}

// Fills notification data for one question. The custom flag picks a user file or a system file,
// isDelete picks the action, and only the two attack kinds carry a previous answer.
nv::TNotifyWinData Question(nv::WindowKind kind, bool custom, bool isDelete) {
    nv::TNotifyWinData data;
    data.kind = kind;
    data.isCustom = custom;
    data.isDelete = isDelete;
    data.action = isDelete ? 1 : 4;
    data.file.name = custom ? "Budget 2026.xlsx" : "hosts";
    data.file.folder = custom ? "C:\\Users\\anna\\Documents" : "C:\\Windows\\system32\\drivers\\etc";
    data.file.fullPath = data.file.folder + "\\" + data.file.name;
    data.file.typeName = custom ? "Spreadsheet" : "File";
    data.file.size = "1 024";
    data.fileFullPath = data.file.fullPath;
    data.process.name = "cleaner.exe";
    data.process.folder = "C:\\Program Files\\Cleaner";
    data.process.fullPath = data.process.folder + "\\cleaner.exe";
    data.process.product = "Cleaner";
    data.process.company = "Example Software";
    data.process.version = "2.1.0.7";
    data.processName = "cleaner.exe";
    data.previousAnswer = kind == nv::WindowKind::AskAttack || kind == nv::WindowKind::InfoAttack ? nv::kAnswerOneFile : 0;
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    // Bad arguments exit with 2; a temporary root that cannot be made exits with 1.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: nv_tray_shots OUTDIR [NAME-SUBSTRING]\n");
        return 2;
    }
    char rootTemplate[] = "/tmp/nv-tray-shots.XXXXXX";
    if (::mkdtemp(rootTemplate) == nullptr) return 1;
    const std::filesystem::path root = rootTemplate;
    ::setenv("NORVANE_ROOT", root.c_str(), 1);
    ::setenv("NORVANE_SESSION", "1", 1);
    // The environment points at the temporary root before the application or any settings exist.
    // RemoveRoot is declared before the application, so it is destroyed after it and after every
    // window. It deletes the folder on every return from here on, ignoring errors.
    struct RemoveRoot {
        std::filesystem::path path;
        ~RemoveRoot() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removeRoot{root};
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    if (argc == 3) g_filter = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);
    // Translations are loaded before any window is built, since the windows translate their texts
    // through Tr.
    nvtray::InitTranslator();
    nv::SilentTrayView view;
    // The desk gets a fixed context: constant mode, no install mode, English and default settings.
    // The pictures therefore depend on no real configuration; only the clock varies.
    nv::DeskContext context{.mode = [] { return 1; }, .installMode = [] { return false; },
                            .now = [] { return nv::NowAsDateTime(); }, .language = [] { return std::string("en"); },
                            .settings = [] { return nv::TraySettings{}; },
                            .translate = [](const nv::TrText& text) { return nvtray::Tr(text).toStdString(); }};
    nv::TQuestionDesk desk(view, context);
    bool ok = true;
    const struct {
        const char* file;
        nv::WindowKind kind;
        bool custom, isDelete;
    } questions[] = {
        {"kind1-ask-delete-custom", nv::WindowKind::AskOne, true, true},
        {"kind1-ask-modify-system", nv::WindowKind::AskOne, false, false},
        {"kind2-ask-attack-delete-system", nv::WindowKind::AskAttack, false, true},
        {"kind3-info-delete-custom", nv::WindowKind::InfoOne, true, true},
        {"kind3-info-modify-system", nv::WindowKind::InfoOne, false, false},
        {"kind4-info-attack-delete-custom", nv::WindowKind::InfoAttack, true, true},
    };
    // ok collects every result with &=, so one failed file makes the exit status 1 while all the
    // other pictures are still written.
    for (const auto& q : questions) {
        nvtray::TNotifyForm form(desk.BuildModel(Question(q.kind, q.custom, q.isDelete)));
        ok &= Save(form, out + "/" + q.file + ".png");
    }
    nv::StartupStats stats{.protectedCount = 12873, .userItemCount = 4, .savedCount = 17};
    {
        // The braces end the two forms' lifetimes before the service dialogs are made.
        nvtray::TNotifyForm startup(desk.StartupModel(stats));
        ok &= Save(startup, out + "/kind0-startup.png");
        nvtray::TNotifyForm turnOff(nv::TurnOffModel());
        ok &= Save(turnOff, out + "/kind5-turnoff.png");
    }
    const struct {
        const char* file;
        nv::ServiceDialogVariant variant;
    } variants[] = {{"srverr-not-active", nv::ServiceDialogVariant::NotActive},
                    {"srverr-not-running", nv::ServiceDialogVariant::NotRunning},
                    {"srverr-still-not-running", nv::ServiceDialogVariant::StillNotRunning}};
    for (const auto& v : variants) {
        nvtray::TSrvErrDlg dialog(nv::MakeServiceDialogModel(v.variant));
        ok &= Save(dialog, out + "/" + v.file + ".png");
    }
    nvtray::TInstallMode install(nv::MakeInstallModeModel());
    ok &= Save(install, out + "/installmode.png");
    nvtray::TDetailForm detail(nv::MakeDetailModel(Question(nv::WindowKind::AskOne, false, true).process, nv::TraySettings{}, "en"));
    ok &= Save(detail, out + "/detail-process.png");

    nvtray::TTrayForm tray;
    nv::IconInputs inputs;
    // Fixed icon inputs give a reproducible tray state before each menu is popped up at the screen
    // origin and grabbed.
    inputs.mode = 2;
    tray.ShowIconState(nv::ChooseIconState(inputs));
    tray.Menu().popup(QPoint(0, 0));
    ok &= Save(tray.Menu(), out + "/menu.png");
    tray.ModeMenu().popup(QPoint(0, 0));
    ok &= Save(tray.ModeMenu(), out + "/menu-mode.png");
    return ok ? 0 : 1;
}
