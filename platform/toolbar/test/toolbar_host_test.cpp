// The toolbar host with the test plug-in, without a browser: the order of the calls that make
// an instance, registration through the plug-in's own export, buttons changed by text
// events, the download queue's states over real HTTP, and the host's COM classes.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "platform/com/com_runtime.h"
#include "platform/net/test_server.h"
#include "platform/toolbar/button_picture.h"
#include "platform/toolbar/config_store.h"
#include "platform/toolbar/global_text.h"
#include "platform/toolbar/test/test_plugin.h"
#include "platform/toolbar/toolbar_application.h"
#include "platform/toolbar/toolbar_host.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {

using namespace win;
namespace fs = std::filesystem;

// Records what the host shows.
class RecordingView final : public ToolbarView {
public:
    // Called by the host when a client's button changes. Each change is kept as "client id
    // caption", e.g. "TAB1 TESTBUTTON RED", the form the tests search for.
    void ButtonChanged(const std::string& clientId, const ToolbarButton& button) override {
        std::lock_guard<std::mutex> hold(lock);
        changes.push_back(clientId + " " + button.id + " " + button.caption);
    }
    // Returns true so the navigation counts as done; the recorded "client address" line is what
    // the test compares.
    bool Navigate(const std::string& clientId, const std::string& address) override {
        std::lock_guard<std::mutex> hold(lock);
        navigations.push_back(clientId + " " + address);
        return true;
    }
    // Every button gets the same rectangle: left 10, top 20, width 30, height 16. RECT must encode
    // exactly this.
    std::optional<ButtonRect> RectOf(const std::string&, const ToolbarButton&) override {
        return ButtonRect{10, 20, 30, 16};
    }
    // Copies under the lock, since changes can arrive later from the host's own work, as the
    // REPAINT_ALL check shows.
    std::vector<std::string> Changes() {
        std::lock_guard<std::mutex> hold(lock);
        return changes;
    }
    std::mutex lock;  // guards changes, navigations
    std::vector<std::string> changes, navigations;
};

// Each test gets a fresh temporary root, a host whose program folder lies under it, a log gathered
// from the host, and a recording view.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registering the plug-in writes the machine hive, so without root the test stops here.
        ASSERT_TRUE(nvtest::IsRoot()) << "registering a plug-in writes HKCR (machine hive): " << nvtest::kNeedsRoot;
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // The settings store is a process-wide singleton that outlives each test, so its process
        // values are reset before the host is made.
        TPluginConfigStore::Instance().ForgetProcessValues();
        // The log callback may be called off the test thread, hence logLock. Failed load
        // assertions print log to show why.
        host = ToolbarHost::Create({[this](std::string_view line) {
                                        std::lock_guard<std::mutex> hold(logLock);
                                        log += std::string(line) + "\n";
                                    },
                                    {}, root.path() / "program"});
        ASSERT_TRUE(host->Start());
        host->SetView(view);
    }
    // The host is stopped before it is released, and COM is left last, pairing with CoInitializeEx
    // in SetUp.
    void TearDown() override {
        if (host) host->Stop();
        host.reset();
        CoUninitialize();
    }
    // NV_TOOLBAR_TESTPLUGIN is the built plug-in file. The first test shows the class is then
    // registered through the file's own export.
    bool LoadTestPlugin() { return host->AddPlugin({NV_TOOLBAR_TESTPLUGIN, kTestPluginClsid}); }
    std::string Text(const std::string& client, const std::string& name, const std::string& value = "") {
        return host->GetText(kTestPluginName, client, name, value).value_or("<none>");
    }
    std::string Colour(const std::string& client) {
        auto b = host->Button(client, "TESTBUTTON");
        // The colour name comes from the button's bitmap; a client without TESTBUTTON reads "<no
        // button>".
        return b ? PictureColourName(b->picture) : "<no button>";
    }

    nvtest::TempRoot root;
    std::shared_ptr<ToolbarHost> host;
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::mutex logLock;  // guards log
    std::string log;
};

