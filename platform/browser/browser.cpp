/*
 * Each WebBrowser method locks its weak tab pointer and, when the tab is gone, returns false,
 * empty or null rather than failing. Otherwise it forwards to the tab's CDP calls: Call for the
 * tab's own session, BrowserCall for browser-level Target commands. BrowserHost keeps the current
 * session under lock_ and hands out copies through Current(), so an operation keeps its session
 * alive even while Quit swaps it out on another thread. Start quits any old session, publishes the
 * new one before opening it, and withdraws it if opening fails. Windows() builds ShellWindows as a
 * snapshot of each tab's main browser.
 */
#include "platform/browser/browser.h"

#include <iostream>

#include "platform/browser/browser_session.h"

namespace win {

// --- WebBrowser ---

std::string WebBrowser::LocationURL() const {
    // A closed tab yields an empty address; a live one answers for this frame's id, which also
    // covers the top-level frame.
    auto tab = tab_.lock();
    return tab ? tab->FrameUrl(frameId_) : std::string();
}

std::string WebBrowser::LocationName() const {
    auto tab = tab_.lock();
    if (!tab) return {};
    // A tab's title comes from its target info at browser level; a frame has no target of its own,
    // so its title is read from its document.
    if (topLevel_) {
        auto info = tab->BrowserCall("Target.getTargetInfo", {{"targetId", tab->TargetId()}});
        if (info.ok) return info.value["targetInfo"].value("title", "");
        tab->Log("Target.getTargetInfo failed: " + info.error);
        return {};
    }
    return Document().title();
}

bool WebBrowser::Navigate(const std::string& url) {
    auto tab = tab_.lock();
    if (!tab) return false;
    cdp::Json params{{"url", url}};
    // The frame id is added only for frames, so a top-level Page.navigate goes to the main frame.
    if (!topLevel_) params["frameId"] = frameId_;
    // Not waited for: the navigation itself waits for BeforeNavigate2 on the event thread,
    // which may be the caller.
    return tab->SendQuietly("Page.navigate", params, tab->FrameSession(frameId_));
}

bool WebBrowser::Stop() {
    auto tab = tab_.lock();
    return tab && tab->Call("Page.stopLoading").ok;
}

bool WebBrowser::Busy() const {
    auto tab = tab_.lock();
    return tab && tab->Loading();
}

std::shared_ptr<WebBrowser> WebBrowser::TopLevelContainer() const {
    auto tab = tab_.lock();
    return tab ? tab->MainBrowser() : nullptr;
}

HtmlDocument WebBrowser::Document() const { return HtmlDocument(tab_, frameId_); }

void WebBrowser::PutProperty(const std::string& name, const std::string& value) {
    std::lock_guard guard(propertiesLock_);
    properties_[name] = value;
}

std::optional<std::string> WebBrowser::GetProperty(const std::string& name) const {
    std::lock_guard guard(propertiesLock_);
    auto it = properties_.find(name);
    if (it == properties_.end()) return std::nullopt;
    return it->second;
}

uint32_t WebBrowser::Advise(std::shared_ptr<WebBrowserEvents> sink) {
    auto tab = tab_.lock();
    return tab && topLevel_ ? tab->AddSink(std::move(sink)) : 0;
}

void WebBrowser::Unadvise(uint32_t cookie) {
    if (auto tab = tab_.lock()) tab->RemoveSink(cookie);
}

bool WebBrowser::Quit() {
    auto tab = tab_.lock();
    return tab && tab->Close();
}

std::string WebBrowser::CaptureScreenshotPng() {
    auto tab = tab_.lock();
    if (!tab) return {};
    auto shot = tab->Call("Page.captureScreenshot", {{"format", "png"}});
    if (!shot.ok) {
        tab->Log("Page.captureScreenshot failed: " + shot.error);
        return {};
    }
    // The screenshot arrives as base64; a missing or undecodable "data" gives the same empty
    // result as a failed call.
    return cdp::DecodeBase64(shot.value.value("data", "")).value_or("");
}

bool WebBrowser::Activate() {
    auto tab = tab_.lock();
    return tab && tab->BrowserCall("Target.activateTarget", {{"targetId", tab->TargetId()}}).ok;
}

bool WebBrowser::MoveMouseTo(double x, double y) {
    auto tab = tab_.lock();
    return tab && tab->Call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}).ok;
}

