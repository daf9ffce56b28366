// The browser objects on a real headless Chromium, against pages served by a loopback HTTP
// server: navigation events with cancel for the top level and for frames, tabs and their
// properties, the document and its events, and a browser killed in the middle of a navigation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/browser/browser.h"
#include "platform/net/test_server.h"
#include "testing/wait_for.h"

namespace {

using nettest::LoopbackServer;
using nettest::Reply;
using nettest::Request;

// Checked by RequireChromium and passed explicitly by BrowserTest and WatchedBrowser. Other tests
// rely on the ChromiumOptions default, which is the same path.
constexpr const char* kChromium = "/usr/bin/chromium";

// These tests drive a real Chromium: without it they fail, saying what to install.
void RequireChromium() {
    // An ASSERT inside a void helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_EQ(access(kChromium, X_OK), 0)
        << "these tests drive Chromium and need " << kChromium << " (install the Debian package chromium)";
}

Reply Html(std::string body) {
    Reply reply;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    reply.body = std::move(body);
    return reply;
}

// Routes for the shared server. "/" holds the elements the document tests look up: main, link, and
// two p elements with targeturl. "/framed" embeds "/frame", and "/moved" redirects to "/landing".
// Any other path gets a page titled "Page " plus its path, so "/next" gets "Page /next".
Reply Pages(const Request& request) {
    if (request.target == "/") {
        return Html(
            "<html><head><title>Start</title></head><body>"
            "<div id=\"main\" class=\"res\"><a id=\"link\" href=\"/next\">a result</a>"
            "<p targeturl=\"http://a.example/\">first</p><p targeturl=\"http://b.example/\">second</p></div>"
            "</body></html>");
    }
    if (request.target == "/framed") {
        return Html("<html><head><title>Framed</title></head><body><iframe id=\"f\" src=\"/frame\"></iframe></body></html>");
    }
    if (request.target == "/frame") return Html("<html><body><b id=\"inner\">in the frame</b></body></html>");
    if (request.target == "/moved") {
        Reply moved;
        moved.status = 302;
        moved.reason = "Found";
        moved.headers = {{"Location", "/landing"}};
        return moved;
    }
    // Answered with 404 so that favicon requests do not get the generic titled page.
    if (request.target == "/favicon.ico") {
        Reply none;
        none.status = 404;
        none.reason = "Not Found";
        return none;
    }
    return Html("<html><head><title>Page " + request.target + "</title></head><body>" + request.target + "</body></html>");
}

// One heard browser event. topLevel comes from IsTopLevel of the browser that raised it, false for
// frames.
struct Event {
    std::string kind;  // "before", "navigated", "complete", "quit"
    std::string url;
    bool topLevel = true;
};

// DWebBrowserEvents2 that records what it hears and cancels the addresses it is told to.
class Recorder : public win::WebBrowserEvents {
public:
    // Each suffix is checked against every later BeforeNavigate2 URL, and any match cancels.
    void CancelWhen(std::string suffix) {
        std::lock_guard guard(lock_);
        cancel_.push_back(std::move(suffix));
    }
    void BeforeNavigate2(win::WebBrowser& browser, const std::string& url, bool& cancel) override {
        std::lock_guard guard(lock_);
        // cancel is only ever set, never cleared, so a cancel from another sink or an earlier
        // suffix stands.
        for (auto& suffix : cancel_) cancel = cancel || url.ends_with(suffix);
        events_.push_back({"before", url, browser.IsTopLevel()});
        // Keeps the frame's browser object alive so the test can use it after the event, for
        // TopLevelContainer, properties and its document.
        if (!browser.IsTopLevel()) frames_.push_back(browser.shared_from_this());
    }
    void NavigateComplete2(win::WebBrowser& browser, const std::string& url) override {
        Add({"navigated", url, browser.IsTopLevel()});
    }
    void DocumentComplete(win::WebBrowser& browser, const std::string& url) override {
        Add({"complete", url, browser.IsTopLevel()});
    }
    void OnQuit() override { Add({"quit", "", true}); }

    // Kind, exact URL and level must all match, so a frame event never satisfies a top-level
    // check.
    bool Saw(const std::string& kind, const std::string& url, bool topLevel = true) const {
        std::lock_guard guard(lock_);
        return std::any_of(events_.begin(), events_.end(), [&](const Event& e) {
            return e.kind == kind && e.url == url && e.topLevel == topLevel;
        });
    }
    bool SawKind(const std::string& kind) const {
        std::lock_guard guard(lock_);
        return std::any_of(events_.begin(), events_.end(), [&](const Event& e) { return e.kind == kind; });
    }
    // Returns a copy, so callers iterate without the lock while events can still be added.
    std::vector<Event> Events() const {
        std::lock_guard guard(lock_);
        return events_;
    }
    std::vector<std::shared_ptr<win::WebBrowser>> Frames() const {
        std::lock_guard guard(lock_);
        return frames_;
    }

private:
    // Every event except "before" goes through here under the same lock.
    void Add(Event e) {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(e));
    }
    // Shared between the thread delivering events and the test thread that queries them.
    mutable std::mutex lock_;  // guards events_, cancel_, frames_
    std::vector<Event> events_;
    std::vector<std::string> cancel_;
    std::vector<std::shared_ptr<win::WebBrowser>> frames_;
};