// The client is added before the plug-in, so loading must also make an instance for clients that
// already exist.
TEST_F(HostTest, AnInstanceIsMadeInTheHostsOrderAndThePluginIsRegisteredByItsOwnExport) {
    ASSERT_TRUE(host->AddClient("TAB1"));
    ASSERT_TRUE(LoadTestPlugin()) << log;
    auto info = FindInprocServer(kTestPluginClsid);
    ASSERT_TRUE(info);
    // The registered server path leads back to the very file that was loaded.
    EXPECT_EQ(ServerHostPath(info->serverPath), fs::path(NV_TOOLBAR_TESTPLUGIN));
    EXPECT_EQ(host->PluginFile(kTestPluginName), fs::path(NV_TOOLBAR_TESTPLUGIN));

    // The host's order for a first instance is: name, default settings import, init with the
    // client id, buttons, options, PluginLoaded. The final entry is the GetText call that asks for
    // the list.
    EXPECT_EQ(Text("TAB1", "CALLS"),
              "GetPluginName\nImportDefaultConfig\nInitPlugin\nGetButtonCount\nGetButtonParamsBin\nGetOptions\n"
              "PluginLoaded\nGetText CALLS\n");
    // A second client's instance does not import the defaults again.
    ASSERT_TRUE(host->AddClient("TAB2"));
    // The second instance gets the same order without ImportDefaultConfig, because defaults are
    // imported once per plug-in.
    EXPECT_EQ(Text("TAB2", "CALLS"),
              "GetPluginName\nInitPlugin\nGetButtonCount\nGetButtonParamsBin\nGetOptions\nPluginLoaded\nGetText CALLS\n");
    EXPECT_EQ(Text("TAB2", "CLIENT"), "TAB2");
    // A client id that is already in use is refused.
    EXPECT_FALSE(host->AddClient("TAB2"));

    // The defaults reached the settings store; the option-page list reached the host.
    EXPECT_EQ(Text("TAB1", "SETTING", "GREETING"), "hello");
    // The option-page list from GetOptions is kept as the plug-in's SETTINGS text.
    EXPECT_EQ(PluginText(kTestPluginName, "SETTINGS"), "Test=res://test/OPTIONS\r\n");

    auto button = host->Button("TAB1", "TESTBUTTON");
    ASSERT_TRUE(button);
    // The name "TESTBUTTON:SHOW_TEST_BUTTON:Test" is split at the colons; its second part becomes
    // the style setting.
    EXPECT_EQ(button->styleSetting, "SHOW_TEST_BUTTON");
    EXPECT_EQ(button->caption, "Test");
    EXPECT_EQ(button->hint, "Test plug-in");
    EXPECT_TRUE(button->visible);
    // The plug-in's solid 4x4 grey bitmap reads as Gray.
    EXPECT_EQ(PictureColourName(button->picture), "Gray");
}

