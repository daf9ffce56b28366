// tvtoolbar end to end: the program with real headless Chromium and the test plug-in, pages
// served from a local server under real-looking host names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/com/com_types.h"
#include "platform/net/test_server.h"
#include "platform/toolbar/test/test_plugin.h"
#include "platform/toolbar/toolbar_app.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

// Reads the file whole, in binary; a missing file gives an empty string, so the comparisons fail
// instead of throwing.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each page's title and mark paragraph carry the Host header, so every mapped host name gets a
// page of its own.
nettest::Reply PageFor(const nettest::Request& request) {
    const std::string host = request.Header("Host");
    nettest::Reply reply;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    // The browser's favicon request gets a 404 so it does not get a page.
    if (request.target == "/favicon.ico") {
        reply.status = 404;
        reply.reason = "Not Found";
        return reply;
    }
    if (request.target == "/moves") {
        // Goes on to another site once it has loaded.
        reply.body = "<html><head><title>moving</title></head><body onload=\"location='http://green.example/'\">"
                     "moving on</body></html>";
        return reply;
    }
    // The mark paragraph is what the first snapshot test looks for in page.html.
    reply.body = "<html><head><title>" + host + "</title></head><body><p id=\"mark\">page of " + host +
                 "</p></body></html>";
    return reply;
}

class TvToolbarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both the root check and the Chromium check stop the test before the program is run.
        ASSERT_TRUE(nvtest::IsRoot()) << "the host registers its plug-in in HKCR (machine hive): " << nvtest::kNeedsRoot;
        ASSERT_EQ(access("/usr/bin/chromium", X_OK), 0) << "tvtoolbar drives Chromium: install the Debian package chromium";
    }
    // Runs tvtoolbar with a snapshot of the address; its exit status.
    int Snapshot(const std::string& url) {
        // Makes the browser resolve every .example name to the local server, so red.example and
        // green.example reach PageFor with their own Host headers.
        const std::string rules = "MAP *.example 127.0.0.1:" + std::to_string(server.Port());
        // --plugin takes "file=class id", the form ParseToolbarArgs reads.
        const std::string plugin = std::string(NV_TOOLBAR_TESTPLUGIN) + "=" + win::GuidToString(kTestPluginClsid);
        auto result = nvtest::RunProcess({NV_TVTOOLBAR, "--headless", "--profile", (root.path() / "profile").string(),
                                          "--data", (root.path() / "data").string(), "--host-rules", rules,
                                          "--snapshot", out.string(), "--plugin", plugin, url});
        // Both output streams are kept so that failed assertions can print them.
        output = result.out + result.err;
        return result.exitCode;
    }

    nvtest::TempRoot root;
    nettest::LoopbackServer server{PageFor, nettest::LoopbackServer::Connections::Concurrent};
    fs::path out = root.path() / "snapshot";
    std::string output;
};

TEST_F(TvToolbarTest, ASnapshotWritesThePageItsAddressTheButtonTheWindowsAndAScreenshot) {
    // The snapshot folder must hold url.txt, button.txt, page.html, windows.txt and
    // screenshot.png.
    ASSERT_EQ(Snapshot("http://red.example/"), 0) << output;
    EXPECT_EQ(ReadFile(out / "url.txt"), "http://red.example/\n") << output;
    // The plug-in painted its button for the page: colour, the picture's resource, caption, tooltip.
    EXPECT_EQ(ReadFile(out / "button.txt"), "Red\nTEST_RED\nRED\nSite: RED\n") << output;
    EXPECT_NE(ReadFile(out / "page.html").find("<p id=\"mark\">page of red.example</p>"), std::string::npos);
    EXPECT_EQ(ReadFile(out / "windows.txt"), "") << "the test plug-in opens no window";
    // The first eight bytes must be the PNG file signature.
    EXPECT_EQ(ReadFile(out / "screenshot.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(TvToolbarTest, TheButtonFollowsThePageTheTabMovesTo) {
    // The page's onload script moves the tab, so the address and the button both follow
    // green.example.
    ASSERT_EQ(Snapshot("http://red.example/moves"), 0) << output;
    EXPECT_EQ(ReadFile(out / "url.txt"), "http://green.example/\n") << output;
    EXPECT_EQ(ReadFile(out / "button.txt"), "Green\nTEST_GREEN\nGREEN\nSite: GREEN\n") << output;
}

TEST(TvToolbarArgs, TheCommandLineIsReadAsDocumentedAndOthersAreRefused) {
    std::string error;
    // With every option given, each one fills its own field, and no plug-in is listed.
    auto o = win::ParseToolbarArgs({"--headless", "--profile", "/p", "--data", "/d", "--host-rules", "MAP * 1.2.3.4",
                                    "--snapshot", "/s", "http://x/"},
                                   error);
    ASSERT_TRUE(o) << error;
    EXPECT_TRUE(o->headless);
    EXPECT_EQ(o->profile, "/p");
    EXPECT_EQ(o->data, "/d");
    EXPECT_EQ(o->hostRules, "MAP * 1.2.3.4");
    EXPECT_EQ(o->snapshot, fs::path("/s"));
    EXPECT_EQ(o->url, "http://x/");
    EXPECT_TRUE(o->plugins.empty());
    // The braced class id after "=" is parsed into a CLSID, checked here against a named constant.
    auto p = win::ParseToolbarArgs({"--plugin", "/a/b.dll={DBDB6FAA-1F5F-4A18-B60B-7A905C7FF83F}", "u"}, error);
    ASSERT_TRUE(p) << error;
    ASSERT_EQ(p->plugins.size(), 1u);
    EXPECT_EQ(p->plugins[0].clsid, win::CLSID_MorrigalPlugin);
    // Each of these is refused and sets an error: no address, a flag without its value, an unknown
    // flag, two addresses, a plug-in without "=class id", and an empty snapshot path.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {}, {"--headless"}, {"--profile"}, {"--nope", "u"}, {"a", "b"}, {"--plugin", "x.dll", "u"}, {"--snapshot", "", "u"}}) {
        EXPECT_FALSE(win::ParseToolbarArgs(bad, error)) << (bad.empty() ? "" : bad[0]);
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
