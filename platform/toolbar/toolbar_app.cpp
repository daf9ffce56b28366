/*
 * Parses the toolbar host program's command line and runs it. A toolbar host is started with its
 * plug-ins, then a browser whose every new tab becomes a toolbar client, and the address is opened
 * in the first tab. BrowserToolbar is both the host's view and every tab's event sink: it maps
 * client ids to tabs, keeps each tab's last top-level completed URL, and stamps the time of the
 * latest button change or page completion. In snapshot mode the program polls until the current
 * tab is loaded and that stamp is old enough, then writes the snapshot files. Otherwise it sleeps
 * until the browser ends.
 */
#include "platform/toolbar/toolbar_app.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/browser/browser.h"
#include "platform/browser/shell_windows_object.h"
#include "platform/com/com_runtime.h"
#include "platform/toolbar/button_picture.h"
#include "platform/winmsg/winmsg.h"

namespace win {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Walks the arguments once. value() consumes the following argument by advancing i, so an option's
// value is never read again as an option or as the address. Example: {"--data", "", "x"} fails
// with "--data needs a value"; {"--headless", "a", "b"} fails with "one address only: b".
std::optional<ToolbarAppOptions> ParseToolbarArgs(const std::vector<std::string>& args, std::string& error) {
    ToolbarAppOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        if (a == "--headless") {
            options.headless = true;
        } else if (a == "--profile" || a == "--data" || a == "--host-rules" || a == "--snapshot" || a == "--plugin") {
            auto v = value();
            if (!v) return std::nullopt;
            if (a == "--profile") options.profile = *v;
            if (a == "--data") options.data = *v;
            if (a == "--host-rules") options.hostRules = *v;
            if (a == "--snapshot") options.snapshot = fs::path(*v);
            if (a == "--plugin") {
                // The split is at the last '=', so the file part may itself contain '=';
                // "a=b={GUID}" gives the file "a=b". An empty file part (eq == 0) or an unparsable
                // class id is refused, and the file is made absolute against the current
                // directory.
                auto eq = v->rfind('=');
                auto clsid = eq == std::string::npos ? std::nullopt : ParseGuid(v->substr(eq + 1));
                if (!clsid || eq == 0) {
                    error = "--plugin wants FILE={CLSID}: " + *v;
                    return std::nullopt;
                }
                options.plugins.push_back({fs::absolute(v->substr(0, eq)), *clsid});
            }
        } else if (a.rfind("--", 0) == 0) {
            error = "unknown option " + a;
            return std::nullopt;
        } else if (options.url.empty()) {
            options.url = a;
        } else {
            error = "one address only: " + a;
            return std::nullopt;
        }
    }
    // An address is required even in snapshot mode.
    if (options.url.empty()) {
        error = "the address to open is missing";
        return std::nullopt;
    }
    return options;
}