TEST_F(HostTest, TextEventsChangeTheAddressedInstancesButtonsAndRepeatReachesEveryInstance) {
    ASSERT_TRUE(host->AddClient("TAB1"));
    ASSERT_TRUE(host->AddClient("TAB2"));
    ASSERT_TRUE(LoadTestPlugin()) << log;

    // PAINT makes the plug-in send SET_BMP, SET_HINT and a caption change for its own client only,
    // so TAB2 keeps its grey picture.
    Text("TAB1", "PAINT", "RED");
    EXPECT_EQ(Colour("TAB1"), "Red");
    EXPECT_EQ(Colour("TAB2"), "Gray") << "another client's button stays";
    EXPECT_EQ(host->Button("TAB1", "TESTBUTTON")->hint, "Site: RED");
    EXPECT_EQ(host->Button("TAB1", "TESTBUTTON")->caption, "RED");
    auto changes = view->Changes();
    EXPECT_NE(std::find(changes.begin(), changes.end(), "TAB1 TESTBUTTON RED"), changes.end());

    // The plug-in asks the host from inside its own call; the instances are called back later.
    Text("TAB1", "REPAINT_ALL", "GREEN");
    // The repeat reaches the instances after the asking call has returned, so the test polls until
    // both are green.
    EXPECT_TRUE(nvtest::WaitFor([&] { return Colour("TAB1") == "Green" && Colour("TAB2") == "Green"; }));
    EXPECT_NE(Text("TAB2", "CALLS").find("GetText PAINT"), std::string::npos);

    // Damaged or unknown events are refused, the buttons stay.
    auto server = CreatePluginServer();
    // "12G4" has a non-hex digit and "123" has an odd digit count, so neither decodes; an unknown
    // event name is refused the same way.
    EXPECT_EQ(server->TextEvent(kTestPluginName, "TAB1", "SET_BMP", "TESTBUTTON", "12G4"), E_INVALIDARG);
    EXPECT_EQ(server->TextEvent(kTestPluginName, "TAB1", "SET_BMP", "TESTBUTTON", "123"), E_INVALIDARG);
    EXPECT_EQ(server->TextEvent(kTestPluginName, "TAB1", "NO_SUCH", "TESTBUTTON", ""), E_INVALIDARG);
    EXPECT_EQ(Colour("TAB1"), "Green");
    // An empty picture clears it.
    EXPECT_EQ(server->TextEvent(kTestPluginName, "TAB1", "SET_BMP", "TESTBUTTON", ""), S_OK);
    // An empty hex text decodes to no bytes and is accepted, which leaves the button without a
    // picture.
    EXPECT_TRUE(host->Button("TAB1", "TESTBUTTON")->picture.empty());

    // A menu click reaches the instance of that client.
    EXPECT_TRUE(host->MenuClick("TAB2", "TESTBUTTON", "PAINT_RED"));
    // The click went to TAB2's instance, whose PAINT_RED handler repaints only TAB2.
    EXPECT_EQ(Colour("TAB2"), "Red");
    EXPECT_NE(Text("TAB2", "CALLS").find("MenuClick TESTBUTTON PAINT_RED"), std::string::npos);

    // The button's rectangle is answered in a global text.
    // Left 10, top 20, then the height (16) in the high and the width (30) in the low half.
    EXPECT_EQ(Text("TAB1", "RECT"), "0000000A000000140010001E");
    // The 24 hex digits parse back to the view's rectangle: 0000000A is 10, 00000014 is 20, 0010
    // is height 16 and 001E is width 30.
    EXPECT_EQ(ParseButtonRect("0000000A000000140010001E"), (ButtonRect{10, 20, 30, 16}));

    EXPECT_EQ(server->Navigate("TAB2", "https://example.com/", VARIANT_TRUE), S_OK);
    // Navigate reaches the view with the client and the address unchanged.
    EXPECT_EQ(view->navigations, std::vector<std::string>{"TAB2 https://example.com/"});
}

