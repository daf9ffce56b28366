// Page marking end to end: result pages of the eight engines served under their real host
// names to a headless Chromium, marked through the browser's document.
#include <gtest/gtest.h>

#include <algorithm>

#include "addon/browser/marker/marker_text.h"
#include "addon/browser/marker/test/result_pages_fixture.h"
#include "testing/wait_for.h"

namespace {

using markertest::ResultPagesBrowser;
using mrg::SearchEngine;

class PageMarkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(markertest::kChromium, X_OK), 0)
            << "these tests drive Chromium and need " << markertest::kChromium << " (install the Debian package chromium)";
        ASSERT_TRUE(browser_.Started()) << browser_.Log();
    }

    // Opens the page and marks it when an engine whose switch is on shows it.
    mrg::MarkingReport OpenAndMark(const std::string& url, const mrg::EngineSwitches& switches) {
        EXPECT_TRUE(browser_.Open(url)) << url << "\n" << browser_.Log();
        std::string lower = url;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        auto engine = mrg::ResultPageEngine(lower, switches);
        if (!engine) return {};
        return marker_.Mark(browser_.Tab()->Document(), lower, *engine);
    }

    static mrg::EngineSwitches AllOn() {
        mrg::EngineSwitches s;
        s.fill(true);
        return s;
    }

    // The shield resources of the page, in document order.
    std::vector<std::string> ShieldNames() const {
        std::vector<std::string> names;
        for (auto& s : browser_.Shields()) names.push_back(s.src.substr(s.src.find("&id=") + 4));
        return names;
    }

    ResultPagesBrowser browser_;
    mrg::PageMarker marker_{markertest::RateByHost};
};

// yahoo.com, msn.com and inbox.com are on Chromium's built-in HTTPS-only list, which a plain
// http loopback server cannot serve: Yahoo and MSN are served under other hosts of theirs, and
// Inbox's pages are the maker's layout, marked by the same walk.
TEST_F(PageMarkerTest, EveryEngineGetsOneShieldPerResultInItsTargetsColour) {
    struct Case {
        const char* url;
        std::vector<std::string> shields;  // in document order
    };
    const Case cases[] = {
        {"http://www.tarvex.example/search?q=x", {"GREEN_SHIELD", "YELLOW_SHIELD", "RED_SHIELD", "BLOCKED_SHIELD"}},
        {"http://www.google.com/search?q=x", {"YELLOW_SHIELD", "RED_SHIELD", "GREEN_SHIELD", "GRAY_SHIELD"}},
        {"http://search.yahoo.net/search?p=x", {"GREEN_SHIELD", "RED_SHIELD", "YELLOW_SHIELD"}},
        {"http://search.msn.co.uk/results.aspx?q=x", {"YELLOW_SHIELD", "RED_SHIELD", "GREEN_SHIELD"}},
        {"http://search.live.com/results.aspx?q=x", {"YELLOW_SHIELD", "RED_SHIELD", "GREEN_SHIELD"}},
        {"http://search.aol.com/aol/search?q=x", {"GREEN_SHIELD", "RED_SHIELD"}},
        {"http://www.ask.com/web?q=x", {"YELLOW_SHIELD", "RED_SHIELD"}},
    };
    for (const Case& c : cases) {
        mrg::MarkingReport report = OpenAndMark(c.url, AllOn());
        EXPECT_TRUE(report.handled) << c.url;
        EXPECT_EQ(report.shields, static_cast<int>(c.shields.size())) << c.url;
        EXPECT_EQ(ShieldNames(), c.shields) << c.url << "\n" << browser_.Log();
    }
}

TEST_F(PageMarkerTest, TheMarkerElementCarriesExactlyItsAttributes) {
    OpenAndMark("http://www.google.com/search?q=x", AllOn());
    auto shields = browser_.Shields();
    ASSERT_EQ(shields.size(), 4u) << browser_.Log();
    const auto& green = shields[2];
    EXPECT_EQ(green.target, "http%3A%2F%2Fgreen.example%2F");
    EXPECT_EQ(green.src, "tbr:RES?m=BKMRG&id=GREEN_SHIELD");
    EXPECT_EQ(green.width, "14");
    EXPECT_EQ(green.height, "16");
    EXPECT_EQ(green.name, "MRGMARKER");
    EXPECT_EQ(green.style, "BORDER: 0px; margin-top:1px; MARGIN-LEFT: 5px; Z-INDEX: 9999; POSITION: absolute");
    // The organic shield stands before the last table of the result.
    auto tables = browser_.Tab()->Document().getElementsByTagName("TABLE");
    ASSERT_EQ(tables.size(), 2u);
    auto before = tables[1].parentElement()->innerHTML();
    EXPECT_LT(before.find("GREEN_SHIELD"), before.find("<td>last</td>")) << before;
    EXPECT_GT(before.find("GREEN_SHIELD"), before.find("<td>first</td>")) << before;
}

TEST_F(PageMarkerTest, APageIsMarkedOnce) {
    const std::string url = "http://www.google.com/search?q=once";
    EXPECT_EQ(OpenAndMark(url, AllOn()).shields, 4);
    std::string lower = url;
    mrg::MarkingReport again = marker_.Mark(browser_.Tab()->Document(), lower, SearchEngine::Google);
    EXPECT_TRUE(again.handled);
    EXPECT_TRUE(again.alreadyMarked);
    EXPECT_EQ(again.shields, 0);
    EXPECT_EQ(browser_.Shields().size(), 4u);
}

TEST_F(PageMarkerTest, ASwitchedOffEngineIsNotMarked) {
    mrg::EngineSwitches onlyGoogle{};
    onlyGoogle[static_cast<int>(SearchEngine::Google)] = true;
    mrg::MarkingReport report = OpenAndMark("http://search.yahoo.net/search?p=x", onlyGoogle);
    EXPECT_FALSE(report.handled);
    EXPECT_TRUE(browser_.Shields().empty());
    // And a page of no engine is not marked by any.
    EXPECT_FALSE(OpenAndMark("http://www.example.org/search?q=x", AllOn()).handled);
}

// Result texts and addresses are the page's: they are never HTML of the marker.
TEST_F(PageMarkerTest, HostileResultTextAndAddressesThatAreNotUrlsStayData) {
    ASSERT_TRUE(browser_.Open("http://www.tarvex.example/search?q=x"));
    auto document = browser_.Tab()->Document();
    auto body = document.body();
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->insertAdjacentHTML(
        "beforeEnd",
        "<div><div targeturl='http://red.example/\"><img id=\"pwned\" src=x>'><a href='/x'>hostile</a></div></div>"
        "<div><div targeturl='not a url at all'><a href='/x'>words</a></div></div>"
        "<div><div targeturl='javascript:alert(1)'><a href='/x'>script</a></div></div>"));
    mrg::MarkingReport report = marker_.Mark(document, "http://www.tarvex.example/search?q=x", SearchEngine::Tarvex);
    EXPECT_TRUE(report.handled);
    EXPECT_FALSE(document.getElementById("pwned")) << "a result's address became markup";
    auto shields = browser_.Shields();
    // Four listed results, the hostile one (rated Red), and "javascript:..." taken as a host name.
    ASSERT_EQ(shields.size(), 6u) << browser_.Log();
    EXPECT_EQ(mrg::UrlDecode(shields[4].target), "http://red.example/\"><img id=\"pwned\" src=x>");
    EXPECT_EQ(shields[4].src, "tbr:RES?m=BKMRG&id=RED_SHIELD");
}

}  // namespace