// HTMLDocumentEvents2 that records the events with the id of their element.
class DocumentRecorder : public win::HtmlDocumentEvents {
public:
    struct Seen {
        std::string type, elementId;
        bool cancelled = false;
    };
    void onmouseover(const win::HtmlEventObj& e) override { Add(e); }
    void onmouseout(const win::HtmlEventObj& e) override { Add(e); }
    void onclick(const win::HtmlEventObj& e) override { Add(e); }
    bool Saw(const std::string& type, const std::string& elementId, bool cancelled = false) const {
        std::lock_guard guard(lock_);
        return std::any_of(seen_.begin(), seen_.end(), [&](const Seen& s) {
            return s.type == type && s.elementId == elementId && s.cancelled == cancelled;
        });
    }

private:
    void Add(const win::HtmlEventObj& e) {
        // The element is asked on the event thread, as the plug-in's handlers do.
        Seen seen{e.type, e.srcElement ? e.srcElement->id() : std::string(), e.cancelled};
        std::lock_guard guard(lock_);
        seen_.push_back(std::move(seen));
    }
    mutable std::mutex lock_;  // guards seen_
    std::vector<Seen> seen_;
};

// Each test starts with a headless host, its first tab, and a Recorder advised on that tab.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RequireChromium());
        win::BrowserOptions options;
        options.chromium.executable = kChromium;
        options.chromium.headless = true;
        // Guarded because Log and Logged read log_ while the host may still be appending lines.
        options.log = [this](std::string_view line) {
            std::lock_guard guard(logLock_);
            log_.emplace_back(line);
        };
        host_ = std::make_unique<win::BrowserHost>(options);
        // On a failed start, the collected log is printed with the failure.
        ASSERT_TRUE(host_->Start()) << Log();
        ASSERT_GE(host_->Windows().Count(), 1);
        tab_ = host_->Windows().Item(0);
        recorder_ = std::make_shared<Recorder>();
        // Kept so a test that swaps recorders can unadvise the previous one.
        previousCookie_ = tab_->Advise(recorder_);
        ASSERT_NE(previousCookie_, 0u);
    }

    std::string Log() const {
        std::lock_guard guard(logLock_);
        std::string all;
        for (auto& line : log_) all += line + "\n";
        return all;
    }
    std::string Heard() const {
        std::string all;
        for (auto& e : recorder_->Events()) all += "heard " + e.kind + " " + e.url + (e.topLevel ? "" : " (frame)") + "\n";
        return all;
    }
    bool Logged(const std::string& part) const {
        std::lock_guard guard(logLock_);
        return std::any_of(log_.begin(), log_.end(), [&](auto& line) { return line.find(part) != std::string::npos; });
    }
    // Tells whether the loopback server got a request for exactly that target; used to prove a
    // navigation never left the browser.
    bool Requested(const std::string& target) const {
        auto requests = server_.Requests();
        return std::any_of(requests.begin(), requests.end(), [&](auto& r) { return r.target == target; });
    }
    // Navigates the tab and waits for the top-level DocumentComplete of the address.
    void Open(const std::string& path) {
        const std::string url = server_.Url(path);
        ASSERT_TRUE(tab_->Navigate(url));
        // Matches only the top-level complete event of that exact URL. On timeout, the log and the
        // heard events are printed.
        ASSERT_TRUE(nvtest::WaitFor([&] { return recorder_->Saw("complete", url); })) << url << "\n" << Log() << Heard();
    }

    LoopbackServer server_{Pages, LoopbackServer::Connections::Concurrent};
    mutable std::mutex logLock_;  // guards log_
    std::vector<std::string> log_;
    std::unique_ptr<win::BrowserHost> host_;
    std::shared_ptr<win::WebBrowser> tab_;
    std::shared_ptr<Recorder> recorder_;
    uint32_t previousCookie_ = 0;
};

TEST_F(BrowserTest, NavigateReportsItsEventsInOrderAndTheTabShowsThePage) {
    const std::string url = server_.Url("/");
    Open("/");
    auto events = recorder_->Events();
    // Gives the first event of that kind for the URL, or end() when none. before and navigated are
    // asserted present, so the comparisons that follow are meaningful.
    auto at = [&](const std::string& kind) {
        return std::find_if(events.begin(), events.end(), [&](auto& e) { return e.kind == kind && e.url == url; });
    };
    ASSERT_NE(at("before"), events.end());
    ASSERT_NE(at("navigated"), events.end());
    EXPECT_LT(at("before"), at("navigated"));
    EXPECT_LT(at("navigated"), at("complete"));
    EXPECT_EQ(tab_->LocationURL(), url);
    EXPECT_EQ(tab_->LocationName(), "Start");
    EXPECT_FALSE(tab_->Busy());
    EXPECT_EQ(tab_->Document().readyState(), "complete");
}

TEST_F(BrowserTest, ACancelledTopLevelNavigationNeverLeavesTheBrowser) {
    Open("/");
    // Set after the first page loaded, so only the /next navigation is cancelled.
    recorder_->CancelWhen("/next");
    ASSERT_TRUE(tab_->Navigate(server_.Url("/next")));
    // Waiting for BeforeNavigate2 ensures the cancel was decided before the next navigation
    // starts.
    ASSERT_TRUE(nvtest::WaitFor([&] { return recorder_->Saw("before", server_.Url("/next")); }));
    Open("/after");  // a later navigation still goes through
    // The server never saw /next: the cancel stopped the request itself, not just the events.
    EXPECT_FALSE(Requested("/next"));
    EXPECT_FALSE(recorder_->Saw("navigated", server_.Url("/next")));
    EXPECT_EQ(tab_->LocationURL(), server_.Url("/after"));
}