bool WebBrowser::ClickAt(double x, double y) {
    auto tab = tab_.lock();
    // The move comes first, then a press and a release with clickCount 1; the first step that
    // fails ends the click with false.
    if (!tab || !MoveMouseTo(x, y)) return false;
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        cdp::Json params{{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}};
        if (!tab->Call("Input.dispatchMouseEvent", params).ok) return false;
    }
    return true;
}

// --- ShellWindows ---

std::shared_ptr<WebBrowser> ShellWindows::Item(long index) const {
    // Both negative indexes and indexes from Count() upward give null instead of reading past
    // items_.
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)];
}

// --- BrowserHost ---

BrowserHost::BrowserHost(BrowserOptions options) : options_(std::move(options)) {}

// Destroying the host ends its browser, so no Chromium session outlives the object.
BrowserHost::~BrowserHost() { Quit(); }

void BrowserHost::Log(std::string_view line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        std::cerr << "browser: " << line << '\n';
    }
}

std::shared_ptr<browser_detail::Session> BrowserHost::Current() const {
    std::lock_guard guard(lock_);
    return session_;
}

bool BrowserHost::Start() {
    // Any running browser is ended first, so calling Start on a running host restarts it.
    Quit();
    auto log = [this](std::string_view line) { Log(line); };
    std::shared_ptr<browser_detail::Session> session;
    try {
        session = std::make_shared<browser_detail::Session>(
            options_.chromium, log, browser_detail::SessionHooks{options_.onNewTab, options_.onTabCrashed});
    } catch (const std::exception& e) {
        Log(std::string("cannot start Chromium: ") + e.what());
        return false;
    }
    {
        // Known before it opens: the owner's new-tab handler may already ask for the windows.
        std::lock_guard guard(lock_);
        // The session is published before Open, because onNewTab handlers run while it opens and
        // may call Windows(), which reads session_ through Current().
        session_ = session;
    }
    // When opening fails, the session is closed and cleared, so IsRunning reports false and
    // EndReason reports "not started".
    if (!session->Open(options_.startPatience)) {
        session->Close();
        std::lock_guard guard(lock_);
        session_.reset();
        return false;
    }
    return true;
}

void BrowserHost::Quit() {
    std::shared_ptr<browser_detail::Session> session;
    {
        std::lock_guard guard(lock_);
        // The session is taken out under the lock but closed after the lock is released, so
        // threads calling Current() are not held while the browser ends.
        session.swap(session_);
    }
    if (session) session->Close();
}

bool BrowserHost::IsRunning() const {
    auto session = Current();
    return session && session->IsRunning();
}

pid_t BrowserHost::ProcessId() const {
    auto session = Current();
    // With no session the id is -1, never a real process id.
    return session ? session->ProcessId() : -1;
}

std::string BrowserHost::EndReason() const {
    auto session = Current();
    return session ? session->EndReason() : std::string("not started");
}

std::filesystem::path BrowserHost::ProfileFolder() const {
    auto session = Current();
    return session ? session->Process().Profile() : std::filesystem::path();
}

bool BrowserHost::ShowsWindows() const {
    auto session = Current();
    return session && !session->Process().Headless();
}

ShellWindows BrowserHost::Windows() const {
    ShellWindows windows;
    if (auto session = Current()) {
        // There is one entry per tab, taken from the session's Tabs() order; frames are not
        // listed.
        for (auto& tab : session->Tabs()) windows.items_.push_back(tab->MainBrowser());
    }
    return windows;
}

std::shared_ptr<WebBrowser> BrowserHost::NewWindow(const std::string& url) {
    auto session = Current();
    if (!session || !session->IsRunning()) return nullptr;
    // The browser attaches the new tab by itself and holds it before it loads the address,
    // so the tab's set-up (and its owner's sinks) are in place for its first navigation.
    auto created = session->Connection().Call("Target.createTarget", {{"url", url.empty() ? "about:blank" : url}});
    if (!created.ok) {
        Log("cannot open a new tab: " + created.error);
        return nullptr;
    }
    const std::string targetId = created.value.value("targetId", "");
    // The tab the browser attaches on its own is awaited first; only when it does not come within
    // the default patience is the target attached here. Either way, a null tab gives null.
    auto tab = session->WaitForTab(targetId, cdp::Connection::kDefaultPatience);
    if (!tab) tab = session->AttachTarget(targetId);
    return tab ? tab->MainBrowser() : nullptr;
}

}  // namespace win
