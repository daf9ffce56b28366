// The texts of page marking: result-page recognition, shields, the marker element, and
// targets taken from displayed addresses.
#include <gtest/gtest.h>

#include "addon/browser/marker/marker_text.h"
#include "addon/browser/marker/result_pages.h"

namespace {

using mrg::SearchEngine;

// A local std::array<bool> declared this way is left uninitialised, so fill is what sets every
// switch on.
mrg::EngineSwitches AllOn() {
    mrg::EngineSwitches s;
    s.fill(true);
    return s;
}

TEST(ResultPages, EachEngineByItsAddress) {
    struct Case {
        const char* url;
        std::optional<SearchEngine> engine;
    };
    // Each rejected address misses one part of a test: the .de address lacks "search?", "/webq=x"
    // lacks "/web?", and example.com matches no engine's host.
    const Case cases[] = {
        {"http://www.tarvex.example/search?q=x", SearchEngine::Tarvex},
        {"http://www.tarvex.example/rl/abc", SearchEngine::Tarvex},
        {"http://www.tarvex.example/about", std::nullopt},
        {"http://www.inbox.com/pages/1", SearchEngine::Inbox},
        {"http://www.google.com/search?q=x", SearchEngine::Google},
        {"http://www.google.de/webhp?q=x", std::nullopt},
        {"http://search.yahoo.com/search?p=x", SearchEngine::Yahoo},
        {"http://search.msn.com/results.aspx?q=x", SearchEngine::Msn},
        {"http://search.live.com/results.aspx?q=x", SearchEngine::Live},
        {"http://search.aol.com/aol/search?q=x", SearchEngine::Aol},
        {"http://www.ask.com/web?q=x", SearchEngine::AskCom},
        {"http://www.ask.com/webq=x", std::nullopt},
        {"http://example.com/search?q=x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(mrg::ResultPageEngine(c.url, AllOn()), c.engine) << c.url;
}

TEST(ResultPages, SwitchedOffEngineIsNotARecognisedPage) {
    // The {} value-initialises the array, so every switch except Google's is false.
    mrg::EngineSwitches onlyGoogle{};
    onlyGoogle[static_cast<int>(SearchEngine::Google)] = true;
    // A Yahoo result page gives nothing while only Google's switch is on, because recognition and
    // the switch are both needed.
    EXPECT_EQ(mrg::ResultPageEngine("http://search.yahoo.com/search?p=x", onlyGoogle), std::nullopt);
    EXPECT_EQ(mrg::ResultPageEngine("http://www.google.com/search?q=x", onlyGoogle), SearchEngine::Google);
    // The keys follow the enum numbering, where AskCom is 5 and Live is 7, not the marking order.
    EXPECT_EQ(mrg::EngineSwitchKey(SearchEngine::AskCom), "MODIF_ASKCOM");
    EXPECT_EQ(mrg::EngineSwitchKey(SearchEngine::Live), "MODIF_LIVE");
}

TEST(MarkerText, ShieldsByColourAndBlock) {
    EXPECT_EQ(mrg::ShieldFor(0, true).resource, "GRAY_SHIELD");
    EXPECT_EQ(mrg::ShieldFor(1, true).resource, "GREEN_SHIELD");
    EXPECT_EQ(mrg::ShieldFor(2, true).resource, "YELLOW_SHIELD");
    EXPECT_EQ(mrg::ShieldFor(3, true).resource, "RED_SHIELD");
    EXPECT_EQ(mrg::ShieldFor(3, true).width, 14);
    // A blocked rating takes precedence over the colour and widens the shield from 14 to 37.
    EXPECT_EQ(mrg::ShieldFor(1, false).resource, "BLOCKED_SHIELD");
    EXPECT_EQ(mrg::ShieldFor(1, false).width, 37);
}

TEST(MarkerText, MarkerElementExactly) {
    // Every reserved character of the target is percent-encoded, including the query's "&" as
    // "%26", so only the src attribute carries a raw "&".
    EXPECT_EQ(mrg::MarkerHtml("http://a.com/x?y=1&z", mrg::ShieldFor(2, true)),
              "<IMG style=\"BORDER: 0px; margin-top:1px; MARGIN-LEFT: 5px; Z-INDEX: 9999; POSITION: absolute\" "
              "NAME=MRGMARKER ID=MRGMARKER width=14 height=16 targeturl=\"http%3A%2F%2Fa.com%2Fx%3Fy%3D1%26z\" "
              "src=\"tbr:RES?m=BKMRG&id=YELLOW_SHIELD\">");
    // Quotes and angle brackets of a hostile address never leave the attribute.
    const std::string hostile = mrg::MarkerHtml("http://a.com/\"><script>x</script>", mrg::ShieldFor(0, true));
    EXPECT_EQ(hostile.find("<script"), std::string::npos) << hostile;
    EXPECT_NE(hostile.find("%22%3E%3Cscript%3E"), std::string::npos) << hostile;
}

TEST(MarkerText, UrlDecode) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Hex digits of either case decode and "%zz" is kept as written, while a trailing "%" or "%2"
    // ends the output, so "ab%2" gives "ab".
    const Case cases[] = {
        {"a+b", "a b"}, {"a%2Fb", "a/b"}, {"a%2fb", "a/b"}, {"100%zz", "100%zz"}, {"ab%2", "ab"}, {"ab%", "ab"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(mrg::UrlDecode(c.in), c.out) << c.in;
}

TEST(MarkerText, TargetsFromDisplayedText) {
    struct Case {
        const char* shown;
        const char* target;
    };
    const Case cases[] = {
        {"  www.example.com/a  ", "http://www.example.com/a"},
        {"Example Shop - shop.example.com", "http://shop.example.com"},
        {"my-site.example.com", "http://site.example.com"},  // a "-" before the first "." starts the address
        {"www.my-site.com", "http://www.my-site.com"},
        {"no dot here", ""},
        {"https://secure.example.com", "https://secure.example.com"},
        {"example.com%2Fpath+x", "http://example.com/path x"},
    };
    for (const Case& c : cases) EXPECT_EQ(mrg::TargetFromDisplayedText(c.shown), c.target) << c.shown;
    EXPECT_EQ(mrg::TargetFromLink(""), "");
    EXPECT_EQ(mrg::TargetFromLink("www.a.com"), "http://www.a.com");
    EXPECT_EQ(mrg::TargetFromLink("https://a.com"), "https://a.com");
}

}  // namespace
