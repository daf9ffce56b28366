// Result pages of the eight engines in the layouts the marker walks, served by a loopback
// server under the engines' real host names, and a headless Chromium that reaches them.
#pragma once

#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "addon/browser/marker/page_marker.h"
#include "platform/browser/browser.h"
#include "platform/net/test_server.h"

namespace markertest {

inline constexpr const char* kChromium = "/usr/bin/chromium";

// Targets by host name: green.example is Green, yellow.example Yellow, red.example Red,
// blocked.example Red with "never go there", anything else Gray; addresses without a host
// fail their check.
std::optional<mrg::TargetRating> RateByHost(const std::string& target);

// The page of a result address (the Host header and the path), in the layout of its engine.
std::string ResultPageHtml(const std::string& host, const std::string& path);

// The Tarvex result page with count results, each its own block.
std::string ManyResultsPage(int count);

// Waits for the top-level DocumentComplete of an address.
class CompleteWaiter : public win::WebBrowserEvents {
public:
    void DocumentComplete(win::WebBrowser& browser, const std::string& url) override;
    bool Completed(const std::string& url) const;
    std::chrono::steady_clock::time_point CompletedAt(const std::string& url) const;

private:
    mutable std::mutex lock_;  // guards completed_
    std::map<std::string, std::chrono::steady_clock::time_point> completed_;
};

// One browser and one server for a test.
class ResultPagesBrowser {
public:
    ResultPagesBrowser();
    ~ResultPagesBrowser();
    bool Started() const { return started_; }
    std::string Log() const;
    // Navigates the tab and waits for its DocumentComplete; false on time-out.
    bool Open(const std::string& url);
    std::shared_ptr<win::WebBrowser> Tab() const { return tab_; }
    std::shared_ptr<CompleteWaiter> Events() const { return events_; }
    // The shields in the document, in document order: (targeturl, src, width).
    struct ShieldSeen {
        std::string target, src, width, height, name, style;
    };
    std::vector<ShieldSeen> Shields() const;

private:
    nettest::LoopbackServer server_;
    mutable std::mutex logLock_;  // guards log_
    std::string log_;
    std::unique_ptr<win::BrowserHost> host_;
    std::shared_ptr<win::WebBrowser> tab_;
    std::shared_ptr<CompleteWaiter> events_ = std::make_shared<CompleteWaiter>();
    bool started_ = false;
};

}  // namespace markertest