namespace {

void LogLine(std::string_view line) { std::cerr << "tvtoolbar: " << line << std::endl; }

// The browser's tabs as toolbar instances, and what the toolbar does in them.
class BrowserToolbar final : public ToolbarView, public WebBrowserEvents {
public:
    // Each new tab becomes the current tab. Ids count up from TAB1 and are not reused, and only
    // weak pointers are kept, so a tab whose browser object is gone stops resolving.
    std::string AddTab(const std::shared_ptr<WebBrowser>& tab) {
        std::lock_guard<std::mutex> hold(lock_);
        std::string id = "TAB" + std::to_string(next_++);
        tabs_[id] = tab;
        current_ = id;
        return id;
    }
    std::string Current() {
        std::lock_guard<std::mutex> hold(lock_);
        return current_;
    }
    // An empty client id means the current tab; an unknown id or an expired tab gives null.
    std::shared_ptr<WebBrowser> Tab(const std::string& clientId) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = tabs_.find(clientId.empty() ? current_ : clientId);
        return it == tabs_.end() ? nullptr : it->second.lock();
    }
    // The last top-level DocumentComplete of the tab, or empty.
    std::string Completed(const std::string& clientId) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = completed_.find(clientId);
        return it == completed_.end() ? std::string() : it->second;
    }
    // WaitUntilSettled measures its quiet period from this time.
    Clock::time_point LastChange() {
        std::lock_guard<std::mutex> hold(lock_);
        return lastChange_;
    }

    // Only the time is recorded; the snapshot reads buttons again from the host.
    void ButtonChanged(const std::string&, const ToolbarButton&) override {
        std::lock_guard<std::mutex> hold(lock_);
        lastChange_ = Clock::now();
    }
    bool Navigate(const std::string& clientId, const std::string& address) override {
        auto tab = Tab(clientId);
        return tab && tab->Navigate(address);
    }
    // Frames are ignored. The client id comes from the property set in onNewTab; a tab without it
    // still moves the change time but records no URL.
    void DocumentComplete(WebBrowser& browser, const std::string& url) override {
        if (!browser.IsTopLevel()) return;
        auto id = browser.GetProperty(kToolbarClientIdProperty);
        std::lock_guard<std::mutex> hold(lock_);
        if (id) completed_[*id] = url;
        lastChange_ = Clock::now();
    }

private:
    std::mutex lock_;  // guards tabs_, current_, next_, completed_, lastChange_
    std::map<std::string, std::weak_ptr<WebBrowser>> tabs_;
    std::map<std::string, std::string> completed_;
    std::string current_;
    int next_ = 1;
    Clock::time_point lastChange_ = Clock::now();
};

// Binary and truncating, so PNG bytes pass unchanged. The stream state after close shows whether
// both writing and flushing worked.
bool WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) LogLine("cannot write " + file.string());
    return static_cast<bool>(out);
}

// Four newline-ended lines for the client's first button: the picture's colour name, or the
// background's when that is empty; the picture's resource name in the plug-in's module, empty when
// the module is unknown; caption; hint. With no buttons, four empty lines keep the file's shape.
std::string ButtonLines(ToolbarHost& host, const std::string& clientId) {
    auto buttons = host.Buttons(clientId);
    if (buttons.empty()) return "\n\n\n\n";
    const ToolbarButton& b = buttons.front();
    std::string colour = PictureColourName(b.picture);
    if (colour.empty()) colour = PictureColourName(b.background);
    auto module = host.PluginFile(b.plugin);
    std::string resource = module ? PictureResourceName(b.picture, *module) : std::string();
    return colour + "\n" + resource + "\n" + b.caption + "\n" + b.hint + "\n";
}

// Every file is attempted even after one fails, because each WriteText call comes before "&& ok".
// Folder creation errors surface as write failures. The screenshot file is written even when
// empty, but an empty capture makes the result false.
bool WriteSnapshot(ToolbarHost& host, BrowserToolbar& toolbar, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string client = toolbar.Current();
    auto tab = toolbar.Tab(client);
    if (!tab) {
        LogLine("no tab to take a snapshot of");
        return false;
    }
    auto root = tab->Document().documentElement();
    std::string windows;
    for (const auto& w : ProcessWindows(::getpid())) windows += w.className + "\t" + w.title + "\n";
    bool ok = WriteText(folder / "page.html", root ? root->outerHTML() : std::string());
    ok = WriteText(folder / "url.txt", tab->LocationURL() + "\n") && ok;
    ok = WriteText(folder / "button.txt", ButtonLines(host, client)) && ok;
    ok = WriteText(folder / "windows.txt", windows) && ok;
    std::string png = tab->CaptureScreenshotPng();
    if (png.empty()) LogLine("the screenshot could not be taken");
    return WriteText(folder / "screenshot.png", png) && !png.empty() && ok;
}