// Both the redirecting and the final address get BeforeNavigate2, but only the final one gets
// NavigateComplete2 and DocumentComplete.
TEST_F(BrowserTest, ARedirectAsksBeforeEachAddressAndCompletesWithTheLast) {
    const std::string landing = server_.Url("/landing");
    ASSERT_TRUE(tab_->Navigate(server_.Url("/moved")));
    ASSERT_TRUE(nvtest::WaitFor([&] { return recorder_->Saw("complete", landing); })) << Log();
    EXPECT_TRUE(recorder_->Saw("before", server_.Url("/moved")));
    EXPECT_TRUE(recorder_->Saw("before", landing));
    EXPECT_TRUE(recorder_->Saw("navigated", landing));
    EXPECT_FALSE(recorder_->Saw("navigated", server_.Url("/moved")));
    EXPECT_EQ(tab_->LocationURL(), landing);
}

TEST_F(BrowserTest, FrameNavigationsComeWithTheFramesOwnBrowserAndCanBeCancelled) {
    struct Case {
        bool cancel;
    };
    // Two rounds, each with a fresh Recorder, so frames and events from the first round do not
    // enter the second round's checks.
    for (Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.cancel ? "cancelled frame" : "allowed frame");
        auto round = std::make_shared<Recorder>();
        if (c.cancel) round->CancelWhen("/frame");
        // The new sink is advised before the old one is removed, so no event falls into a gap with
        // no recorder.
        const uint32_t cookie = tab_->Advise(round);
        tab_->Unadvise(previousCookie_);
        previousCookie_ = cookie;
        recorder_ = round;
        Open("/framed");
        const std::string frameUrl = server_.Url("/frame");
        EXPECT_TRUE(recorder_->Saw("before", frameUrl, /*topLevel=*/false));
        EXPECT_EQ(recorder_->Saw("navigated", frameUrl, false), !c.cancel);
        auto frames = recorder_->Frames();
        // Exactly one frame browser per round, since the page has one iframe.
        ASSERT_EQ(frames.size(), 1u);
        auto frame = frames.back();
        EXPECT_EQ(frame->TopLevelContainer(), tab_);
        // Browser properties belong to the browser object they were put on.
        frame->PutProperty("BKMRG_IE_ID", "0");
        EXPECT_EQ(frame->GetProperty("BKMRG_IE_ID"), "0");
        EXPECT_FALSE(tab_->GetProperty("BKMRG_IE_ID"));
        if (!c.cancel) {
            EXPECT_TRUE(nvtest::WaitFor([&] { return recorder_->Saw("complete", frameUrl, false); }));
            ASSERT_TRUE(frame->Document().getElementById("inner"));
            EXPECT_EQ(frame->Document().getElementById("inner")->innerText(), "in the frame");
        }
    }
    // The server saw the frame's request once: from the allowed round only.
    auto requests = server_.Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.target == "/frame"; }), 1);
}

TEST_F(BrowserTest, ElementsAreFoundByIdTagAndAttributeAndInsertedHtmlJoinsTheDocument) {
    Open("/");
    auto document = tab_->Document();
    EXPECT_EQ(document.URL(), server_.Url("/"));
    auto main = document.getElementById("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->tagName(), "DIV");
    EXPECT_EQ(main->className(), "res");
    EXPECT_FALSE(document.getElementById("nothing"));

    // The tag given in upper case still matches the page's lower-case p elements.
    auto paragraphs = document.getElementsByTagName("P");
    ASSERT_EQ(paragraphs.size(), 2u);
    EXPECT_EQ(paragraphs[1].innerText(), "second");
    // Found by walking every element in document order, so targets[0] is the first p.
    auto targets = document.ElementsWithAttribute("targeturl");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].getAttribute("targeturl"), "http://a.example/");
    EXPECT_FALSE(targets[0].getAttribute("nothing"));
    EXPECT_EQ(document.ElementsWithAttribute("targeturl", std::string("http://b.example/")).size(), 1u);
    auto parent = targets[0].parentElement();
    ASSERT_TRUE(parent);
    // These are different remote objects naming one element; IsSameElement settles it in the page.
    EXPECT_TRUE(parent->IsSameElement(*main));
    EXPECT_FALSE(targets[0].IsSameElement(targets[1]));
    // main starts with three children: the link and the two paragraphs.
    EXPECT_EQ(main->children().size(), 3u);
    EXPECT_EQ(document.getElementById("link")->href(), server_.Url("/next"));

    // Markup with quotes and a script stays data: the script does not run.
    const std::string marker =
        "<IMG style=\"BORDER: 0px\" NAME=MRGMARKER ID=MRGMARKER width=14 height=16 targeturl=\"http%3A%2F%2Fa.example%2F\" "
        "src=\"tbr:RES?m=BKMRG&id=GREEN_SHIELD\">";
    ASSERT_TRUE(targets[0].insertAdjacentHTML("afterEnd", marker));
    ASSERT_TRUE(main->insertAdjacentHTML("beforeEnd", "<span id=\"late\">x\"'<script>document.title='owned'</script></span>"));
    auto inserted = document.getElementById("MRGMARKER");
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->tagName(), "IMG");
    EXPECT_EQ(inserted->getAttribute("targeturl"), "http%3A%2F%2Fa.example%2F");
    EXPECT_TRUE(inserted->parentElement()->IsSameElement(*main));
    EXPECT_NE(main->outerHTML().find("MRGMARKER"), std::string::npos);
    // Five after the inserts: the IMG placed after the first p, and the span at the end of main.
    EXPECT_EQ(main->children().size(), 5u);
    EXPECT_EQ(document.title(), "Start");
    // Finding "late" proves the span landed. "nowhere" is not a valid position, so the insert
    // reports false.
    EXPECT_FALSE(tab_->Document().getElementById("late")->insertAdjacentHTML("nowhere", "<b>"));
}