TEST_F(HostTest, DownloadsGoFromQueuedThroughLoadingToFinishedAndFailuresAndDeletionsReadNone) {
    std::string body(200000, 'x');
    // The 200000 bytes go out in ten 20000-byte chunks with 30 ms pauses, long enough to see the
    // loading state; /missing.cab answers 404.
    nettest::LoopbackServer server([&](const nettest::Request& r) {
        if (r.target == "/missing.cab") return nettest::Reply{404, "Not Found", {}, "no"};
        nettest::Reply reply = nettest::TextReply(body, "application/octet-stream");
        reply.chunkBytes = 20000;
        reply.delayBetweenMs = 30;
        return reply;
    });
    ASSERT_TRUE(host->AddClient("TAB1"));
    ASSERT_TRUE(LoadTestPlugin()) << log;
    const fs::path folder = root.path() / "dl";
    // QUEUE reads DOWNLOAD_FOLDER through the plug-in server, so the folder must be set before
    // queueing.
    ASSERT_EQ(TPluginConfigStore::Instance().Set(kTestPluginName, "DOWNLOAD_FOLDER", ConfigValue(folder.string()), false),
              ConfigResult::Ok);

    // STATE starts with a digit: 0 for none (also after a failure or deletion), 1 for queued, 2
    // for loading, 3 for finished.
    EXPECT_EQ(Text("TAB1", "STATE"), "0") << "nothing queued";
    EXPECT_EQ(Text("TAB1", "QUEUE", server.Url("/files/data.cab")), "0");
    std::string seen = Text("TAB1", "STATE");
    // Just after queueing, the download may still be waiting (1) or already loading (2).
    EXPECT_TRUE(seen[0] == '1' || seen[0] == '2') << seen;
    // Polls every millisecond so the short loading phase is not missed.
    EXPECT_TRUE(nvtest::WaitFor([&] { return Text("TAB1", "STATE")[0] == '2'; }, nvtest::kDefaultPatience,
                                std::chrono::milliseconds(1)));
    ASSERT_TRUE(nvtest::WaitFor([&] { return Text("TAB1", "STATE") == "3"; })) << Text("TAB1", "STATE");
    // The file takes the address's last segment as its name and holds the whole body; no
    // data.cab.part is left behind.
    std::ifstream in(folder / "data.cab", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, body);
    EXPECT_FALSE(fs::exists(folder / "data.cab.part"));

    // Deleting forgets the entry, so STATE reads 0 again, but the finished file on disk stays.
    EXPECT_EQ(Text("TAB1", "DELETE"), "0");
    EXPECT_EQ(Text("TAB1", "STATE"), "0");
    EXPECT_TRUE(fs::exists(folder / "data.cab")) << "a finished file stays";

    EXPECT_EQ(Text("TAB1", "QUEUE", server.Url("/missing.cab")), "0");
    // A failed download reads "0 " followed by a reason that contains the HTTP status, and no file
    // is written.
    ASSERT_TRUE(nvtest::WaitFor([&] { return Text("TAB1", "STATE").rfind("0 ", 0) == 0; })) << Text("TAB1", "STATE");
    EXPECT_NE(Text("TAB1", "STATE").find("404"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "missing.cab"));

    // Addresses that are no web addresses or name no file, and folders that are not absolute, are refused.
    auto plugins = CreatePluginServer();
    // These are refused: a file: address, an address ending in "/", one whose last segment is
    // "..", and a folder that is not absolute.
    EXPECT_EQ(plugins->QueueDownload("file:///etc/passwd", folder.string(), "t", "X"), E_INVALIDARG);
    EXPECT_EQ(plugins->QueueDownload(server.Url("/"), folder.string(), "t", "X"), E_INVALIDARG);
    EXPECT_EQ(plugins->QueueDownload(server.Url("/a/.."), folder.string(), "t", "X"), E_INVALIDARG);
    EXPECT_EQ(plugins->QueueDownload(server.Url("/a.cab"), "relative\\update\\", "t", "X"), E_INVALIDARG);
}

