#include "platform/browser/browser.h"

#include <iostream>

#include "platform/browser/browser_session.h"

namespace win {

// --- WebBrowser ---

std::string WebBrowser::LocationURL() const {
    auto tab = tab_.lock();
    return tab ? tab->FrameUrl(frameId_) : std::string();
}

std::string WebBrowser::LocationName() const {
    auto tab = tab_.lock();
    if (!tab) return {};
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

bool WebBrowser::MoveMouseTo(double x, double y) {
    auto tab = tab_.lock();
    return tab && tab->Call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}).ok;
}

bool WebBrowser::ClickAt(double x, double y) {
    auto tab = tab_.lock();
    if (!tab || !MoveMouseTo(x, y)) return false;
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        cdp::Json params{{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}};
        if (!tab->Call("Input.dispatchMouseEvent", params).ok) return false;
    }
    return true;
}

// --- ShellWindows ---

std::shared_ptr<WebBrowser> ShellWindows::Item(long index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return items_[static_cast<size_t>(index)];
}

// --- BrowserHost ---

BrowserHost::BrowserHost(BrowserOptions options) : options_(std::move(options)) {}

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
    Quit();
    auto log = [this](std::string_view line) { Log(line); };
    std::shared_ptr<browser_detail::Session> session;
    try {
        session = std::make_shared<browser_detail::Session>(options_.chromium, log);
    } catch (const std::exception& e) {
        Log(std::string("cannot start Chromium: ") + e.what());
        return false;
    }
    if (!session->Open(options_.startPatience)) {
        session->Close();
        return false;
    }
    std::lock_guard guard(lock_);
    session_ = std::move(session);
    return true;
}

void BrowserHost::Quit() {
    std::shared_ptr<browser_detail::Session> session;
    {
        std::lock_guard guard(lock_);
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
        for (auto& tab : session->Tabs()) windows.items_.push_back(tab->MainBrowser());
    }
    return windows;
}

std::shared_ptr<WebBrowser> BrowserHost::NewWindow(const std::string& url) {
    auto session = Current();
    if (!session || !session->IsRunning()) return nullptr;
    auto created = session->Connection().Call("Target.createTarget", {{"url", "about:blank"}});
    if (!created.ok) {
        Log("cannot open a new tab: " + created.error);
        return nullptr;
    }
    auto tab = session->AttachTarget(created.value.value("targetId", ""));
    if (!tab) return nullptr;
    auto browser = tab->MainBrowser();
    if (!url.empty() && url != "about:blank") browser->Navigate(url);
    return browser;
}

}  // namespace win