TEST_F(BrowserTest, APageFunctionTakesAndGivesRowsAndKeepsElementsForTheNextCall) {
    Open("/");
    auto document = tab_->Document();
    // One call reads every target and keeps the elements in our world for the next one.
    auto found = document.RunInPage(
        "function(rows) {"
        "  const found = Array.from(document.getElementsByTagName('*')).filter(e => e.hasAttribute('targeturl'));"
        "  globalThis.kept = found;"
        "  return found.map((e, i) => [rows[0][0] + i, e.getAttribute('targeturl'), i]);"
        "}",
        {{"n"}});
    ASSERT_TRUE(found) << Log();
    // rows[0][0] is "n", so "n" + 0 gives "n0", and the number i comes back as its JSON text "0".
    const win::PageRows expected{{"n0", "http://a.example/", "0"}, {"n1", "http://b.example/", "1"}};
    EXPECT_EQ(*found, expected);
    // Markup passed in as data is inserted as it is, the script in it does not run.
    auto changed = document.RunInPage(
        "function(rows) { for (const [i, html] of rows) globalThis.kept[Number(i)].insertAdjacentHTML('afterEnd', html);"
        "  return [[document.getElementsByTagName('B').length]]; }",
        {{"1", "<b id=\"added\">x\"'<script>document.title='owned'</script></b>"}});
    ASSERT_TRUE(changed) << Log();
    // The count of B elements, a number, comes back as the text "1". The title staying "Start"
    // shows the inserted script did not run.
    EXPECT_EQ(*changed, win::PageRows{{"1"}});
    auto added = document.getElementById("added");
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->parentElement()->IsSameElement(*document.getElementById("main")));
    EXPECT_EQ(document.title(), "Start");
    // A function that throws or gives no rows has no result.
    EXPECT_FALSE(document.RunInPage("function() { throw new Error('no'); }"));
    EXPECT_FALSE(document.RunInPage("function() { return 'text'; }"));
    // After a navigation the kept elements are gone with the old document's world.
    Open("/after");
    // typeof of the missing global is the string "undefined", since the new document has a fresh
    // world.
    auto after = tab_->Document().RunInPage("function() { return [[typeof globalThis.kept]]; }");
    ASSERT_TRUE(after) << Log();
    EXPECT_EQ(*after, win::PageRows{{"undefined"}});
}

TEST_F(BrowserTest, MouseEventsOnAnInsertedElementAreReportedAndItsClickIsStopped) {
    Open("/");
    auto document = tab_->Document();
    auto link = document.getElementById("link");
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->insertAdjacentHTML(
        "beforeEnd", "<span id=\"shield\" style=\"display:inline-block;width:40px;height:20px;background:red\"></span>"));
    auto events = std::make_shared<DocumentRecorder>();
    win::DocumentEventOptions options;
    // Clicks on #shield are stopped in the page, which the sink sees as cancelled.
    options.cancelClickSelector = "#shield";
    ASSERT_NE(document.Advise(events, options), 0u) << Log();

    auto rect = document.getElementById("shield")->getBoundingClientRect();
    ASSERT_TRUE(rect);
    ASSERT_GT(rect->width, 0);
    // Clicks the centre at left + width / 2 and top + height / 2; a 40-wide box starting at left 8
    // gives x 28.
    ASSERT_TRUE(tab_->ClickAt(rect->left + rect->width / 2, rect->top + rect->height / 2));
    EXPECT_TRUE(nvtest::WaitFor([&] { return events->Saw("mouseover", "shield"); })) << Log();
    EXPECT_TRUE(nvtest::WaitFor([&] { return events->Saw("click", "shield", /*cancelled=*/true); })) << Log();
    // 300 px right of the shield's right edge and 200 px down is outside it, so the move produces
    // mouseout.
    ASSERT_TRUE(tab_->MoveMouseTo(rect->left + rect->width + 300, rect->top + 200));
    EXPECT_TRUE(nvtest::WaitFor([&] { return events->Saw("mouseout", "shield"); })) << Log();

    // The link around the shield was not followed: the next navigation is the only one.
    Open("/after");
    // The shield sits inside the link, so an unstopped click would have requested /next.
    EXPECT_FALSE(Requested("/next"));
}

