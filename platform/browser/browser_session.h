// Inside the browser objects: one Session per running Chromium (its process, its connection
// and its tabs) and one Tab per page target, attached in flat mode with its own session id.
// Only this module's sources include this header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/browser/browser.h"
#include "platform/browser/cdp_connection.h"
#include "platform/browser/chromium_process.h"

namespace win::browser_detail {

using LogFn = std::function<void(std::string_view)>;

// The script world our document operations run in, and the binding its events come back by.
inline constexpr const char* kWorldName = "__nv_browser_world";
inline constexpr const char* kEventBinding = "__nvDocumentEvent";
// How long a call made from an event handler waits for the browser (a BeforeNavigate2 handler
// that asks the page it holds waits this long).
inline constexpr std::chrono::milliseconds kHandlerPatience{5000};

class Session;

class Tab : public std::enable_shared_from_this<Tab> {
public:
    Tab(std::weak_ptr<Session> session, std::string targetId, std::string sessionId, LogFn log);

    // Turns on the domains the browser objects need; false when the tab did not answer. A
    // tab held at its start answers only once it runs: without wait the commands are only sent.
    bool Prepare(bool wait = true);
    // Asks the tab for its main frame's address (a held tab's first commit may come before
    // its page events are on); false when the tab did not answer.
    bool LearnMainFrame();
    void OnEvent(const cdp::Message& message);
    // The tab was closed or the browser ended: the sinks hear OnQuit once.
    void Quit();

    const std::string& TargetId() const { return targetId_; }
    const std::string& SessionId() const { return sessionId_; }
    // The tab's own session or one of its frames in another process.
    bool OwnsSession(const std::string& sessionId);
    std::shared_ptr<WebBrowser> MainBrowser();
    // The browser object of a frame (made on first sight).
    std::shared_ptr<WebBrowser> FrameBrowser(const std::string& frameId);

    // A command in the tab's session, or in the given one (a frame in another process).
    cdp::CallResult Call(std::string_view method, const cdp::Json& params = cdp::Json(), std::string session = {});
    bool SendQuietly(std::string_view method, const cdp::Json& params, std::string session = {});
    // The session that holds the frame's document.
    std::string FrameSession(const std::string& frameId);
    cdp::CallResult BrowserCall(std::string_view method, const cdp::Json& params);
    // Closes the tab; once the browser has agreed it is gone from the windows at once, rather
    // than when the browser's own events about it come through the event thread.
    bool Close();

    std::string FrameUrl(const std::string& frameId);
    bool Loading();
    uint32_t AddSink(std::shared_ptr<WebBrowserEvents> sink);
    void RemoveSink(uint32_t cookie);

    // Our script world in the frame's current document, made when missing.
    std::optional<int64_t> WorldContext(const std::string& frameId);
    // Runs a function in the frame's world (object empty) or on a remote object. The result is
    // the RemoteObject, or nullopt (logged) when the call failed or threw.
    std::optional<cdp::Json> CallFunction(const std::string& frameId, const std::string& object,
                                          const std::string& function, const cdp::Json& arguments,
                                          bool byValue, int64_t context = 0);
    // The elements of a remote array, in order.
    std::vector<std::string> ArrayItems(const std::string& frameId, const std::string& arrayObject);

    uint32_t AddDocumentSink(const std::string& frameId, std::shared_ptr<HtmlDocumentEvents> sink,
                             const DocumentEventOptions& options);
    void RemoveDocumentSink(uint32_t cookie);

    void Log(std::string_view line) const { log_(line); }

private:
    struct FrameState {
        std::shared_ptr<WebBrowser> browser;
        std::string url;
        std::string parentId;
        std::string session;      // empty: the tab's session; else the frame's own process's
        int64_t world = 0;        // 0: none made in the current document
        bool navigated = false;   // committed since it started loading
        bool loading = false;
    };
    struct DocumentSink {
        uint32_t cookie = 0;
        std::string frameId;
        std::shared_ptr<HtmlDocumentEvents> sink;
    };

    FrameState& Frame(const std::string& frameId);  // lock_ held
    std::vector<std::shared_ptr<WebBrowserEvents>> Sinks();
    // Turns on what a session needs (the tab's or a frame's in another process).
    bool PrepareSession(const std::string& session, bool wait);
    void OnChildAttached(const cdp::Json& params);
    void OnRequestPaused(const cdp::Json& params, const std::string& session);
    void OnFrameNavigated(const cdp::Json& params, const std::string& session);
    void OnFrameStoppedLoading(const std::string& frameId);
    void OnBindingCalled(const cdp::Json& params);
    void ForgetWorld(int64_t context);  // 0: every world

    std::weak_ptr<Session> session_;
    const std::string targetId_, sessionId_;
    LogFn log_;

    std::mutex lock_;  // guards frames_, sinks_, documentSinks_, childSessions_, nextCookie_, quit_
    std::map<std::string, FrameState> frames_;
    std::map<uint32_t, std::shared_ptr<WebBrowserEvents>> sinks_;
    std::map<std::string, DocumentSink> documentSinks_;  // by the token the page reports
    std::set<std::string> childSessions_;                 // frames in other processes
    uint32_t nextCookie_ = 1;
    bool quit_ = false;
};

// What the browser objects tell their owner about tabs.
struct SessionHooks {
    std::function<void(const std::shared_ptr<WebBrowser>&)> onNewTab;
    std::function<void(const std::shared_ptr<WebBrowser>&)> onTabCrashed;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(const ChromiumOptions& options, LogFn log, SessionHooks hooks = {});
    ~Session();

    // Connects and attaches the first tabs; false (logged) when the browser did not answer.
    bool Open(std::chrono::milliseconds patience);
    // Asks the browser to close, then ends it for good; joins the connection's threads.
    void Close();

    bool IsRunning() const;
    std::string EndReason() const;
    pid_t ProcessId() const { return process_->ProcessId(); }
    const ChromiumProcess& Process() const { return *process_; }
    std::vector<std::shared_ptr<Tab>> Tabs() const;
    std::shared_ptr<Tab> AttachTarget(const std::string& targetId);
    // The tab of that target once it is attached and set up; null after the patience.
    std::shared_ptr<Tab> WaitForTab(const std::string& targetId, std::chrono::milliseconds patience);
    cdp::Connection& Connection() { return *connection_; }
    // The tab is gone (closed by us, or the browser says so): it leaves the windows and its
    // sinks hear OnQuit, once whichever comes first.
    void RemoveTab(const std::string& targetId);
    // A tab's page crashed.
    void TabCrashed(Tab& tab);

private:
    void OnEvent(const cdp::Message& message);
    // A target the browser attached by itself (auto-attach), held at its start when waiting.
    void OnAutoAttached(const cdp::Json& params);
    void NewTab(const std::shared_ptr<Tab>& tab);
    void OnClosed(const std::string& why);

    LogFn log_;
    SessionHooks hooks_;
    std::unique_ptr<ChromiumProcess> process_;
    std::unique_ptr<cdp::Connection> connection_;

    mutable std::mutex lock_;  // guards tabs_, preparing_, attaching_, announced_, held_, ended_, endReason_
    std::condition_variable attachDone_;
    std::vector<std::shared_ptr<Tab>> tabs_;
    std::vector<std::shared_ptr<Tab>> preparing_;  // attached, domains being turned on
    std::set<std::string> attaching_;
    std::set<std::string> announced_;  // tabs the owner has heard of
    std::set<std::string> held_;       // new tabs still held at their start
    bool ended_ = false;
    std::string endReason_;
};

}  // namespace win::browser_detail
