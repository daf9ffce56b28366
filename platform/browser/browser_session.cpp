#include "platform/browser/browser_session.h"

#include <algorithm>

namespace win::browser_detail {

Session::Session(const ChromiumOptions& options, LogFn log, SessionHooks hooks)
    : log_(std::move(log)), hooks_(std::move(hooks)), process_(std::make_unique<ChromiumProcess>(options)) {
    log_("Chromium started: pid " + std::to_string(process_->ProcessId()) +
         (process_->Headless() ? ", headless" : ", on the display") + ", profile " + process_->Profile().string());
}

Session::~Session() { Close(); }

bool Session::Open(std::chrono::milliseconds patience) {
    connection_ = std::make_unique<cdp::Connection>(
        process_->TakeToBrowser(), process_->TakeFromBrowser(),
        [this](const cdp::Message& message) { OnEvent(message); },
        [this](const std::string& why) { OnClosed(why); },
        // A paused document request (BeforeNavigate2) never waits behind a handler that waits
        // on the page: the browser holds the page's commands until the navigation goes on.
        std::set<std::string>{"Fetch.requestPaused"});
    auto version = connection_->Call("Browser.getVersion", cdp::Json(), {}, patience);
    if (!version.ok) {
        log_("Chromium did not answer on its debugging pipe: " + version.error +
             " (its own messages are in " + (process_->Profile() / "chromium.log").string() + ")");
        return false;
    }
    log_("Chromium answers: " + version.value.value("product", std::string("?")));
    auto discover = connection_->Call("Target.setDiscoverTargets", {{"discover", true}});
    if (!discover.ok) {
        log_("Target.setDiscoverTargets failed: " + discover.error);
        return false;
    }
    auto targets = connection_->Call("Target.getTargets");
    if (!targets.ok) {
        log_("Target.getTargets failed: " + targets.error);
        return false;
    }
    for (const auto& info : targets.value.value("targetInfos", cdp::Json::array())) {
        if (info.value("type", "") != "page") continue;
        if (auto tab = AttachTarget(info.value("targetId", ""))) NewTab(tab);
    }
    // Tabs that open later are attached by the browser itself and held before their first
    // navigation, so their sinks hear it (targets already attached come again and are let go).
    auto autoAttach = connection_->Call("Target.setAutoAttach",
                                        {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    if (!autoAttach.ok) log_("Target.setAutoAttach failed: " + autoAttach.error + "; new tabs are attached late");
    return true;
}

void Session::NewTab(const std::shared_ptr<Tab>& tab) {
    {
        std::lock_guard guard(lock_);
        if (!announced_.insert(tab->TargetId()).second) return;
    }
    if (!hooks_.onNewTab) return;
    try {
        hooks_.onNewTab(tab->MainBrowser());
    } catch (const std::exception& e) {
        log_(std::string("the new-tab handler failed: ") + e.what());
    }
}

void Session::TabCrashed(Tab& tab) {
    if (!hooks_.onTabCrashed) return;
    try {
        hooks_.onTabCrashed(tab.MainBrowser());
    } catch (const std::exception& e) {
        log_(std::string("the crash handler failed: ") + e.what());
    }
}

void Session::OnAutoAttached(const cdp::Json& params) {
    const std::string session = params.value("sessionId", "");
    const auto& info = params.value("targetInfo", cdp::Json::object());
    const std::string targetId = info.value("targetId", "");
    const bool waiting = params.value("waitingForDebugger", false);
    auto release = [&] {
        if (waiting) connection_->Send("Runtime.runIfWaitingForDebugger", cdp::Json::object(), session);
        connection_->Send("Target.detachFromTarget", {{"sessionId", session}});
    };
    if (info.value("type", "") != "page") {
        release();  // not a tab: workers, the browser's own pages
        return;
    }
    if (!waiting) {
        // A tab that was there before auto-attach (or our own attachToTarget, reported so
        // too): attached, once, in the ordinary way; this extra session stays unused.
        if (auto tab = AttachTarget(targetId)) NewTab(tab);
        return;
    }
    {
        std::lock_guard guard(lock_);
        bool known = attaching_.contains(targetId) || ended_;
        for (auto& tab : tabs_) known = known || tab->TargetId() == targetId;
        if (known) {
            release();
            return;
        }
        attaching_.insert(targetId);
    }
    auto tab = std::make_shared<Tab>(weak_from_this(), targetId, session, log_);
    {
        std::lock_guard guard(lock_);
        preparing_.push_back(tab);
    }
    if (!tab->Prepare(/*wait=*/false)) log_("the tab " + targetId + " did not take its set-up; its events may be missing");
    {
        std::lock_guard guard(lock_);
        std::erase(preparing_, tab);
        if (!ended_) tabs_.push_back(tab);
        attaching_.erase(targetId);
        held_.insert(targetId);  // listed for the owner's handler, not yet for commands
    }
    NewTab(tab);
    connection_->Send("Runtime.runIfWaitingForDebugger", cdp::Json::object(), session);
    if (!tab->LearnMainFrame()) log_("the tab " + targetId + " did not tell its address");
    std::lock_guard guard(lock_);
    held_.erase(targetId);
    attachDone_.notify_all();
}

void Session::Close() {
    if (connection_ && connection_->IsOpen()) {
        connection_->Call("Browser.close", cdp::Json(), {}, std::chrono::milliseconds(3000));
        if (!process_->WaitForEnd(std::chrono::milliseconds(5000))) log_("Chromium did not close; it is killed");
    }
    process_->Kill();
    // The end of the process closes the pipe; the reader then ends and OnClosed runs.
    if (connection_) connection_->Stop();
}

bool Session::IsRunning() const {
    std::lock_guard guard(lock_);
    return !ended_;
}

std::string Session::EndReason() const {
    std::lock_guard guard(lock_);
    return endReason_;
}

std::vector<std::shared_ptr<Tab>> Session::Tabs() const {
    std::lock_guard guard(lock_);
    return tabs_;
}

std::shared_ptr<Tab> Session::AttachTarget(const std::string& targetId) {
    {
        std::unique_lock guard(lock_);
        // Another thread attaching the same target: its tab is the answer, once it is ready.
        attachDone_.wait(guard, [&] { return !attaching_.contains(targetId); });
        for (auto& tab : tabs_) {
            if (tab->TargetId() == targetId) return tab;
        }
        if (ended_) return nullptr;
        attaching_.insert(targetId);
    }
    auto attached = connection_->Call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
    std::shared_ptr<Tab> tab;
    if (attached.ok) {
        tab = std::make_shared<Tab>(weak_from_this(), targetId, attached.value.value("sessionId", ""), log_);
        std::lock_guard guard(lock_);
        preparing_.push_back(tab);
    } else {
        log_("cannot attach to the tab " + targetId + ": " + attached.error);
    }
    if (tab && !tab->Prepare()) log_("the tab " + targetId + " did not take its set-up; its events may be missing");
    std::lock_guard guard(lock_);
    std::erase(preparing_, tab);
    // A tab is listed once its navigations are intercepted.
    if (tab && !ended_) tabs_.push_back(tab);
    attaching_.erase(targetId);
    attachDone_.notify_all();
    return tab;
}

std::shared_ptr<Tab> Session::WaitForTab(const std::string& targetId, std::chrono::milliseconds patience) {
    std::unique_lock guard(lock_);
    std::shared_ptr<Tab> found;
    attachDone_.wait_for(guard, patience, [&] {
        for (auto& tab : tabs_)
            if (tab->TargetId() == targetId && !held_.contains(targetId)) found = tab;
        return found || ended_;
    });
    return found;
}

void Session::RemoveTab(const std::string& targetId) {
    std::shared_ptr<Tab> gone;
    {
        std::lock_guard guard(lock_);
        auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](auto& tab) { return tab->TargetId() == targetId; });
        if (it == tabs_.end()) return;
        gone = *it;
        tabs_.erase(it);
    }
    gone->Quit();
}

void Session::OnEvent(const cdp::Message& message) {
    try {
        if (!message.sessionId.empty()) {
            std::shared_ptr<Tab> tab;
            {
                std::lock_guard guard(lock_);
                for (auto* list : {&tabs_, &preparing_}) {
                    for (auto& candidate : *list) {
                        if (candidate->OwnsSession(message.sessionId)) tab = candidate;
                    }
                }
            }
            if (tab) tab->OnEvent(message);
            return;
        }
        const auto& params = message.payload;
        if (message.method == "Target.attachedToTarget") {
            OnAutoAttached(params);
        } else if (message.method == "Target.targetDestroyed") {
            RemoveTab(params.value("targetId", ""));
        } else if (message.method == "Target.detachedFromTarget") {
            // Only the tab's own session counts: a second session of it (let go at once) does not.
            const std::string session = params.value("sessionId", "");
            bool own = false;
            for (auto& tab : Tabs()) own = own || tab->SessionId() == session;
            if (own) RemoveTab(params.value("targetId", ""));
        }
    } catch (const std::exception& e) {
        log_("browser event " + message.method + " failed: " + e.what());
    }
}

void Session::OnClosed(const std::string& why) {
    // The pipe ends before the process is collected; give it a moment to be seen ending.
    auto end = process_->WaitForEnd(std::chrono::milliseconds(3000));
    std::string reason = end ? *end : "it stopped answering and was killed";
    // Helpers of a crashed browser may linger in its group.
    process_->Kill();
    std::vector<std::shared_ptr<Tab>> tabs;
    {
        std::lock_guard guard(lock_);
        ended_ = true;
        endReason_ = reason;
        tabs.swap(tabs_);
        attachDone_.notify_all();
    }
    log_("Chromium has ended (" + reason + "): " + why);
    for (auto& tab : tabs) tab->Quit();
}

}  // namespace win::browser_detail