TEST_F(BrowserTest, TabsAreEnumeratedAndKeepTheirOwnProperties) {
    Open("/");
    auto second = host_->NewWindow(server_.Url("/second"));
    ASSERT_TRUE(second);
    auto windows = host_->Windows();
    ASSERT_EQ(windows.Count(), 2);
    tab_->PutProperty("TOOLBAR_CLIENT_ID", "FORM1");
    second->PutProperty("TOOLBAR_CLIENT_ID", "FORM2");
    // Found the way the plug-in finds its browser: the last window whose property matches.
    std::shared_ptr<win::WebBrowser> found;
    // i runs from Count() - 1 down to 0 and stops at the first match; with two windows it tries 1
    // then 0 and finds FORM2 at 1.
    for (long i = windows.Count() - 1; i >= 0 && !found; --i) {
        if (windows.Item(i)->GetProperty("TOOLBAR_CLIENT_ID") == "FORM2") found = windows.Item(i);
    }
    ASSERT_EQ(found, second);
    EXPECT_TRUE(nvtest::WaitFor([&] { return second->LocationURL() == server_.Url("/second"); }))
        << second->LocationURL() << "\n" << Log();
    EXPECT_EQ(tab_->LocationURL(), server_.Url("/"));
    // An index past the last tab gives an empty pointer.
    EXPECT_FALSE(windows.Item(2));

    auto secondEvents = std::make_shared<Recorder>();
    ASSERT_NE(second->Advise(secondEvents), 0u);
    ASSERT_TRUE(second->Quit());
    // Quitting the second tab reaches only its own sink, and the host drops that tab from Windows.
    EXPECT_TRUE(nvtest::WaitFor([&] { return secondEvents->SawKind("quit") && host_->Windows().Count() == 1; }));
    EXPECT_FALSE(recorder_->SawKind("quit"));
}

TEST_F(BrowserTest, ATabThePageOpensJoinsTheWindows) {
    Open("/");
    auto link = tab_->Document().getElementById("link");
    ASSERT_TRUE(link);
    // With target=_blank, the click opens /next in a new tab instead of this one.
    ASSERT_TRUE(link->setAttribute("target", "_blank"));
    auto rect = link->getBoundingClientRect();
    ASSERT_TRUE(rect);
    // Clicks 2 px inside the link's left edge at mid height, so the hit lands on the link.
    ASSERT_TRUE(tab_->ClickAt(rect->left + 2, rect->top + rect->height / 2));
    ASSERT_TRUE(nvtest::WaitFor([&] { return host_->Windows().Count() == 2; })) << Log();
    // The tab the page opened joins the list at index 1, after the first tab.
    auto opened = host_->Windows().Item(1);
    ASSERT_NE(opened, tab_);
    EXPECT_TRUE(nvtest::WaitFor([&] { return opened->LocationURL() == server_.Url("/next"); })) << opened->LocationURL();
    EXPECT_TRUE(nvtest::WaitFor([&] { return opened->Document().title() == "Page /next"; }));
    EXPECT_EQ(tab_->LocationURL(), server_.Url("/"));
}

TEST_F(BrowserTest, ABrowserKilledMidNavigationIsReportedAndTheHostStartsAnother) {
    std::atomic<bool> asked{false};
    // A second server that notes the request and holds its reply for 60 s, so the navigation is
    // still under way at the kill.
    LoopbackServer slow([&](const Request&) {
        asked = true;
        Reply reply = Html("<html><body>late</body></html>");
        reply.delayBeforeMs = 60000;
        return reply;
    });
    ASSERT_TRUE(tab_->Navigate(slow.Url("/slow")));
    // Waiting until the request arrived puts the kill in the middle of a navigation.
    ASSERT_TRUE(nvtest::WaitFor([&] { return asked.load(); }));
    const pid_t pid = host_->ProcessId();
    ASSERT_GT(pid, 0);
    // Killed from outside the host, which must notice the end on its own.
    ASSERT_EQ(kill(pid, SIGKILL), 0);

    EXPECT_TRUE(nvtest::WaitFor([&] { return recorder_->SawKind("quit"); })) << Log();
    EXPECT_FALSE(host_->IsRunning());
    // The end reason uses the same text as WaitForEnd's result, signal 9 being SIGKILL.
    EXPECT_EQ(host_->EndReason(), "killed by signal 9");
    EXPECT_TRUE(Logged("Chromium has ended (killed by signal 9)")) << Log();
    // Operations on the dead browser fail at once instead of waiting.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(tab_->Navigate(server_.Url("/")));
    EXPECT_FALSE(tab_->Document().getElementById("main"));
    // The five-second bound covers both calls, so a call that blocked on the dead browser would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(host_->Windows().Count(), 0);

    // The same host starts a fresh browser, and the old tab and recorder are replaced.
    ASSERT_TRUE(host_->Start()) << Log();
    ASSERT_TRUE(host_->IsRunning());
    ASSERT_GE(host_->Windows().Count(), 1);
    tab_ = host_->Windows().Item(0);
    recorder_ = std::make_shared<Recorder>();
    ASSERT_NE(tab_->Advise(recorder_), 0u);
    Open("/");
    EXPECT_TRUE(tab_->Document().getElementById("main"));
}