// Waits until the current tab has loaded a page and the plug-ins have been quiet for a moment.
bool WaitUntilSettled(ToolbarHost& host, BrowserToolbar& toolbar, BrowserHost& browser) {
    // Polls every 50 ms for at most 90 s, stopping early if the browser ends. The tab counts as
    // loaded once it has a recorded top-level completion and is not busy. Queued plug-in calls are
    // then drained, so a call that changes a button moves LastChange before the 700 ms quiet
    // check.
    const auto deadline = Clock::now() + std::chrono::seconds(90);
    constexpr auto kQuiet = std::chrono::milliseconds(700);
    while (Clock::now() < deadline && browser.IsRunning()) {
        const std::string client = toolbar.Current();
        auto tab = toolbar.Tab(client);
        const bool loaded = tab && !toolbar.Completed(client).empty() && !tab->Busy();
        if (loaded) {
            host.Drain();
            if (Clock::now() - toolbar.LastChange() >= kQuiet) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    LogLine("the page did not finish loading in time");
    return false;
}

// On error read_symlink gives an empty path, whose parent is empty too.
fs::path ProgramFolder() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

}  // namespace

int RunToolbarApp(const ToolbarAppOptions& options) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The data folder is exported to the environment before the host and plug-ins are created.
    const fs::path data = options.data.empty() ? ProgramFolder() : fs::absolute(options.data);
    ::setenv("NV_TOOLBAR_DATA", data.c_str(), 1);

    auto host = ToolbarHost::Create({LogLine, {}, data});
    if (!host->Start()) return 1;
    auto toolbar = std::make_shared<BrowserToolbar>();
    // The view is set before plug-ins are added so that AddPlugin's button notifications reach it.
    host->SetView(toolbar);

    // A --plugin list replaces the default plug-in entirely.
    std::vector<PluginModule> plugins = options.plugins;
    if (plugins.empty()) {
        const fs::path morrigal = ProgramFolder() / "Morrigal.dll";
        if (fs::exists(morrigal)) {
            plugins.push_back({morrigal, CLSID_MorrigalPlugin});
        } else {
            LogLine("no plug-in: " + morrigal.string() + " is missing");
        }
    }
    // No tab exists yet, so each plug-in gets only a name-learning instance here; tabs get
    // instances through AddClient.
    for (const auto& p : plugins) host->AddPlugin(p);

    BrowserOptions browserOptions;
    if (options.headless) browserOptions.chromium.headless = true;
    browserOptions.chromium.profile = options.profile;
    browserOptions.chromium.hostResolverRules = options.hostRules;
    browserOptions.log = [](std::string_view line) { LogLine(line); };
    // For each new tab: register its id, store it as the tab's property for DocumentComplete,
    // subscribe the toolbar to its events, and only then make plug-in instances for it.
    browserOptions.onNewTab = [&](const std::shared_ptr<WebBrowser>& tab) {
        const std::string id = toolbar->AddTab(tab);
        tab->PutProperty(kToolbarClientIdProperty, id);
        tab->Advise(toolbar);
        host->AddClient(id);
    };
    browserOptions.onTabCrashed = [&](const std::shared_ptr<WebBrowser>& tab) {
        LogLine("the page " + tab->LocationURL() + " crashed; the tab stays");
    };
    BrowserHost browser(browserOptions);
    // A zero cookie means nothing was registered, and nothing is revoked later.
    const uint32_t shellWindows = RegisterShellWindowsClassObject(browser);
    int status = 0;
    if (!browser.Start()) {
        status = 1;
    } else if (auto first = toolbar->Tab({}); !first || !first->Navigate(options.url)) {
        LogLine("cannot open " + options.url);
        status = 1;
    } else if (options.snapshot) {
        status = WaitUntilSettled(*host, *toolbar, browser) && WriteSnapshot(*host, *toolbar, *options.snapshot) ? 0 : 1;
    } else {
        while (browser.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        LogLine("the browser has ended: " + browser.EndReason());
    }
    // The browser is quit before the host stops and releases its plug-in instances; the class
    // object is revoked last.
    browser.Quit();
    host->Stop();
    if (shellWindows) CoRevokeClassObject(shellWindows);
    return status;
}

}  // namespace win
