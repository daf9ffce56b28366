// A results page of ten thousand links, marked end to end in a headless Chromium: every result
// gets its shield and the browser keeps working.
#include <gtest/gtest.h>

#include "addon/browser/marker/test/result_pages_fixture.h"

namespace {

TEST(PageMarkerLargePage, TenThousandResultLinksAreAllMarked) {
    ASSERT_EQ(access(markertest::kChromium, X_OK), 0)
        << "this test drives Chromium and needs " << markertest::kChromium << " (install the Debian package chromium)";
    markertest::ResultPagesBrowser browser;
    ASSERT_TRUE(browser.Started()) << browser.Log();
    mrg::PageMarker marker(markertest::RateByHost);
    const std::string url = "http://www.tarvex.example/search/many/10000";
    ASSERT_TRUE(browser.Open(url)) << browser.Log();
    mrg::MarkingReport report = marker.Mark(browser.Tab()->Document(), url, mrg::SearchEngine::Tarvex);
    EXPECT_EQ(report.shields, 10000);
    // The page holds no other pictures: every IMG is a shield.
    auto document = browser.Tab()->Document();
    EXPECT_EQ(document.getElementsByTagName("IMG").size(), 10000u);
    EXPECT_EQ(document.ElementsWithAttribute("targeturl").size(), 20000u) << "results and shields";
    // The browser still answers: the next page loads.
    EXPECT_TRUE(browser.Open("http://www.example.org/after")) << browser.Log();
}

}  // namespace