TEST_F(BrowserTest, TheBrowserEndsWithItsHostAndATemporaryProfileGoes) {
    Open("/");
    const pid_t pid = host_->ProcessId();
    const auto profile = host_->ProfileFolder();
    // The log file shows the temporary profile was in use before the host ends.
    ASSERT_TRUE(std::filesystem::exists(profile / "chromium.log")) << profile;
    // Destroying the host ends Chromium and removes the temporary profile folder.
    host_.reset();
    EXPECT_FALSE(std::filesystem::exists(profile)) << profile;
    EXPECT_TRUE(recorder_->SawKind("quit"));
    // kill with signal 0 only tests whether the process exists, so a failure means it is gone.
    EXPECT_NE(kill(pid, 0), 0) << "Chromium still runs after its host";
    // A tab object outliving its host answers nothing.
    EXPECT_FALSE(tab_->Navigate(server_.Url("/")));
    EXPECT_EQ(tab_->LocationURL(), "");
}

TEST(BrowserProfile, AGivenProfileFolderIsUsedAndKept) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    char pattern[] = "/tmp/nv-profile-test-XXXXXX";
    // mkdtemp fills in the XXXXXX part and creates the folder; it returns null on failure.
    ASSERT_TRUE(mkdtemp(pattern));
    const std::filesystem::path profile = pattern;
    {
        win::BrowserOptions options;
        options.chromium.headless = true;
        options.chromium.profile = profile;
        options.log = [](std::string_view) {};
        win::BrowserHost host(options);
        ASSERT_TRUE(host.Start());
    }
    EXPECT_TRUE(std::filesystem::exists(profile / "chromium.log"));
    EXPECT_TRUE(std::filesystem::exists(profile / "Default"));
    // The kept folder is removed by the test itself.
    std::filesystem::remove_all(profile);
}

// Host names of the real web served from the loopback server, as the toolbar host's
// --host-rules does it.
TEST(BrowserHostRules, RealHostNamesReachTheLocalServer) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    LoopbackServer server(Pages, LoopbackServer::Connections::Concurrent);
    win::BrowserOptions options;
    options.chromium.headless = true;
    options.chromium.hostResolverRules = "MAP *.example.com 127.0.0.1:" + std::to_string(server.Port());
    options.log = [](std::string_view) {};
    win::BrowserHost host(options);
    ASSERT_TRUE(host.Start());
    auto tab = host.Windows().Item(0);
    auto events = std::make_shared<Recorder>();
    ASSERT_NE(tab->Advise(events), 0u);
    const std::string url = "http://www.search.example.com/";
    ASSERT_TRUE(tab->Navigate(url));
    ASSERT_TRUE(nvtest::WaitFor([&] { return events->Saw("complete", url); }));
    EXPECT_TRUE(tab->Document().getElementById("main"));
    auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // The Host header keeps the real name, since only name resolution was redirected.
    EXPECT_EQ(requests.front().Header("Host"), "www.search.example.com");
}

// A frame of another site runs in a process of its own in Chromium; it is a frame all the same.
TEST(BrowserHostRules, AFrameOfAnotherSiteIsAFrameOfTheTab) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    // outer serves the same page for every path: an iframe on an example.org host, which the rules
    // below send to the second server.
    LoopbackServer outer(
        [](const Request&) {
            return Html("<html><body><iframe id=\"f\" src=\"http://ads.other.example.org/frame\"></iframe></body></html>");
        },
        LoopbackServer::Connections::Concurrent);
    LoopbackServer server(Pages, LoopbackServer::Connections::Concurrent);
    std::vector<std::string> log;
    std::mutex logLock;  // guards log
    win::BrowserOptions options;
    options.chromium.headless = true;
    // Two comma-separated rules: example.com names go to outer, and example.org names to server.
    options.chromium.hostResolverRules = "MAP *.example.com 127.0.0.1:" + std::to_string(outer.Port()) +
                                         ", MAP *.example.org 127.0.0.1:" + std::to_string(server.Port());
    options.log = [&](std::string_view line) {
        std::lock_guard guard(logLock);
        log.emplace_back(line);
    };
    // A fresh host for each round; only the second round cancels the frame.
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "allowed");
        win::BrowserHost host(options);
        ASSERT_TRUE(host.Start());
        auto tab = host.Windows().Item(0);
        auto events = std::make_shared<Recorder>();
        if (cancel) events->CancelWhen("/frame");
        ASSERT_NE(tab->Advise(events), 0u);
        const std::string url = "http://www.outer.example.com/";
        const std::string frameUrl = "http://ads.other.example.org/frame";
        ASSERT_TRUE(tab->Navigate(url));
        // On timeout, the message lists heard events, served requests and log lines, built by a
        // lambda called on the spot.
        ASSERT_TRUE(nvtest::WaitFor([&] { return events->Saw("complete", url); })) << [&] {
            std::string all;
            for (auto& e : events->Events()) all += e.kind + " " + e.url + (e.topLevel ? "" : " (frame)") + "\n";
            for (auto& r : server.Requests()) all += "served " + r.Header("Host") + r.target + "\n";
            std::lock_guard guard(logLock);
            for (auto& line : log) all += line + "\n";
            return all;
        }();
        EXPECT_TRUE(events->Saw("before", frameUrl, false));
        auto frames = events->Frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]->TopLevelContainer(), tab);
        if (cancel) {
            EXPECT_FALSE(events->Saw("navigated", frameUrl, false));
        } else {
            EXPECT_TRUE(nvtest::WaitFor([&] { return events->Saw("complete", frameUrl, false); }));
            auto inner = frames[0]->Document().getElementById("inner");
            ASSERT_TRUE(inner);
            EXPECT_EQ(inner->innerText(), "in the frame");
            EXPECT_EQ(frames[0]->LocationURL(), frameUrl);
        }
    }
    auto requests = server.Requests();
    // Only the allowed round requested /frame from server.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.target == "/frame"; }), 1);
}

