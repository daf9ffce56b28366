// The plug-in object at work in a headless Chromium, with the shipped domain database: it
// finds its tab through ShellWindows, marks a result page with the ratings of its targets,
// colours the button, and asks for a warning before a Red site.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "addon/browser/plugin/mrg_class.h"
#include "addon/browser/plugin/plugin_windows.h"
#include "addon/engine/base/engine_log_capture.h"
#include "platform/browser/shell_windows_object.h"
#include "platform/com/com_runtime.h"
#include "platform/net/test_server.h"
#include "platform/toolbar/config_store.h"
#include "platform/toolbar/plugin_server.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {

// The test fails at its first assertion, naming this path, when the browser binary cannot be run.
constexpr const char* kChromium = "/usr/bin/chromium";

// The windows layer's stand-in: what the plug-in asked to show.
class RecordingWindows : public mrg::IPluginWindows {
public:
    // Only each request's domain and display flags are kept; the position and the other domains
    // are dropped.
    void ShowInfo(const mrg::MDomainDataC& result, uint32_t flags, int, int, const std::vector<std::string>&) override {
        std::lock_guard hold(lock_);
        info_.emplace_back(result.domain, flags);
    }
    // The whole request is kept so the test can check its client, frame and back address.
    void ShowWarning(const mrg::WarningRequest& request) override {
        std::lock_guard hold(lock_);
        warnings_.push_back(request);
    }
    void ShowUpdateWindow() override {}
    // Returning false means every question is answered No.
    bool Message(const std::string&, const std::string&, mrg::MessageKind) override { return false; }
    bool UpdateWindowOpen() const override { return false; }
    bool ThankYouWindowOpen() const override { return false; }
    std::vector<mrg::WarningRequest> Warnings() const {
        std::lock_guard hold(lock_);
        return warnings_;
    }
    std::vector<std::pair<std::string, uint32_t>> Info() const {
        std::lock_guard hold(lock_);
        return info_;
    }

private:
    mutable std::mutex lock_;  // guards warnings_ and info_
    std::vector<mrg::WarningRequest> warnings_;
    std::vector<std::pair<std::string, uint32_t>> info_;
};

// A toolbar host that accepts every text event and navigation request and acts on none of them.
class NoHost : public win::IPluginServerHost {
public:
    win::HRESULT TextEvent(const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
        return win::S_OK;
    }
    win::HRESULT Navigate(const std::string&, const std::string&, win::VARIANT_BOOL) override { return win::S_OK; }
};

// A host containing "google." with a target that starts with /search gets a fixed result page
// (rfind at 0 is a prefix test); every other request gets a page echoing its host and target.
nettest::Reply Page(const nettest::Request& request) {
    nettest::Reply reply;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    const std::string host = request.Header("Host");
    if (host.find("google.") != std::string::npos && request.target.rfind("/search", 0) == 0) {
        // Four results, each a link of class l inside a div of class g; the expected shields
        // further down follow this order.
        reply.body =
            "<html><body>"
            "<div class=\"g\"><h3><a class=\"l\" href=\"http://www.google.com/about\">Google</a></h3></div>"
            "<div class=\"g\"><h3><a class=\"l\" href=\"http://ad.doubleclick.net/ddm/x\">Ads</a></h3></div>"
            "<div class=\"g\"><h3><a class=\"l\" href=\"http://nfts-mints.com/claim\">Phish</a></h3></div>"
            "<div class=\"g\"><h3><a class=\"l\" href=\"http://unknown-site-for-morrigal.example/\">New</a></h3></div>"
            "</body></html>";
    } else {
        reply.body = "<html><body><p>" + host + request.target + "</p></body></html>";
    }
    return reply;
}