TEST_F(HostTest, TheApplicationObjectReloadsThePluginsAndTheSettingsObjectRefreshesThem) {
    ASSERT_TRUE(host->AddClient("TAB1"));
    ASSERT_TRUE(LoadTestPlugin()) << log;

    ComPtr<IToolbarApplication> app;
    ASSERT_EQ(CoCreateInstance(CLSID_ToolbarApplication, nullptr, CLSCTX_ALL, IID_IToolbarApplication,
                               app.ReleaseAndGetAddressOf()),
              S_OK);
    VARIANT_BOOL initialized = VARIANT_FALSE;
    EXPECT_EQ(app->IsInitialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_TRUE);

    ComPtr<ISettingsScripting> setup;
    ASSERT_EQ(CoCreateInstance(CLSID_SettingsScripting, nullptr, CLSCTX_ALL, IID_ISettingsScripting,
                               setup.ReleaseAndGetAddressOf()),
              S_OK);
    std::string text;
    // An empty plug-in name addresses the settings object itself; the BACKGROUND text is only
    // checked to be non-empty.
    EXPECT_EQ(setup->GetText("", "SETTINGS_SCRIPT", "BACKGROUND", &text), S_OK);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(setup->StartSettings(kTestPluginName), S_OK);
    EXPECT_EQ(setup->GetText(kTestPluginName, "CLIENT", "", &text), S_OK);
    // After StartSettings, the option pages get an instance of their own with client id SETTINGS,
    // apart from TAB1's.
    EXPECT_EQ(text, "SETTINGS") << "the option pages have an instance of their own";
    EXPECT_EQ(setup->SetCfgBool(kTestPluginName, "ENABLED", VARIANT_TRUE, 1), S_OK);
    // Saving a setting makes the host call RefreshConfig on the tab's instance, which happens
    // later, so the test polls.
    EXPECT_TRUE(nvtest::WaitFor([&] { return Text("TAB1", "CALLS").find("RefreshConfig") != std::string::npos; }));
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(setup->GetCfgBool(kTestPluginName, "ENABLED", 1, &enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);

    std::string result;
    EXPECT_EQ(app->HostCommand("", "CLEAR_CACHE", "", &result), S_OK);
    // A new instance, made as the first one was, that has not heard of RefreshConfig.
    EXPECT_TRUE(nvtest::WaitFor([&] {
        // After CLEAR_CACHE, TAB1's list starts again with GetPluginName and ImportDefaultConfig
        // and lacks RefreshConfig, which shows the instance was replaced.
        std::string calls = Text("TAB1", "CALLS");
        return calls.rfind("GetPluginName\nImportDefaultConfig\n", 0) == 0 && calls.find("RefreshConfig") == std::string::npos;
    })) << Text("TAB1", "CALLS");
    // An unknown host command is refused with E_INVALIDARG.
    EXPECT_EQ(app->HostCommand("NO", "SUCH", "", &result), E_INVALIDARG);
}

TEST(ButtonPicture, TheColourIsTheHueMostVisiblePixelsShareAndMagentaIsTransparent) {
    auto bmp = [](std::vector<std::array<uint8_t, 3>> pixels) {  // 1 row, RGB
        // BMP rows are padded to a multiple of 4 bytes. Two pixels take 6 bytes, so the stride is
        // 8 and the size is 54 + 8 = 62.
        const uint32_t w = pixels.size(), stride = (w * 3 + 3) / 4 * 4, size = 54 + stride;
        std::vector<uint8_t> b(size, 0);
        auto put = [&](size_t at, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        b[0] = 'B', b[1] = 'M';
        // The header holds the file size, pixel offset 54, info size 40, width, height 1, one
        // plane and 24 bits per pixel.
        put(2, size, 4), put(10, 54, 4), put(14, 40, 4), put(18, w, 4), put(22, 1, 4), put(26, 1, 2), put(28, 24, 2);
        // Pixels are stored blue, green, red, so each RGB triple is written in reverse.
        for (uint32_t x = 0; x < w; ++x) b[54 + x * 3] = pixels[x][2], b[55 + x * 3] = pixels[x][1], b[56 + x * 3] = pixels[x][0];
        return b;
    };
    const std::array<uint8_t, 3> red{220, 20, 20}, green{20, 190, 20}, yellow{250, 215, 20}, gray{128, 128, 128},
        magenta{255, 0, 255};
    struct Case {
        std::vector<std::array<uint8_t, 3>> pixels;
        const char* colour;
    } cases[] = {
        {{red, red, gray}, "Red"},
        {{green, magenta, magenta, magenta}, "Green"},
        {{yellow, gray, gray}, "Yellow"},
        {{gray, gray, gray, gray, gray, gray, red}, "Gray"},
        {{magenta}, "Gray"},
    };
    // Magenta is left out of the count. So green with three magenta reads Green, and pure magenta
    // leaves nothing and reads Gray. One red among six grey is outweighed and reads Gray.
    for (const auto& c : cases) EXPECT_EQ(PictureColourName(bmp(c.pixels)), c.colour);
    auto truncated = bmp({red, red});
    // Cut to 56 of the 62 bytes, the pixel data is shorter than the header says, so no colour name
    // is given; a bare "BM" gives none either.
    truncated.resize(56);
    EXPECT_EQ(PictureColourName(truncated), "");
    EXPECT_EQ(PictureColourName({'B', 'M'}), "");
}

TEST(DownloadNames, TheFileIsTheAddressLastSegmentAndNamesThatLeaveTheFolderAreRefused) {
    struct Case {
        const char* address;
        std::optional<std::string> name;
    } cases[] = {
        {"http://h/x/mrgall.cab", "mrgall.cab"},
        {"http://h/x/data.cab?v=2#top", "data.cab"},
        {"http://h/x/", std::nullopt},
        {"http://h/..", std::nullopt},
        {"http://h/a\\..\\b", std::nullopt},
        {"nothing", std::nullopt},
    };
    // The name is the last path segment without query or fragment. An empty segment, "..", a
    // backslash path or text that is no address gives no name.
    for (const auto& c : cases) EXPECT_EQ(DownloadQueue::FileNameOf(c.address), c.name) << c.address;
}

}  // namespace