// A virtual display for the test's lifetime (Xvfb picks a free display number).
class VirtualDisplay {
public:
    // Starts Xvfb with -displayfd, so it writes its chosen display number and a newline into the
    // pipe. The constructor reads that to form a name such as ":99".
    VirtualDisplay() {
        int fds[2];
        // If the pipe fails, pid_ stays -1 and display_ stays empty, which the test reports as
        // Xvfb not starting.
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            // Reached only when exec failed; _exit ends the child without running the test
            // process's exit handlers.
            _exit(127);
        }
        // The parent closes its write end, so read reaches end of file if Xvfb exits without
        // writing.
        close(fds[1]);
        char buffer[16] = {};
        ssize_t n = 0, got = 0;
        // Reads one byte at a time until the newline, at most 15 bytes, so the last byte of the
        // buffer stays zero.
        while (got < static_cast<ssize_t>(sizeof buffer) - 1 && (n = read(fds[0], buffer + got, 1)) == 1 && buffer[got] != '\n') {
            ++got;
        }
        close(fds[0]);
        if (got > 0) display_ = ":" + std::string(buffer, static_cast<size_t>(got));
    }
    // Ends Xvfb and collects it, only when fork had produced a child.
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(BrowserDisplay, WithADisplayTheBrowserShowsItsWindows) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    VirtualDisplay display;
    ASSERT_FALSE(display.Display().empty()) << "Xvfb did not start (install the Debian package xvfb)";
    // Set for this whole process, so the host, with headless unset, sees a display.
    setenv("DISPLAY", display.Display().c_str(), 1);
    LoopbackServer server(Pages, LoopbackServer::Connections::Concurrent);
    win::BrowserOptions options;  // headless left to the display
    options.log = [](std::string_view) {};
    {
        win::BrowserHost host(options);
        ASSERT_TRUE(host.Start());
        // With headless left unset and a display present, the browser shows windows.
        EXPECT_TRUE(host.ShowsWindows());
        auto tab = host.Windows().Item(0);
        auto events = std::make_shared<Recorder>();
        ASSERT_NE(tab->Advise(events), 0u);
        ASSERT_TRUE(tab->Navigate(server.Url("/")));
        EXPECT_TRUE(nvtest::WaitFor([&] { return events->Saw("complete", server.Url("/")); }));
    }
    // The same options without DISPLAY give a headless browser, which the check below expects.
    unsetenv("DISPLAY");
    win::BrowserHost headless(options);
    ASSERT_TRUE(headless.Start());
    EXPECT_FALSE(headless.ShowsWindows());
}

TEST(BrowserProfile, AMissingChromiumIsAClearStartFailure) {
    std::vector<std::string> log;
    win::BrowserOptions options;
    options.chromium.executable = "/nonexistent/chromium";
    options.log = [&](std::string_view line) { log.emplace_back(line); };
    win::BrowserHost host(options);
    // The path does not exist, so nothing starts and exactly one log line says why.
    EXPECT_FALSE(host.Start());
    EXPECT_FALSE(host.IsRunning());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Chromium is not installed"), std::string::npos) << log[0];
}

}  // namespace

// A document sink whose handler, once told the tab is navigating, waits on the event thread
// until the navigation's request reaches the server.
class WaitsForTheNavigation : public win::HtmlDocumentEvents {
public:
    explicit WaitsForTheNavigation(std::function<bool()> requested) : requested_(std::move(requested)) {}
    void onmouseover(const win::HtmlEventObj&) override {
        // Waits for the test to flag the navigation; if the flag never comes, the handler returns
        // without recording an answer.
        if (!nvtest::WaitFor([&] { return navigating.load(); })) return;
        // Blocks the event thread while waiting for the request to reach the server, and records
        // whether it did.
        const bool reached = nvtest::WaitFor(requested_);
        std::lock_guard guard(lock_);
        answers_.push_back(reached);
    }
    std::vector<bool> Answers() const {
        std::lock_guard guard(lock_);
        return answers_;
    }
    // Set by the test thread after Navigate and read by the handler on the event thread, hence
    // atomic.
    std::atomic<bool> navigating{false};

private:
    std::function<bool()> requested_;
    mutable std::mutex lock_;  // guards answers_
    std::vector<bool> answers_;
};

TEST_F(BrowserTest, ADocumentHandlerThatWaitsOnTheEventThreadNeverHoldsANavigation) {
    Open("/");
    auto document = tab_->Document();
    auto waiter = std::make_shared<WaitsForTheNavigation>([this] { return Requested("/after"); });
    ASSERT_NE(document.Advise(waiter, {}), 0u) << Log();
    auto rect = document.getElementById("link")->getBoundingClientRect();
    ASSERT_TRUE(rect);
    // Moving onto the link raises mouseover, whose handler then blocks the event thread.
    ASSERT_TRUE(tab_->MoveMouseTo(rect->left + 2, rect->top + rect->height / 2));
    ASSERT_TRUE(tab_->Navigate(server_.Url("/after")));
    // Set after Navigate returns, so the handler's second wait begins with the navigation already
    // requested.
    waiter->navigating = true;
    // BeforeNavigate2 is heard, and the request leaves, while the handler still waits.
    ASSERT_TRUE(nvtest::WaitFor([&] { return !waiter->Answers().empty(); })) << Log();
    // true means the request reached the server while the handler was still blocking the event
    // thread.
    EXPECT_EQ(waiter->Answers().front(), true) << Log() << Heard();
    EXPECT_TRUE(recorder_->Saw("before", server_.Url("/after")));
    EXPECT_TRUE(nvtest::WaitFor([&] { return recorder_->Saw("complete", server_.Url("/after")); })) << Log() << Heard();
}