TEST(PluginInBrowser, MarksResultsColoursTheButtonAndAsksBeforeARedSite) {
    ASSERT_EQ(access(kChromium, X_OK), 0) << "this test drives Chromium and needs " << kChromium;
    nvtest::TempRoot root;
    mrgtest::LogCapture log;
    ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
    // A zero cookie means the registration failed.
    const uint32_t serverCookie = win::RegisterPluginServerClassObject();
    ASSERT_NE(serverCookie, 0u);
    win::SetPluginServerHost(std::make_shared<NoHost>());
    auto windows = std::make_shared<RecordingWindows>();
    // The recording layer is attached before the plug-in is made; without one, the plug-in would
    // only log what it meant to show.
    mrg::SetPluginWindows(windows);

    auto plugin = win::MakeComObject<mrg::TMRG_Class>();
    std::string config;
    // The store is seeded with the plug-in's own defaults under BKMRG, then three keys are set for
    // this run; ASK_DANGEROUS makes colour 3 navigations ask.
    ASSERT_EQ(plugin->ImportDefaultConfig(&config), win::S_OK);
    auto& store = win::TPluginConfigStore::Instance();
    store.ImportDefaults("BKMRG", config, false);
    store.Set("BKMRG", "MODIF_GOOGLE", true, false);
    store.Set("BKMRG", "ASK_DANGEROUS", true, false);
    store.Set("BKMRG", "firstTime", std::string("0"), false);
    ASSERT_EQ(plugin->InitPlugin("TAB1"), win::S_OK);
    ASSERT_EQ(plugin->PluginLoaded(), win::S_OK);
    std::string version;
    // The test takes a non-empty GET_ACTVERSION answer as the sign that the database has loaded,
    // and polls until it has one.
    ASSERT_TRUE(nvtest::WaitFor([&] {
        plugin->GetText("GET_ACTVERSION", "", &version);
        return !version.empty();
    })) << "the shipped database beside this program did not load\n" << log.All();

    nettest::LoopbackServer server(Page, nettest::LoopbackServer::Connections::Concurrent);
    win::BrowserOptions options;
    options.chromium.executable = kChromium;
    options.chromium.headless = true;
    // Every host name resolves to the loopback server, so the sites named in the links are never
    // contacted.
    options.chromium.hostResolverRules = "MAP * 127.0.0.1:" + std::to_string(server.Port());
    options.chromium.extraArguments = {"--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable"};
    options.log = [](std::string_view) {};
    win::BrowserHost browser(options);
    ASSERT_TRUE(browser.Start());
    // Registers the ShellWindows class object through which the plug-in looks for its tab.
    const uint32_t shellCookie = win::RegisterShellWindowsClassObject(browser);
    ASSERT_NE(shellCookie, 0u);
    auto tab = browser.Windows().Item(0);
    // The tab carries the same client id given to InitPlugin; CONNECTTOIE then has to find the tab
    // with that id.
    tab->PutProperty(win::kToolbarClientIdProperty, "TAB1");
    std::string ignored;
    ASSERT_EQ(plugin->GetText("CONNECTTOIE", "TAB1", &ignored), win::S_OK);
    ASSERT_TRUE(plugin->Attached()) << "the plug-in did not find its tab through ShellWindows";

    // A result page: one shield per result, in its target's colour.
    ASSERT_TRUE(tab->Navigate("http://www.google.com/search?q=morrigal"));
    std::vector<std::string> shields;
    // Shields are found by their MRGMARKER id and read in document order; the wait ends once all
    // four results are marked.
    EXPECT_TRUE(nvtest::WaitFor([&] {
        shields.clear();
        for (auto& img : tab->Document().getElementsByTagName("IMG")) {
            if (img.id() == "MRGMARKER") shields.push_back(img.getAttribute("src").value_or(""));
        }
        return shields.size() == 4;
    }));
    EXPECT_EQ(shields, (std::vector<std::string>{"tbr:RES?m=BKMRG&id=GREEN_SHIELD", "tbr:RES?m=BKMRG&id=YELLOW_SHIELD",
                                                 "tbr:RES?m=BKMRG&id=RED_SHIELD", "tbr:RES?m=BKMRG&id=GRAY_SHIELD"}));
    // On a timeout the actual colour and the captured log are printed.
    EXPECT_TRUE(nvtest::WaitFor([&] { return plugin->ButtonColour() == 1; })) << plugin->ButtonColour() << log.All();

    // A click on a shield is reported and never follows the result's link.
    auto document = tab->Document();
    auto images = document.getElementsByTagName("IMG");
    ASSERT_FALSE(images.empty());
    // The page has no images of its own, so the third IMG is the shield of the third result.
    auto rect = images[2].getBoundingClientRect();
    ASSERT_TRUE(rect);
    // Clicks the centre of the shield's box.
    ASSERT_TRUE(tab->ClickAt(rect->left + rect->width / 2, rect->top + rect->height / 2));
    EXPECT_TRUE(nvtest::WaitFor([&] {
        // The click must produce an info request for the third result's domain, in upper case,
        // with display flags 0x800.
        for (auto& [domain, flags] : windows->Info())
            if (domain == "NFTS-MINTS.COM" && flags == 0x800) return true;
        return false;
    }));
    // The address is unchanged, so the click did not follow the link under the shield.
    EXPECT_EQ(tab->LocationURL(), "http://www.google.com/search?q=morrigal");

    // A Red site: the warning is asked for, with the results page to go back to.
    ASSERT_TRUE(tab->Navigate("http://nfts-mints.com/claim"));
    EXPECT_TRUE(nvtest::WaitFor([&] { return !windows->Warnings().empty(); }));
    auto warnings = windows->Warnings();
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.front().domain, "NFTS-MINTS.COM");
    EXPECT_EQ(warnings.front().clientId, "TAB1");
    EXPECT_EQ(warnings.front().frameNumber, -1);
    // The back address is the results page, the entry before the Red site in the tab's history.
    EXPECT_EQ(warnings.front().backAddress, "http://www.google.com/search?q=morrigal");
    EXPECT_TRUE(nvtest::WaitFor([&] { return plugin->ButtonColour() == 3; })) << plugin->ButtonColour();

    // Teardown runs roughly in reverse order of setup: the browser is detached before the plug-in
    // is released, then the windows, class objects, host and store follow, and COM goes last.
    plugin->DetachBrowser();
    plugin.Reset();
    mrg::SetPluginWindows(nullptr);
    win::CoRevokeClassObject(shellCookie);
    win::SetPluginServerHost(nullptr);
    win::CoRevokeClassObject(serverCookie);
    // Forgets the values this process put in the shared store.
    store.ForgetProcessValues();
    win::CoUninitialize();
}

}  // namespace
