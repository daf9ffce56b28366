// nv_center_start_bench [RUNS]: the control center's cold start, from starting a new process
// to the main window's first paint, with and without the web pane; for the web pane also to
// its page having loaded. Each run is a fresh process of this program on the offscreen
// platform in a machine root of its own; the figures are medians.
#include <time.h>

#include <QApplication>
#include <QEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "center/app/center_pages.h"
#include "center/app/info_pane.h"
#include "center/app/main_form.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

// Monotonic milliseconds; the parent subtracts its own start reading from the times the child
// prints.
double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Prints the time of the form's first paint (and of the pane's page) and quits.
class FirstPaint : public QObject {
public:
    FirstPaint(nvcenter::TMainForm& form, bool waitForPage) : form_(form), waitForPage_(waitForPage) {
        form.installEventFilter(this);
        // The page-loaded wait is wired only for the web run, and only when the main form has an
        // information pane.
        if (nvcenter::TInfoPane* pane = form.CenterPageView()->InfoPane(); pane != nullptr && waitForPage)
            connect(pane, &nvcenter::TInfoPane::pageLoaded, this, [this] {
                std::printf("page %.3f\n", NowMs());
                QCoreApplication::exit(0);
            });
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // painted_ limits the report to the form's first paint event.
        if (watched == &form_ && event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            std::printf("painted %.3f\n", NowMs());
            // The exit is queued so the paint event finishes before the event loop stops.
            if (!waitForPage_) QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        }
        // Never filters anything out, so the form still paints.
        return false;
    }

private:
    nvcenter::TMainForm& form_;
    bool waitForPage_;
    bool painted_ = false;
};

int Child(bool web) {
    // Unbuffered, so each printed time reaches the output file at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (web) nvcenter::PrepareInfoPane();
    int argc = 1;
    char name[] = "nv_center_start_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // NORVANE_ROOT must be set in the child's environment; the list file is read from that root.
    const std::string list = std::string(std::getenv("NORVANE_ROOT")) + "/USER_NVDATA.TXT";
    nvcenter::TMainForm form(nv::CenterPage::Center, list, web);
    FirstPaint watch(form, web);
    form.show();
    const int code = QApplication::exec();
    std::fflush(stdout);
    return code;
}

// Returns the upper middle value for an even count: for 4 values, the third smallest. An empty
// list gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Finds "key " and parses the number after it: "painted 123.5" gives 123.5; -1 when the key is
// absent.
double Field(const std::string& text, const std::string& key) {
    const auto at = text.find(key + " ");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // "--child plain" or "--child web" is the run inside the spawned process.
    if (argc >= 3 && std::string(argv[1]) == "--child") return Child(std::string(argv[2]) == "web");
    // Defaults to 7 runs; a count below 1 is raised to 1.
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* kind : {"plain", "web"}) {
        std::vector<double> painted, page;
        for (int run = 0; run < runs; ++run) {
            // A fresh temporary root for each run, so no run sees another's state.
            nvtest::TempRoot root;
            const std::string output = root.path() / "out.txt";
            const double start = NowMs();
            pid_t child = nvtest::SpawnToFile({self, "--child", kind}, output, {"QT_QPA_PLATFORM=offscreen"});
            const int code = nvtest::WaitExit(child, 60000);
            std::ifstream in(output);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            // A non-zero exit or a missing paint time aborts the whole benchmark after killing the
            // child.
            if (code != 0 || Field(text, "painted") < 0) {
                std::fprintf(stderr, "%s run %d failed (%d):\n%s\n", kind, run, code, text.c_str());
                nvtest::KillChild(child);
                return 1;
            }
            painted.push_back(Field(text, "painted") - start);
            // Only web runs print a page time.
            if (Field(text, "page") >= 0) page.push_back(Field(text, "page") - start);
        }
        std::printf("center start, %-5s pane: painted main window %.0f ms", kind, Median(painted));
        if (!page.empty()) std::printf(", information page loaded %.0f ms", Median(page));
        std::printf(" (median of %d runs)\n", runs);
    }
    return 0;
}