namespace {

// A browser whose new tabs and crashed tabs are reported to the test.
struct WatchedBrowser {
    // Builds the host only; tests call Start themselves. Recorders are stored in the order tabs
    // are reported, so RecorderOf(0) belongs to the first tab.
    WatchedBrowser() {
        win::BrowserOptions options;
        options.chromium.executable = kChromium;
        options.chromium.headless = true;
        options.log = [this](std::string_view line) {
            std::lock_guard guard(lock);
            log += std::string(line) + "\n";
        };
        options.onNewTab = [this](const std::shared_ptr<win::WebBrowser>& tab) {
            auto recorder = std::make_shared<Recorder>();
            // Advised inside the callback, so the test can check that the sink hears the tab's
            // first BeforeNavigate2.
            tab->Advise(recorder);
            std::lock_guard guard(lock);
            recorders.push_back(recorder);
        };
        options.onTabCrashed = [this](const std::shared_ptr<win::WebBrowser>& tab) {
            std::lock_guard guard(lock);
            crashed.push_back(tab);
        };
        host = std::make_unique<win::BrowserHost>(options);
    }
    // nullptr until that many tabs were reported, so tests can wait for a tab to appear.
    std::shared_ptr<Recorder> RecorderOf(size_t index) {
        std::lock_guard guard(lock);
        return index < recorders.size() ? recorders[index] : nullptr;
    }
    size_t Crashes() {
        std::lock_guard guard(lock);
        return crashed.size();
    }
    std::string Log() {
        std::lock_guard guard(lock);
        return log;
    }
    std::mutex lock;  // guards log, recorders, crashed
    std::string log;
    std::vector<std::shared_ptr<Recorder>> recorders;
    std::vector<std::shared_ptr<win::WebBrowser>> crashed;
    std::unique_ptr<win::BrowserHost> host;
};

}  // namespace

TEST(BrowserNewTabs, ATabThePageOpensIsHeldSoItsSinkHearsItsFirstNavigation) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    LoopbackServer server(Pages, LoopbackServer::Connections::Concurrent);
    WatchedBrowser watched;
    ASSERT_TRUE(watched.host->Start()) << watched.Log();
    ASSERT_TRUE(watched.RecorderOf(0)) << "the first tab is reported as the browser starts";
    auto first = watched.host->Windows().Item(0);
    ASSERT_TRUE(first->Navigate(server.Url("/")));
    ASSERT_TRUE(nvtest::WaitFor([&] { return watched.RecorderOf(0)->Saw("complete", server.Url("/")); })) << watched.Log();

    // The page opens a tab by script: its sink, advised when the tab is reported, hears the
    // tab's very first navigation.
    auto link = first->Document().getElementById("link");
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->setAttribute("target", "_blank"));
    auto rect = link->getBoundingClientRect();
    ASSERT_TRUE(rect);
    ASSERT_TRUE(first->ClickAt(rect->left + 2, rect->top + rect->height / 2));
    // Index 1 is the tab the page opened with the click.
    ASSERT_TRUE(nvtest::WaitFor([&] { return watched.RecorderOf(1) != nullptr; })) << watched.Log();
    auto second = watched.RecorderOf(1);
    EXPECT_TRUE(nvtest::WaitFor([&] { return second->Saw("complete", server.Url("/next")); })) << watched.Log();
    EXPECT_TRUE(second->Saw("before", server.Url("/next"))) << "BeforeNavigate2 of the first navigation was missed";
    EXPECT_EQ(watched.host->Windows().Count(), 2);
}

TEST(BrowserCrash, ACrashedPageIsReportedAndTheTabAndBrowserKeepWorking) {
    ASSERT_NO_FATAL_FAILURE(RequireChromium());
    LoopbackServer server(Pages, LoopbackServer::Connections::Concurrent);
    WatchedBrowser watched;
    ASSERT_TRUE(watched.host->Start()) << watched.Log();
    auto tab = watched.host->Windows().Item(0);
    ASSERT_TRUE(tab->Navigate("chrome://crash"));
    ASSERT_TRUE(nvtest::WaitFor([&] { return watched.Crashes() == 1; })) << watched.Log();
    EXPECT_NE(watched.Log().find("crashed"), std::string::npos);
    // Only the page crashed; the browser process is still running.
    EXPECT_TRUE(watched.host->IsRunning());

    // The same tab object navigates normally after its page crashed.
    ASSERT_TRUE(tab->Navigate(server.Url("/")));
    EXPECT_TRUE(nvtest::WaitFor([&] { return watched.RecorderOf(0)->Saw("complete", server.Url("/")); })) << watched.Log();
    EXPECT_EQ(tab->Document().title(), "Start");
}
