// The browser objects of Internet Explorer, on Chromium: BrowserHost starts and owns the
// browser (the InternetExplorer application), ShellWindows enumerates its tabs, WebBrowser is
// IWebBrowser2 of a tab or of a frame inside it, and WebBrowserEvents is DWebBrowserEvents2 with
// BeforeNavigate2 (cancellable, for the tab and its frames), NavigateComplete2, DocumentComplete
// and OnQuit.
//
// Frames of other sites, which Chromium runs in processes of their own, are frames like any
// other: their navigations, events and documents come through their tab. For an http address
// of a host name Chromium first tries https (BeforeNavigate2 then hears both addresses).
//
// Events run on one event thread per browser, in the order the browser reports them, except
// BeforeNavigate2, which runs on a navigation thread of its own (in the order of the
// navigations): a navigation waits while its BeforeNavigate2 runs, and the browser holds a
// page's commands while its navigation waits, so a handler that asks the page never stands in
// the navigation's way. Handlers may call every operation here (Navigate does not wait for the
// navigation) but must not start, end or destroy the host; a BeforeNavigate2 handler that asks
// the page being navigated gets its answer only after a few seconds, as a failure.
//
// When the browser ends, crashes or is killed, the host notices at once: the sinks hear
// OnQuit, operations return false or empty results without waiting, the log says why, and
// Start() starts a new browser.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/browser/chromium_process.h"
#include "platform/browser/html_document.h"

namespace win {

class WebBrowser;

// DWebBrowserEvents2. `browser` is the tab's or the frame's own browser object.
class WebBrowserEvents {
public:
    virtual ~WebBrowserEvents() = default;
    // Before a document request leaves the browser (top level and frames); set cancel to stop
    // the navigation: the request is never sent and the frame keeps what it showed.
    virtual void BeforeNavigate2(WebBrowser& /*browser*/, const std::string& /*url*/, bool& /*cancel*/) {}
    virtual void NavigateComplete2(WebBrowser& /*browser*/, const std::string& /*url*/) {}
    virtual void DocumentComplete(WebBrowser& /*browser*/, const std::string& /*url*/) {}
    // The tab was closed or the browser ended.
    virtual void OnQuit() {}
};

class WebBrowser : public std::enable_shared_from_this<WebBrowser> {
public:
    std::string LocationURL() const;
    std::string LocationName() const;  // the document's title
    bool Navigate(const std::string& url);
    bool Stop();
    bool Busy() const;
    bool IsTopLevel() const { return topLevel_; }
    // The tab's browser for a frame, itself for a tab.
    std::shared_ptr<WebBrowser> TopLevelContainer() const;
    HtmlDocument Document() const;
    // Browser properties (PutProperty / GetProperty), kept per browser object by the host.
    void PutProperty(const std::string& name, const std::string& value);
    std::optional<std::string> GetProperty(const std::string& name) const;
    // Connects a sink for this tab's events and its frames'; 0 on a frame or a closed tab.
    uint32_t Advise(std::shared_ptr<WebBrowserEvents> sink);
    void Unadvise(uint32_t cookie);
    // Closes the tab.
    bool Quit();
    // Stand-ins for the user's mouse (tests and the toolbar host): moves the mouse to, or
    // clicks at, a point of the tab's viewport, as a real mouse would.
    bool MoveMouseTo(double x, double y);
    bool ClickAt(double x, double y);
    // The tab's viewport as PNG bytes; empty when the tab did not answer.
    std::string CaptureScreenshotPng();
    // Brings the tab to the front.
    bool Activate();

    WebBrowser(std::weak_ptr<browser_detail::Tab> tab, std::string frameId, bool topLevel)
        : tab_(std::move(tab)), frameId_(std::move(frameId)), topLevel_(topLevel) {}

private:
    friend class browser_detail::Tab;
    std::weak_ptr<browser_detail::Tab> tab_;
    std::string frameId_;
    bool topLevel_;
    mutable std::mutex propertiesLock_;  // guards properties_
    std::map<std::string, std::string> properties_;
};

// The tabs of the browser, in the order they opened.
class ShellWindows {
public:
    long Count() const { return static_cast<long>(items_.size()); }
    std::shared_ptr<WebBrowser> Item(long index) const;

private:
    friend class BrowserHost;
    std::vector<std::shared_ptr<WebBrowser>> items_;
};

namespace browser_detail {
class Session;
}

struct BrowserOptions {
    ChromiumOptions chromium;
    std::chrono::milliseconds startPatience{60000};
    // Where log lines go (one line each, without newline); unset: standard error.
    std::function<void(std::string_view)> log;
    // A tab came: the first tabs as the browser starts, then every tab a page or the user
    // opens, held before its first navigation until this returns (sinks advised here hear
    // that navigation). Runs on the event thread; it must not wait for the browser's events.
    std::function<void(const std::shared_ptr<WebBrowser>&)> onNewTab;
    // The page of a tab crashed (its renderer died); the tab stays and may navigate again.
    std::function<void(const std::shared_ptr<WebBrowser>&)> onTabCrashed;
};

class BrowserHost {
public:
    explicit BrowserHost(BrowserOptions options);
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // Starts the browser (again, after it ended); false, with a log line, when it did not come
    // up. Never call it from an event handler.
    bool Start();
    // Ends the browser politely, and for good when it does not go.
    void Quit();
    bool IsRunning() const;
    pid_t ProcessId() const;
    // Why the last browser ended ("killed by signal 9", ...); empty while it runs.
    std::string EndReason() const;
    // The profile folder of the running browser; empty when none runs.
    std::filesystem::path ProfileFolder() const;
    // Whether the running browser draws on the display (false: headless).
    bool ShowsWindows() const;

    ShellWindows Windows() const;
    // Opens a new tab and navigates it to the address.
    std::shared_ptr<WebBrowser> NewWindow(const std::string& url);

private:
    void Log(std::string_view line) const;
    std::shared_ptr<browser_detail::Session> Current() const;

    BrowserOptions options_;
    mutable std::mutex lock_;  // guards session_
    std::shared_ptr<browser_detail::Session> session_;
};

}  // namespace win
