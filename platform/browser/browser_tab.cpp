/*
 * Connects one page target's events to the browser objects. Tab turns on the domains it needs in
 * its own session, and in the session of each out-of-process iframe it adopts, and keeps a map of
 * frames guarded by lock_. Paused document requests go to the sinks' BeforeNavigate2 and are then
 * continued or failed. Commits go to NavigateComplete2, and the next stop of loading goes to
 * DocumentComplete. Document sinks are keyed by a random token: a script installed in the frame's
 * isolated world reports events through the binding, and OnBindingCalled turns them into
 * HtmlDocumentEvents calls. Every command goes through the weak Session, so once it is gone calls
 * fail with "the browser has ended".
 */
#include <random>

#include "platform/browser/browser_session.h"

namespace win::browser_detail {
namespace {

// Installed once per document sink in our world of the frame's document. The listeners run
// in the capture phase, so a page cannot hide its events from them; the element of each event
// is kept for a while under a number the host asks for.
constexpr const char* kInstallListeners = R"JS(function(token, cancelSelector) {
  const send = globalThis.__nvDocumentEvent;
  if (typeof send !== 'function') return 'no binding';
  const targets = globalThis.__nvEventTargets || (globalThis.__nvEventTargets = new Map());
  let next = globalThis.__nvEventNext || 0;
  const report = (e, cancelled) => {
    next += 1;
    globalThis.__nvEventNext = next;
    targets.set(next, e.target);
    if (targets.size > 512) targets.delete(targets.keys().next().value);
    send(JSON.stringify({token, type: e.type, n: next, x: e.clientX | 0, y: e.clientY | 0,
                         sx: e.screenX | 0, sy: e.screenY | 0, cancelled}));
  };
  document.addEventListener('mouseover', e => report(e, false), true);
  document.addEventListener('mouseout', e => report(e, false), true);
  document.addEventListener('click', e => {
    let cancelled = false;
    if (cancelSelector && e.target instanceof Element && e.target.closest(cancelSelector)) {
      e.preventDefault();
      e.stopPropagation();
      cancelled = true;
    }
    report(e, cancelled);
  }, true);
  document.addEventListener('readystatechange', () =>
    send(JSON.stringify({token, type: 'readystatechange', state: document.readyState})));
  return 'ok';
})JS";

// Each of the 32 characters is picked by a random_device draw taken modulo 16, so a token carries
// 128 bits. The page echoes it back, which lets a stray or stale report match no sink.
std::string RandomToken() {
    std::random_device device;
    std::string token;
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) token.push_back(kHex[device() % 16]);
    return token;
}

}  // namespace

// Only stores its arguments; the tab hears nothing until Prepare (or PrepareSession) has turned
// the domains on in its session.
Tab::Tab(std::weak_ptr<Session> session, std::string targetId, std::string sessionId, LogFn log)
    : session_(std::move(session)), targetId_(std::move(targetId)), sessionId_(std::move(sessionId)), log_(std::move(log)) {}

