/*
 * Builds fake search-engine result pages, one layout per engine, and serves them from a loopback
 * server to a headless Chromium whose host resolver sends every host name to that server.
 * ResultPageHtml picks a page from the Host header and the path, and RateByHost gives fixed
 * ratings keyed on the host of a target address. ResultPagesBrowser starts the server first and
 * then the browser, and registers a CompleteWaiter for top-level DocumentComplete events. Open
 * waits on that waiter and then on the document itself, and Shields reads back the marker images
 * the page then carries.
 */
#include "addon/browser/marker/test/result_pages_fixture.h"

#include "testing/wait_for.h"

namespace markertest {
namespace {

// Every fixture page shares this shell, so each engine page differs only in the body markup passed
// in.
std::string Page(const std::string& body) {
    return "<html><head><title>Results</title></head><body>" + body + "</body></html>";
}

// Five result blocks, each with its target in a targeturl attribute. The fourth target has no
// scheme and the fifth is empty, so RateByHost returns nothing for both.
std::string TarvexPage() {
    return Page(
        "<div><div targeturl=\"http://green.example/a\"><a href=\"/x\">Green</a><span class=\"sl\">more</span></div></div>"
        "<div><div targeturl=\"http://yellow.example/b\"><a href=\"/x\">Yellow</a></div></div>"
        "<div><div targeturl=\"http://red.example/c\"><a href=\"/x\">Red</a></div></div>"
        "<div><div targeturl=\"blocked.example\"><a href=\"/x\">Blocked</a></div></div>"
        "<div><div targeturl=\"\"><a href=\"/x\">Empty</a></div></div>");
}

// Two ad links carry their targets inside query parameters (adurl= and q=). Two organic results in
// div.g follow: the first links straight to its host and has two trailing tables, and the second
// goes through an /interstitial?url= address.
std::string GooglePage() {
    return Page(
        "<div><a id=\"pa1\" href=\"/aclk?sa=l&amp;adurl=http://yellow.example/ad&amp;x=1\">Ad</a></div>"
        "<div><a id=\"an1\" href=\"/url?q=http://red.example/side&amp;sa=U\">Side ad</a></div>"
        "<div class=\"g\"><h3><a class=\"l\" href=\"http://green.example/\">Green</a></h3>"
        "<table><tr><td>first</td></tr></table><table><tr><td>last</td></tr></table></div>"
        "<div class=\"g\"><h3><a class=\"l\" href=\"/interstitial?url=http://gray.example/\">Gray</a></h3></div>");
}

std::string YahooPage() {
    return Page(
        "<div id=\"yschcont\"><div><a class=\"yschttl\" href=\"/r1\">Green</a><em>green.example/a</em></div>"
        "<div><a href=\"/r2\">Red</a><em>Red</em><span class=\"url\">red.example</span></div></div>"
        "<div class=\"res\"><div><a href=\"/r3\">Yellow</a><em>Yellow Shop - yellow.example</em></div></div>");
}

std::string MsnPage() {
    return Page(
        "<div id=\"at\"><div><span class=\"du\">yellow.example</span></div></div>"
        "<div id=\"ar\"><div><h3>Side</h3><p>red.example</p></div></div>"
        "<div id=\"results\"><ul><li><h3><a href=\"http://green.example/\">Green</a>"
        "<a class=\"cached\" href=\"/cache\">cached</a></h3></li></ul></div>");
}

std::string AolPage() {
    return Page(
        "<div id=\"grid\"><div><div class=\"redirlink0\"><p class=\"title\"><a href=\"/r\">Green</a></p>"
        "<span class=\"durl\">green.example</span></div></div>"
        "<div><span class=\"deleted\">red.example</span><div class=\"find\"><a href=\"/r\">Red</a></div></div></div>");
}

std::string AskPage() {
    return Page(
        "<div id=\"bodi\"><div class=\"gsl\"><div class=\"nu\"><span class=\"L4\">Yellow</span>"
        "<span class=\"T10\">yellow.example</span></div></div>"
        "<div class=\"pad pl10 pr10 \"><a class=\"L4\" href=\"http://red.example/\">Red</a></div></div>");
}

std::string HostOf(const std::string& target) {
    size_t scheme = target.find("://");
    if (scheme == std::string::npos) return {};
    size_t begin = scheme + 3;
    return target.substr(begin, target.find_first_of("/:?#", begin) - begin);
}

}  // namespace

std::optional<mrg::TargetRating> RateByHost(const std::string& target) {
    const std::string host = HostOf(target);
    // No host, or a host containing a space, '<', '>' or '"', gives nothing rather than a rating.
    // So the Tarvex targets "blocked.example" (no scheme) and "" both give nothing.
    if (host.empty() || host.find_first_of(" <>\"") != std::string::npos) return std::nullopt;
    if (host == "green.example") return mrg::TargetRating{1, true};
    if (host == "yellow.example") return mrg::TargetRating{2, true};
    if (host == "red.example") return mrg::TargetRating{3, true};
    if (host == "blocked.example") return mrg::TargetRating{3, false};
    return mrg::TargetRating{0, true};
}

// Rotates the targets over the four hosts by i % 4 and appends the index as the path, so each of
// the count blocks has a distinct targeturl.
std::string ManyResultsPage(int count) {
    std::string body;
    body.reserve(static_cast<size_t>(count) * 90);
    const char* hosts[] = {"green.example", "yellow.example", "red.example", "gray.example"};
    for (int i = 0; i < count; ++i) {
        body += "<div><div targeturl=\"http://" + std::string(hosts[i % 4]) + "/" + std::to_string(i) +
                "\"><a href=\"/x\">r</a></div></div>";
    }
    return Page(body);
}

std::string ResultPageHtml(const std::string& host, const std::string& path) {
    // "/search/many/" is 13 characters, so atoi reads the number that follows. "/search/many/250"
    // gives 250 results. This test comes first, so it overrides the engine choice for any host.
    if (path.rfind("/search/many/", 0) == 0) return ManyResultsPage(std::atoi(path.c_str() + 13));
    // starts_with allows a port or suffix after the host name. The other engines match anywhere in
    // the host, so the order of these tests decides a host that contains two of the substrings.
    if (host.starts_with("www.tarvex.example") || host.starts_with("www.inbox.com")) return TarvexPage();
    if (host.find("google.") != std::string::npos) return GooglePage();
    if (host.find("yahoo.") != std::string::npos) return YahooPage();
    if (host.find("msn.") != std::string::npos || host.find("live.") != std::string::npos) return MsnPage();
    if (host.find("aol.") != std::string::npos) return AolPage();
    if (host.find("ask.") != std::string::npos) return AskPage();
    return Page("<p>not a result page</p>");
}

void CompleteWaiter::DocumentComplete(win::WebBrowser& browser, const std::string& url) {
    // Documents in frames are ignored, so only the top-level page of an address counts as
    // complete.
    if (!browser.IsTopLevel()) return;
    std::lock_guard hold(lock_);
    // A repeated load of the same address overwrites its time, so CompletedAt gives the latest
    // completion.
    completed_.insert_or_assign(url, std::chrono::steady_clock::now());
}

bool CompleteWaiter::Completed(const std::string& url) const {
    std::lock_guard hold(lock_);
    return completed_.count(url) > 0;
}

std::chrono::steady_clock::time_point CompleteWaiter::CompletedAt(const std::string& url) const {
    std::lock_guard hold(lock_);
    auto it = completed_.find(url);
    // An address never completed gives the default (epoch) time point.
    return it == completed_.end() ? std::chrono::steady_clock::time_point{} : it->second;
}

ResultPagesBrowser::ResultPagesBrowser()
    : server_(
          [](const nettest::Request& request) {
              nettest::Reply reply;
              // Favicon requests get a 404 instead of a result page.
              if (request.target == "/favicon.ico") {
                  reply.status = 404;
                  reply.reason = "Not Found";
                  return reply;
              }
              reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
              // The page depends on the Host header, which carries the real engine name, because
              // the resolver rule below maps every name to this loopback port.
              reply.body = ResultPageHtml(request.Header("Host"), request.target);
              return reply;
          },
          nettest::LoopbackServer::Connections::Concurrent) {
    // Without an executable Chromium at kChromium, the constructor stops here, and Started() stays
    // false.
    if (access(kChromium, X_OK) != 0) return;
    win::BrowserOptions options;
    options.chromium.executable = kChromium;
    options.chromium.headless = true;
    options.chromium.hostResolverRules = "MAP * 127.0.0.1:" + std::to_string(server_.Port());
    // The engines' pages come over plain http from the loopback server: no https attempt first.
    options.chromium.extraArguments = {"--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable"};
    // The browser's log callback can run on other threads, so appends are serialized by logLock_.
    options.log = [this](std::string_view line) {
        std::lock_guard hold(logLock_);
        log_ += std::string(line) + "\n";
    };
    host_ = std::make_unique<win::BrowserHost>(options);
    // A host that fails to start or has no window leaves tab_ null, so Open returns false.
    if (!host_->Start() || host_->Windows().Count() < 1) return;
    tab_ = host_->Windows().Item(0);
    // Started() is true only when Advise returns nonzero, i.e. the CompleteWaiter is registered on
    // the tab.
    started_ = tab_->Advise(events_) != 0;
}

ResultPagesBrowser::~ResultPagesBrowser() {
    // Quits the browser explicitly before members are destroyed. server_ is declared first, so it
    // is destroyed last and outlives the browser.
    if (host_) host_->Quit();
}

std::string ResultPagesBrowser::Log() const {
    std::lock_guard hold(logLock_);
    return log_;
}

bool ResultPagesBrowser::Open(const std::string& url) {
    if (!tab_ || !tab_->Navigate(url)) return false;
    // DocumentComplete alone is not enough. The second wait polls until the live document reports
    // this exact URL, readyState "complete" and a body, and either wait giving up returns false.
    if (!nvtest::WaitFor([&] { return events_->Completed(url); })) return false;
    // The document of that address, in its final context (an https attempt may come first).
    return nvtest::WaitFor([&] {
        auto document = tab_->Document();
        return document.URL() == url && document.readyState() == "complete" && document.body().has_value();
    });
}

std::vector<ResultPagesBrowser::ShieldSeen> ResultPagesBrowser::Shields() const {
    std::vector<ShieldSeen> out;
    for (auto& img : tab_->Document().getElementsByTagName("IMG")) {
        // Only images with id MRGMARKER count as shields. Absent attributes are read as empty
        // strings.
        if (img.id() != "MRGMARKER") continue;
        out.push_back({img.getAttribute("targeturl").value_or(""), img.getAttribute("src").value_or(""),
                       img.getAttribute("width").value_or(""), img.getAttribute("height").value_or(""),
                       img.getAttribute("name").value_or(""), img.getAttribute("style").value_or("")});
    }
    return out;
}

}  // namespace markertest
