// MConfigC against scripted hosts (the three-attempt rule) and against the toolbar's real
// plug-in server object (settings, category colours, shared flags).
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "addon/engine/base/engine_log_capture.h"
#include "addon/engine/domain/categories.h"
#include "addon/engine/settings/mconfig.h"
#include "addon/engine/settings/shared_config.h"
#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"
#include "platform/toolbar/config_store.h"
#include "platform/toolbar/plugin_server.h"
#include "testing/temp_root.h"

using namespace mrg;
using win::HRESULT;

namespace {

// The value only needs to differ from the S_OK, S_FALSE and E_FAIL used in the scripts. Next
// throws when it meets it.
constexpr HRESULT kThrow = 0x7FFF0001;  // the scripted call raises instead of answering

// What the scripted hosts answer, call by call, and who answered.
struct Script {
    // results[n] answers the n-th call across all instances; calls beyond the list get S_OK.
    std::vector<HRESULT> results;
    int32_t value = 7;          // what every GetCfgInt call writes
    // servedBy grows by one for each call on any instance, so its length is the call count and a
    // change of number marks a reconnection.
    std::vector<int> servedBy;  // the instance number of each call
    int created = 0;
};
// This is global because the class factory's lambda builds servers without arguments.
// UseScriptedHost sets it and TearDown clears it.
Script* g_script = nullptr;

class ScriptedServer final : public win::ComObject<win::IPluginServer> {
public:
    // The id comes from the created counter, so instances are numbered 1, 2, 3 in the order they
    // are made.
    ScriptedServer() : id_(++g_script->created) {}
    // Each getter writes its out value before answering, even when the answer is a failure. This
    // lets the tests see that MConfigC passes back the last call's output.
    HRESULT GetCfgBool(const std::string&, const std::string&, win::VARIANT_BOOL, win::VARIANT_BOOL* v) override {
        *v = win::VARIANT_TRUE;
        return Next();
    }
    HRESULT GetCfgInt(const std::string&, const std::string&, int32_t, int32_t* v) override {
        *v = g_script->value;
        return Next();
    }
    HRESULT GetCfgStr(const std::string&, const std::string&, const std::string&, std::string* v) override {
        *v = "text";
        return Next();
    }
    HRESULT GetCfgFloat(const std::string&, const std::string&, double, double* v) override {
        *v = 1.5;
        return Next();
    }
    HRESULT SetCfgBool(const std::string&, const std::string&, win::VARIANT_BOOL, win::VARIANT_BOOL) override {
        return Next();
    }
    HRESULT SetCfgInt(const std::string&, const std::string&, int32_t, win::VARIANT_BOOL) override { return Next(); }
    HRESULT SetPluginText(const std::string&, const std::string&, const std::string&, int32_t) override {
        return Next();
    }
    HRESULT SetCfgFloat(const std::string&, const std::string&, double, win::VARIANT_BOOL) override { return Next(); }
    HRESULT TextEvent(const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&) override {
        return Next();
    }
    HRESULT Navigate(const std::string&, const std::string&, win::VARIANT_BOOL) override { return Next(); }

private:
    // The call is recorded before the answer is chosen, so a throwing call still appears in
    // servedBy.
    HRESULT Next() {
        size_t n = g_script->servedBy.size();
        g_script->servedBy.push_back(id_);
        HRESULT r = n < g_script->results.size() ? g_script->results[n] : win::S_OK;
        if (r == kThrow) throw std::runtime_error("host failed");
        return r;
    }
    int id_;
};

class HostTest : public ::testing::Test {
protected:
    // The store's process values are forgotten before and after each test, so writes made in one
    // test don't show in the next.
    void SetUp() override { win::TPluginConfigStore::Instance().ForgetProcessValues(); }
    void TearDown() override {
        // Revokes the registration so the next test can register its own host. g_script is cleared
        // because its Script lives on the finished test's stack.
        if (cookie_) win::CoRevokeClassObject(cookie_);
        win::TPluginConfigStore::Instance().ForgetProcessValues();
        g_script = nullptr;
    }
    void UseScriptedHost(Script& script) {
        g_script = &script;
        // The factory makes a new ScriptedServer for every creation request, which is how a
        // dropped interface shows up as a new instance number.
        auto factory = win::MakeComObject<win::ClassFactory>(
            [] { return win::AsUnknown(win::MakeComObject<ScriptedServer>()); });
        // COM is initialised only around the registration and undone at once; the MConfigC under
        // test initialises COM itself in its constructor.
        ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
        ASSERT_EQ(win::CoRegisterClassObject(win::CLSID_PluginServer, factory.Get(), win::CLSCTX_LOCAL_SERVER,
                                             win::REGCLS_MULTIPLEUSE, &cookie_),
                  win::S_OK);
        win::CoUninitialize();
    }
    void UseToolbarHost() {
        // Registers the toolbar's real plug-in server class and imports the BKMRG defaults from
        // the built-in config text, so the reads below find values.
        cookie_ = win::RegisterPluginServerClassObject();
        ASSERT_NE(cookie_, 0u);
        ASSERT_EQ(win::TPluginConfigStore::Instance().ImportDefaults("BKMRG", BuiltInConfigText()),
                  win::ConfigResult::Ok);
    }
    nvtest::TempRoot root;
    uint32_t cookie_ = 0;
};

TEST_F(HostTest, ThreeAttemptsWithRetryRules) {
    struct Case {
        const char* name;
        std::vector<HRESULT> results;
        bool ok;
        std::vector<int> servedBy;  // which host instance took each call
    } cases[] = {
        {"S_OK at once", {win::S_OK}, true, {1}},
        {"S_FALSE first: again on the same interface", {win::S_FALSE, win::S_OK}, true, {1, 1}},
        {"other error: again on a new interface", {win::E_FAIL, win::S_OK}, true, {1, 2}},
        {"S_FALSE twice: the second drops the interface", {win::S_FALSE, win::S_FALSE, win::S_OK}, true, {1, 1, 2}},
        {"exception: a failed attempt on a new interface", {kThrow, win::S_OK}, true, {1, 2}},
        {"three failures", {win::E_FAIL, win::E_FAIL, win::E_FAIL}, false, {1, 2, 3}},
        {"S_FALSE three times", {win::S_FALSE, win::S_FALSE, win::S_FALSE}, false, {1, 1, 2}},
    };
    // Each case gets a fresh Script and registration, so instance numbers start at 1 again; the
    // registration is revoked at the end of each pass.
    for (const auto& c : cases) {
        Script script;
        script.results = c.results;
        UseScriptedHost(script);
        mrgtest::LogCapture log;
        {
            // Without connect, the first GetCfgInt runs Init, and Init creates instance 1.
            MConfigC config;
            int value = -5;
            EXPECT_EQ(config.GetCfgInt("WHOIS_HEAVY", -1, value), c.ok) << c.name;
            EXPECT_EQ(script.servedBy, c.servedBy) << c.name;
            // Every scripted call writes 7, so value is 7 whether the last call succeeded or not.
            EXPECT_EQ(value, 7) << c.name << ": the out value is what the last call gave";
        }
        EXPECT_TRUE(log.Has("MConfigC.GetCfgInt::Start WHOIS_HEAVY")) << c.name;
        EXPECT_TRUE(log.Has(std::string("MConfigC.GetCfgInt::End result=") + (c.ok ? "1" : "0"))) << c.name;
        // Failures log hr in decimal, and S_FALSE is 1, so "result=1" appears exactly in the cases
        // whose script contains S_FALSE.
        EXPECT_EQ(log.Has("MConfigC.GetCfgInt::ERROR result=1"),
                  std::find(c.results.begin(), c.results.end(), win::S_FALSE) != c.results.end())
            << c.name;
        // An exception logs "::ERROR" with no result, and only the case that starts with kThrow
        // raises one.
        EXPECT_EQ(log.All().find("MConfigC.GetCfgInt::ERROR\n") != std::string::npos, c.results[0] == kThrow)
            << c.name << log.All();
        win::CoRevokeClassObject(cookie_);
        cookie_ = 0;
    }
}

TEST_F(HostTest, EveryOperationGoesThroughTheRule) {
    Script script;
    // Eight operations, each failing once and then succeeding, need sixteen answers.
    script.results = {win::E_FAIL, win::S_OK, win::E_FAIL, win::S_OK, win::E_FAIL, win::S_OK, win::E_FAIL, win::S_OK,
                      win::E_FAIL, win::S_OK, win::E_FAIL, win::S_OK, win::E_FAIL, win::S_OK, win::E_FAIL, win::S_OK};
    UseScriptedHost(script);
    // With connect, Init creates instance 1 before any operation runs.
    MConfigC config(true);
    ASSERT_TRUE(config.Connected());
    bool b = false;
    double d = 0;
    std::string s;
    EXPECT_TRUE(config.GetCfgBool("ASK_DANGEROUS", -1, b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(config.GetCfgStr("MRG_SERVICE", "", s));
    EXPECT_EQ(s, "text");
    EXPECT_TRUE(config.GetCfgFloat("MRG_LASTUPDATE", 0, d));
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(config.SetCfgBool("ThanksShowed", true, true));
    EXPECT_TRUE(config.SetCfgInt("isDownloadingDB", 1, false));
    EXPECT_TRUE(config.SetCfgFloat("MRG_LASTUPDATE", 40000, true));
    EXPECT_TRUE(config.TextEvent(kPluginName, "", "REPEAT", "MRG_REFRESH_BUTTON", ""));
    EXPECT_TRUE(config.Navigate("FORM1", "https://example.com/", -1));
    // Trace: instance 1 fails the first operation, instance 2 answers it and then fails the
    // second, and so on. Eight reconnections plus the first instance make nine.
    EXPECT_EQ(script.created, 9) << "each first failure made the interface anew";
}

TEST_F(HostTest, NoHostGivesFalseAndEmptyValues) {
    mrgtest::LogCapture log;
    // No class is registered, so both creation attempts in Init fail and every call returns false.
    MConfigC config;
    bool b = true;
    int i = 5;
    std::string s = "old";
    EXPECT_FALSE(config.GetCfgBool("USE_GOOGLE", -1, b));
    // The out values are cleared even though the calls failed: false, 0 and an empty text.
    EXPECT_FALSE(b);
    EXPECT_FALSE(config.GetCfgInt("INFO_TIMEOUT", -1, i));
    EXPECT_EQ(i, 0);
    EXPECT_FALSE(config.GetCfgStr("MRG_SERVICE", "", s));
    EXPECT_EQ(s, "");
    EXPECT_FALSE(config.SetCfgInt("isDownloadingDB", 1, false));
    // Every call tries Init again, so the log shows the interface missing and both creation
    // attempts failing.
    EXPECT_TRUE(log.Has("MConfigC.GetCfgBool::interface is nil"));
    EXPECT_TRUE(log.Has("CreateCom.try1 exception err="));
    EXPECT_TRUE(log.Has("CreateCom.try2 exception err="));
    EXPECT_FALSE(config.Connected());
}

TEST_F(HostTest, ReadsAndWritesTheToolbarStore) {
    UseToolbarHost();
    MConfigC config;
    int i = 0;
    bool b = false;
    std::string s;
    // The expected numbers and texts are those of the imported BKMRG defaults.
    EXPECT_TRUE(config.GetCfgInt("WHOIS_STRONG", -1, i));
    EXPECT_EQ(i, 250000);
    EXPECT_TRUE(config.GetCfgBool("ASK_WARNING", -1, b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(config.GetCfgStr("MRGALLDATALINK", "", s));
    EXPECT_EQ(s.substr(s.size() - 22), "/dnl/files/domains.cab");
    EXPECT_TRUE(config.GetCfgStr("TRACKING_URL", "", s));
    EXPECT_NE(s.find("/mrg_confirm.aspx?tbid=%tb_id%"), std::string::npos);
    EXPECT_TRUE(config.SetCfgBool("ASK_WARNING", true, true));
    // A separate MConfigC creates its own object and still reads the value written with persist
    // set.
    EXPECT_TRUE(MConfigC().GetCfgBool("ASK_WARNING", -1, b)) << "another accessor sees the persisted value";
    EXPECT_TRUE(b);
    // The plug-in "OTHER" has no imported defaults, so the host answers with the default passed
    // in.
    EXPECT_TRUE(config.GetCfgInt("OTHER", "WHOIS_STRONG", -1, i));
    EXPECT_EQ(i, -1) << "another plug-in has no such default";
}

TEST_F(HostTest, CategoryColoursThroughTheStore) {
    UseToolbarHost();
    // Colours are reset so that state left by earlier tests in the process doesn't matter.
    ResetCategoryColours();
    MConfigC config;
    ASSERT_EQ(ColourOfMask(ctPopupFlood), kYellow);
    ASSERT_TRUE(LoadCategoryColours(config));
    // LoadCategoryColours keeps a category's built-in colour when its key is missing, and also
    // when it holds 0.
    EXPECT_EQ(ColourOfMask(ctPopupFlood), kYellow) << "no key keeps the built-in colour";
    ASSERT_TRUE(config.SetCfgInt("domainCatColor_1024", 0, true));
    ASSERT_TRUE(LoadCategoryColours(config));
    EXPECT_EQ(ColourOfMask(ctPopupFlood), kYellow) << "0 keeps the built-in colour";
    ASSERT_TRUE(config.SetCfgInt("domainCatColor_1024", 4, true));
    ASSERT_TRUE(LoadCategoryColours(config));
    EXPECT_EQ(ColourOfMask(ctPopupFlood), kRed);

    // Saved colours reach a fresh process's view of the store.
    SetCategoryColour(3, kRed);  // Spam
    ASSERT_TRUE(SaveCategoryColours(config));
    ResetCategoryColours();
    // After forgetting process values, only what SaveCategoryColours persisted can be read back.
    win::TPluginConfigStore::Instance().ForgetProcessValues();
    ASSERT_TRUE(LoadCategoryColours(config));
    EXPECT_EQ(ColourOfMask(ctSpam), kRed);
    EXPECT_EQ(ColourOfMask(ctPopupFlood), kRed);
    ResetCategoryColours();
}

TEST_F(HostTest, SharedFlagsAcrossThreads) {
    UseToolbarHost();
    // The held flags start on, since defaultOn is true by default.
    MSharedConfigC shared;
    {
        MConfigC config;
        // Written through a plain MConfigC, which doesn't touch the held flags of shared.
        ASSERT_TRUE(config.SetCfgBool("USE_PHISHTANK", false, true));
    }
    bool on = false;
    ASSERT_TRUE(shared.GetCfgBool("USE_PHISHTANK", -1, on));
    EXPECT_TRUE(on) << "held flags change only on Refresh";
    ASSERT_TRUE(shared.Refresh());
    ASSERT_TRUE(shared.GetCfgBool("USE_PHISHTANK", -1, on));
    EXPECT_FALSE(on);

    // Threads read held flags and ask the host for others at the same time.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads run twenty rounds each. Every round reads the held USE_GOOGLE flag from
        // memory and asks the host for WHOIS_HEAVY through its own MConfigC, so all 80 rounds must
        // succeed.
        threads.emplace_back([&] {
            for (int n = 0; n < 20; ++n) {
                bool google = false;
                int heavy = 0;
                if (shared.GetCfgBool("USE_GOOGLE", -1, google) && google && shared.GetCfgInt("WHOIS_HEAVY", -1, heavy) &&
                    heavy == 50000)
                    ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 80);
    // A write through shared updates its held flag at once, with no Refresh needed, even though
    // persist is false.
    ASSERT_TRUE(shared.SetCfgBool("USE_GOOGLE", false, false));
    ASSERT_TRUE(shared.GetCfgBool("USE_GOOGLE", -1, on));
    EXPECT_FALSE(on);
}

}  // namespace