// ok gathers every step's outcome. With wait, it reflects each answer. Without wait, it only
// reflects whether the command could be sent, and a later failure is logged by SendQuietly's
// callback.
bool Tab::PrepareSession(const std::string& session, bool wait) {
    bool ok = true;
    auto step = [&](std::string_view method, const cdp::Json& params) {
        // A frame held at its start answers only once it runs; its session takes the
        // commands in order, so sending them before it runs is enough.
        if (!wait) {
            // The send comes before `&& ok`, so an earlier failure does not skip the later
            // commands through short-circuiting.
            ok = SendQuietly(method, params, session) && ok;
            return;
        }
        auto result = Call(method, params, session);
        if (!result.ok) {
            Log(std::string(method) + " failed for the tab " + targetId_ + ": " + result.error);
            ok = false;
        }
    };
    // Every step runs even after one fails, always in this order, on the same session.
    step("Page.enable", cdp::Json());
    step("Runtime.enable", cdp::Json());
    step("Inspector.enable", cdp::Json());  // a crash of the page is reported
    step("Runtime.addBinding", {{"name", kEventBinding}, {"executionContextName", kWorldName}});
    // Every document request (top level and frames) waits for BeforeNavigate2.
    step("Fetch.enable", {{"patterns", cdp::Json::array({{{"urlPattern", "*"}, {"resourceType", "Document"},
                                                           {"requestStage", "Request"}}})}});
    // Frames of other sites run in processes of their own: they are attached as they come,
    // held until they are set up like this.
    step("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    return ok;
}

// The tab's own id is const and needs no lock; only the child set is guarded.
bool Tab::OwnsSession(const std::string& sessionId) {
    if (sessionId == sessionId_) return true;
    std::lock_guard guard(lock_);
    return childSessions_.contains(sessionId);
}

// Runs for attachedToTarget events in the tab's own or a child session. An iframe's session is
// recorded before it is set up, so its events, routed by OwnsSession, already reach this tab.
void Tab::OnChildAttached(const cdp::Json& params) {
    const std::string child = params.value("sessionId", "");
    const auto& info = params.value("targetInfo", cdp::Json::object());
    if (info.value("type", "") != "iframe") {
        // Workers and the like are not browsers: let them run.
        SendQuietly("Runtime.runIfWaitingForDebugger", cdp::Json::object(), child);
        return;
    }
    {
        std::lock_guard guard(lock_);
        childSessions_.insert(child);
        // The iframe target's id is used as the frame id, so later calls for that frame go to this
        // session through FrameSession.
        Frame(info.value("targetId", "")).session = child;
    }
    PrepareSession(child, /*wait=*/false);
    // Sent last: the held frame then starts with its domains on, because its session handles the
    // commands in order.
    SendQuietly("Runtime.runIfWaitingForDebugger", cdp::Json::object(), child);
}

// LearnMainFrame is evaluated before `&& ok`, so it runs even when set-up failed. Without wait,
// the caller must learn the main frame once the tab runs, as OnAutoAttached does.
bool Tab::Prepare(bool wait) {
    const bool ok = PrepareSession(sessionId_, wait);
    return wait ? LearnMainFrame() && ok : ok;
}

bool Tab::LearnMainFrame() {
    auto tree = Call("Page.getFrameTree");
    if (!tree.ok) return false;
    const auto& frame = tree.value["frameTree"]["frame"];
    std::lock_guard guard(lock_);
    // A commit the tab reported meanwhile is newer than this answer.
    auto& state = Frame(frame.value("id", targetId_));
    if (state.url.empty()) state.url = frame.value("url", "");
    return true;
}

// operator[] makes an entry for any id, including an empty one from a message without a frameId.
// The browser object is made once, and it is the main one when the frame id equals the target id.
Tab::FrameState& Tab::Frame(const std::string& frameId) {
    auto& frame = frames_[frameId];
    if (!frame.browser) frame.browser = std::make_shared<WebBrowser>(weak_from_this(), frameId, frameId == targetId_);
    return frame;
}

std::shared_ptr<WebBrowser> Tab::MainBrowser() { return FrameBrowser(targetId_); }

std::shared_ptr<WebBrowser> Tab::FrameBrowser(const std::string& frameId) {
    std::lock_guard guard(lock_);
    return Frame(frameId).browser;
}

// Unlike Frame, looks up without making an entry; an unknown frame gives an empty string.
std::string Tab::FrameUrl(const std::string& frameId) {
    std::lock_guard guard(lock_);
    auto it = frames_.find(frameId);
    return it == frames_.end() ? std::string() : it->second.url;
}

// Only the main frame counts; child frames loading do not make the tab loading.
bool Tab::Loading() {
    std::lock_guard guard(lock_);
    auto it = frames_.find(targetId_);
    return it != frames_.end() && it->second.loading;
}

// An empty session means the tab's own. Calls made on the connection's handler thread wait
// kHandlerPatience rather than the default.
cdp::CallResult Tab::Call(std::string_view method, const cdp::Json& params, std::string sessionId) {
    auto session = session_.lock();
    if (!session) return {false, cdp::Json(), "the browser has ended"};
    auto& connection = session->Connection();
    // A BeforeNavigate2 handler that asks the page it holds waits until this patience ends: the
    // browser keeps the page's commands until the navigation goes on.
    const auto patience = connection.OnHandlerThread() ? kHandlerPatience : cdp::Connection::kDefaultPatience;
    return connection.Call(method, params, sessionId.empty() ? sessionId_ : sessionId, patience);
}

// An unknown frame, or one committed in the tab's own session, uses the tab's session.
std::string Tab::FrameSession(const std::string& frameId) {
    std::lock_guard guard(lock_);
    auto it = frames_.find(frameId);
    return it == frames_.end() || it->second.session.empty() ? sessionId_ : it->second.session;
}

// Sent without a session id, so it goes to the browser rather than to the page.
cdp::CallResult Tab::BrowserCall(std::string_view method, const cdp::Json& params) {
    auto session = session_.lock();
    if (!session) return {false, cdp::Json(), "the browser has ended"};
    return session->Connection().Call(method, params);
}

// The tab leaves the session only after the browser agreed to close it. The later targetDestroyed
// then finds no tab, and RemoveTab returns without a second Quit.
bool Tab::Close() {
    auto session = session_.lock();
    if (!session || !session->Connection().Call("Target.closeTarget", {{"targetId", targetId_}}).ok) return false;
    session->RemoveTab(targetId_);
    return true;
}

// The return value only tells whether the command was sent. A failed answer is logged later
// through a weak pointer, so the callback does not keep the tab alive.
bool Tab::SendQuietly(std::string_view method, const cdp::Json& params, std::string sessionId) {
    auto session = session_.lock();
    if (!session) return false;
    std::string name(method);
    auto self = weak_from_this();
    return session->Connection().Send(method, params, sessionId.empty() ? sessionId_ : sessionId, [self, name](const cdp::CallResult& result) {
        if (result.ok) return;
        if (auto tab = self.lock()) tab->Log(name + " failed: " + result.error);
    });
}

// Cookies start at 1 and share one counter with document sinks, so 0 can mean refused: a null
// sink, or a tab that has quit.
uint32_t Tab::AddSink(std::shared_ptr<WebBrowserEvents> sink) {
    std::lock_guard guard(lock_);
    if (quit_ || !sink) return 0;
    const uint32_t cookie = nextCookie_++;
    sinks_[cookie] = std::move(sink);
    return cookie;
}

void Tab::RemoveSink(uint32_t cookie) {
    std::lock_guard guard(lock_);
    sinks_.erase(cookie);
}

// A copy, so handlers run without lock_ and may add or remove sinks while they run.
std::vector<std::shared_ptr<WebBrowserEvents>> Tab::Sinks() {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<WebBrowserEvents>> sinks;
    for (auto& [cookie, sink] : sinks_) sinks.push_back(sink);
    return sinks;
}

// quit_ makes this run once whichever of Close, RemoveTab or the session's end calls first. Sinks
// are cleared under the lock and told outside it.
void Tab::Quit() {
    std::vector<std::shared_ptr<WebBrowserEvents>> sinks;
    {
        std::lock_guard guard(lock_);
        if (quit_) return;
        quit_ = true;
        for (auto& [cookie, sink] : sinks_) sinks.push_back(sink);
        sinks_.clear();
        documentSinks_.clear();
    }
    for (auto& sink : sinks) sink->OnQuit();
}

// Gets the events of the tab's own session and of its child frame sessions; a crash counts only in
// the tab's own session.
void Tab::OnEvent(const cdp::Message& message) {
    const auto& params = message.payload;
    const auto& method = message.method;
    if (method == "Fetch.requestPaused") {
        OnRequestPaused(params, message.sessionId);
    } else if (method == "Page.frameNavigated") {
        OnFrameNavigated(params, message.sessionId);
    } else if (method == "Target.attachedToTarget") {
        OnChildAttached(params);
    } else if (method == "Target.detachedFromTarget") {
        std::lock_guard guard(lock_);
        childSessions_.erase(params.value("sessionId", ""));
    } else if (method == "Page.navigatedWithinDocument") {
        std::lock_guard guard(lock_);
        Frame(params.value("frameId", "")).url = params.value("url", "");
    } else if (method == "Page.frameAttached") {
        std::lock_guard guard(lock_);
        Frame(params.value("frameId", "")).parentId = params.value("parentFrameId", "");
    } else if (method == "Page.frameDetached") {
        // A frame that moves to another process ("swap") stays the same frame for the page.
        if (params.value("reason", "") != "swap") {
            std::lock_guard guard(lock_);
            frames_.erase(params.value("frameId", ""));
        }
    } else if (method == "Page.frameStartedLoading") {
        std::lock_guard guard(lock_);
        // Not a reset of `navigated`: Chromium reports a start again after the commit.
        Frame(params.value("frameId", "")).loading = true;
    } else if (method == "Page.frameStoppedLoading") {
        OnFrameStoppedLoading(params.value("frameId", ""));
    } else if (method == "Runtime.executionContextDestroyed") {
        ForgetWorld(params.value("executionContextId", int64_t{0}));
    } else if (method == "Runtime.executionContextsCleared") {
        ForgetWorld(0);
    } else if (method == "Runtime.bindingCalled") {
        OnBindingCalled(params);
    } else if (method == "Inspector.targetCrashed" && message.sessionId == sessionId_) {
        Log("the page of the tab " + targetId_ + " (" + FrameUrl(targetId_) + ") crashed");
        if (auto session = session_.lock()) session->TabCrashed(*this);
    }
}

// The request stays paused until continueRequest or failRequest is sent, so each handler delays
// the navigation. All sinks share one cancel flag by reference, and its value after the last sink
// decides. A missing frameId means the main frame.
void Tab::OnRequestPaused(const cdp::Json& params, const std::string& session) {
    const std::string requestId = params.value("requestId", "");
    const std::string url = params.contains("request") ? params["request"].value("url", "") : std::string();
    const std::string frameId = params.value("frameId", targetId_);
    auto browser = FrameBrowser(frameId);
    bool cancel = false;
    for (auto& sink : Sinks()) {
        try {
            sink->BeforeNavigate2(*browser, url, cancel);
        } catch (const std::exception& e) {
            Log("BeforeNavigate2 handler failed for " + url + ": " + e.what());
        }
    }
    if (cancel) {
        Log("navigation cancelled: " + url);
        // The answer goes to the session the pause came from, which may be a child frame's.
        SendQuietly("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}}, session);
    } else {
        SendQuietly("Fetch.continueRequest", {{"requestId", requestId}}, session);
    }
}

// The fragment is appended to the address: a url of "page" and a urlFragment of "#top" give
// "page#top".
void Tab::OnFrameNavigated(const cdp::Json& params, const std::string& session) {
    const auto& info = params.value("frame", cdp::Json::object());
    const std::string frameId = info.value("id", "");
    const std::string url = info.value("url", "") + info.value("urlFragment", "");
    std::shared_ptr<WebBrowser> browser;
    {
        std::lock_guard guard(lock_);
        auto& frame = Frame(frameId);
        frame.url = url;
        // A message without parentId keeps the parent learned from frameAttached.
        frame.parentId = info.value("parentId", frame.parentId);
        frame.navigated = true;
        // The old document's script world is gone, so WorldContext makes a new one on its next
        // use.
        frame.world = 0;
        // The session that commits the document holds it.
        frame.session = session == sessionId_ ? std::string() : session;
        browser = frame.browser;
        // A document's sinks end with it.
        std::erase_if(documentSinks_, [&](const auto& entry) { return entry.second.frameId == frameId; });
    }
    for (auto& sink : Sinks()) {
        try {
            sink->NavigateComplete2(*browser, url);
        } catch (const std::exception& e) {
            Log("NavigateComplete2 handler failed for " + url + ": " + e.what());
        }
    }
}

// Fires DocumentComplete once per commit. Take started, navigated (navigated=true), started again,
// stopped: DocumentComplete runs and navigated returns to false, and a second stop fires nothing.
void Tab::OnFrameStoppedLoading(const std::string& frameId) {
    std::shared_ptr<WebBrowser> browser;
    std::string url;
    {
        std::lock_guard guard(lock_);
        auto& frame = Frame(frameId);
        frame.loading = false;
        // A load that ended without a new document (a cancelled navigation) completes nothing.
        if (!frame.navigated) return;
        frame.navigated = false;
        browser = frame.browser;
        url = frame.url;
    }
    for (auto& sink : Sinks()) {
        try {
            sink->DocumentComplete(*browser, url);
        } catch (const std::exception& e) {
            Log("DocumentComplete handler failed for " + url + ": " + e.what());
        }
    }
}

// Context 0 clears every frame's world, for executionContextsCleared.
void Tab::ForgetWorld(int64_t context) {
    std::lock_guard guard(lock_);
    for (auto& [id, frame] : frames_) {
        if (context == 0 || frame.world == context) frame.world = 0;
    }
}

// A cached world is reused; otherwise one is made in the session that holds the frame's document.
// The lock is not held during the call.
std::optional<int64_t> Tab::WorldContext(const std::string& frameId) {
    {
        std::lock_guard guard(lock_);
        auto it = frames_.find(frameId);
        if (it != frames_.end() && it->second.world != 0) return it->second.world;
    }
    auto made = Call("Page.createIsolatedWorld", {{"frameId", frameId}, {"worldName", kWorldName}}, FrameSession(frameId));
    if (!made.ok) {
        Log("cannot reach the document of frame " + frameId + ": " + made.error);
        return std::nullopt;
    }
    const int64_t context = made.value.value("executionContextId", int64_t{0});
    std::lock_guard guard(lock_);
    Frame(frameId).world = context;
    return context;
}

// The target is picked in this order: the remote object, then the given context, then the frame's
// world.
std::optional<cdp::Json> Tab::CallFunction(const std::string& frameId, const std::string& object,
                                           const std::string& function, const cdp::Json& arguments, bool byValue,
                                           int64_t context) {
    cdp::Json params{{"functionDeclaration", function}, {"arguments", arguments}, {"returnByValue", byValue}};
    if (!object.empty()) {
        params["objectId"] = object;
    } else if (context != 0) {
        params["executionContextId"] = context;
    } else {
        auto world = WorldContext(frameId);
        if (!world) return std::nullopt;
        params["executionContextId"] = *world;
    }
    auto result = Call("Runtime.callFunctionOn", params, FrameSession(frameId));
    if (!result.ok) {
        Log("document call failed: " + result.error);
        return std::nullopt;
    }
    // The call reached the page but the function threw; the text and the exception's description
    // are logged together.
    if (result.value.contains("exceptionDetails")) {
        const auto& details = result.value["exceptionDetails"];
        std::string text = details.value("text", std::string("exception"));
        if (details.contains("exception")) text += ": " + details["exception"].value("description", std::string());
        Log("document call threw: " + text);
        return std::nullopt;
    }
    return result.value.value("result", cdp::Json::object());
}

// getProperties also lists non-index properties such as length. Only all-digit names whose value
// is an object are kept, and they are sorted by their number, so "10" comes after "2".
std::vector<std::string> Tab::ArrayItems(const std::string& frameId, const std::string& arrayObject) {
    std::vector<std::pair<long, std::string>> items;
    auto result = Call("Runtime.getProperties", {{"objectId", arrayObject}, {"ownProperties", true}},
                       FrameSession(frameId));
    if (!result.ok) {
        Log("cannot read a list of elements: " + result.error);
        return {};
    }
    for (const auto& property : result.value.value("result", cdp::Json::array())) {
        const std::string name = property.value("name", "");
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto& value = property.value("value", cdp::Json::object());
        if (value.contains("objectId")) items.emplace_back(std::stol(name), value.value("objectId", ""));
    }
    std::sort(items.begin(), items.end());
    std::vector<std::string> objects;
    for (auto& [index, object] : items) objects.push_back(std::move(object));
    return objects;
}

// The sink is listed before the script is installed, so events fired during installation already
// find it. On failure it is removed and 0 is returned.
uint32_t Tab::AddDocumentSink(const std::string& frameId, std::shared_ptr<HtmlDocumentEvents> sink,
                              const DocumentEventOptions& options) {
    if (!sink) return 0;
    const std::string token = RandomToken();
    uint32_t cookie;
    {
        std::lock_guard guard(lock_);
        if (quit_) return 0;
        cookie = nextCookie_++;
        documentSinks_[token] = DocumentSink{cookie, frameId, std::move(sink)};
    }
    auto installed = CallFunction(frameId, "", kInstallListeners, cdp::Json::array({{{"value", token}},
                                                                                    {{"value", options.cancelClickSelector}}}),
                                  true);
    // Anything but "ok" fails here, including the script's answer when the binding is missing from
    // the world.
    if (!installed || installed->value("value", "") != "ok") {
        Log("cannot connect to the document's events of frame " + frameId);
        std::lock_guard guard(lock_);
        documentSinks_.erase(token);
        return 0;
    }
    return cookie;
}

// The listeners stay in the page; their later reports carry a token with no entry and are dropped.
void Tab::RemoveDocumentSink(uint32_t cookie) {
    std::lock_guard guard(lock_);
    std::erase_if(documentSinks_, [&](const auto& entry) { return entry.second.cookie == cookie; });
}

// parse is told not to throw, so a payload that is not JSON yields a discarded value that fails
// is_object.
void Tab::OnBindingCalled(const cdp::Json& params) {
    if (params.value("name", "") != kEventBinding) return;
    const cdp::Json event = cdp::Json::parse(params.value("payload", ""), nullptr, false);
    if (!event.is_object()) {
        Log("a document event that is not JSON was ignored");
        return;
    }
    // A copy, so the sink can be called without lock_ and survives a removal while it runs.
    DocumentSink target;
    {
        std::lock_guard guard(lock_);
        auto it = documentSinks_.find(event.value("token", ""));
        if (it == documentSinks_.end()) return;  // a sink that was removed, or a stranger
        target = it->second;
    }
    HtmlEventObj object;
    object.type = event.value("type", "");
    object.clientX = event.value("x", 0);
    object.clientY = event.value("y", 0);
    object.screenX = event.value("sx", 0);
    object.screenY = event.value("sy", 0);
    object.cancelled = event.value("cancelled", false);
    object.readyState = event.value("state", "");
    // Only mouse events carry n. The element is fetched in the context the binding was called
    // from, the world whose map holds it, and it is returned by reference so an objectId comes
    // back.
    if (const int64_t number = event.value("n", int64_t{0}); number > 0) {
        auto element = CallFunction(target.frameId, "", "function(n) { return globalThis.__nvEventTargets.get(n); }",
                                    cdp::Json::array({{{"value", number}}}), false,
                                    params.value("executionContextId", int64_t{0}));
        if (element && element->contains("objectId")) {
            object.srcElement = HtmlElement(weak_from_this(), target.frameId, 0, element->value("objectId", ""));
        }
    }
    // Types other than these four are ignored.
    try {
        if (object.type == "mouseover") target.sink->onmouseover(object);
        else if (object.type == "mouseout") target.sink->onmouseout(object);
        else if (object.type == "click") target.sink->onclick(object);
        else if (object.type == "readystatechange") target.sink->onreadystatechange(object);
    } catch (const std::exception& e) {
        Log("document event handler failed for " + object.type + ": " + e.what());
    }
}

}  // namespace win::browser_detail
