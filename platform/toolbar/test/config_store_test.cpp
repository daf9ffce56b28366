// The settings store behind the plug-in server object: typed values, layers, conversions,
// names, and persistence across real processes through the registered tvtb.dll.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/toolbar/config_store.h"
#include "platform/toolbar/plugin_server.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

// CONFIG text as ImportDefaults takes it: KEY=VALUE lines ended by CRLF, with an empty value, an
// integer, a boolean as 1, a decimal and a text that is no number.
const char kConfig[] = "BRAND=\r\nSHOW_BKMRGSETT_BUTTON=3\r\nMODIF_TARVEX=1\r\nWHOIS_HEAVY=50000\r\n"
                       "MRG_SERVICE=https://rating.example/mrg.asmx\r\nRATIO=0.25\r\nNOT_A_NUMBER=12ab\r\n";

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is a process-wide singleton: session values of an earlier test would otherwise
        // shadow the registry here.
        TPluginConfigStore::Instance().ForgetProcessValues();
        server = CreatePluginServer();
    }
    void TearDown() override { TPluginConfigStore::Instance().ForgetProcessValues(); }
    nvtest::TempRoot root;
    ComPtr<IPluginServer> server;
};

TEST_F(StoreTest, DefaultsFromTheConfigTextAndTheCallersDefault) {
    // Imports the text as BKMRG's defaults; the reads below check that each type converts from it.
    ASSERT_EQ(TPluginConfigStore::Instance().ImportDefaults("BKMRG", kConfig), ConfigResult::Ok);
    int32_t i = 0;
    VARIANT_BOOL b = 0;
    std::string s;
    double d = 0;
    EXPECT_EQ(server->GetCfgInt("BKMRG", "WHOIS_HEAVY", -1, &i), S_OK);
    EXPECT_EQ(i, 50000);
    EXPECT_EQ(server->GetCfgInt("bkmrg", "whois_heavy", -1, &i), S_OK);
    EXPECT_EQ(i, 50000) << "plug-in and key names ignore case";
    EXPECT_EQ(server->GetCfgBool("BKMRG", "MODIF_TARVEX", 0, &b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    EXPECT_EQ(server->GetCfgStr("BKMRG", "MRG_SERVICE", "x", &s), S_OK);
    EXPECT_EQ(s, "https://rating.example/mrg.asmx");
    EXPECT_EQ(server->GetCfgStr("BKMRG", "BRAND", "x", &s), S_OK);
    EXPECT_EQ(s, "") << "an empty CONFIG value is a value";
    EXPECT_EQ(server->GetCfgFloat("BKMRG", "RATIO", -1, &d), S_OK);
    EXPECT_DOUBLE_EQ(d, 0.25);
    // Keys nobody holds, and texts that are no number, give the caller's default.
    EXPECT_EQ(server->GetCfgInt("BKMRG", "domainCatColor_1024", -1, &i), S_OK);
    // -1 is the caller's default, since neither the CONFIG text nor the registry holds that key.
    EXPECT_EQ(i, -1);
    EXPECT_EQ(server->GetCfgInt("BKMRG", "NOT_A_NUMBER", 7, &i), S_OK);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(server->GetCfgBool("OTHER", "MODIF_TARVEX", VARIANT_TRUE, &b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    EXPECT_EQ(server->GetCfgBool("OTHER", "MODIF_TARVEX", VARIANT_FALSE, &b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE) << "defaults belong to their plug-in";
    // Root may write the machine hive: the defaults are there for other processes.
    if (nvtest::IsRoot()) {
        // Reads the machine hive, where ImportDefaults wrote the value as a string.
        auto k = RegistryKey::Open(Hive::LocalMachine, "Software\\TvToolbar\\PlugIns\\BKMRG");
        ASSERT_TRUE(k);
        EXPECT_EQ(k->ReadString("WHOIS_HEAVY"), "50000");
    }
}

// The sequence: persisted 5 reaches HKCU; session 6 is read back while HKCU keeps 5; persisted 7
// is read back and, after the session layer is forgotten, is still read from HKCU.
TEST_F(StoreTest, SessionValuesShadowPersistedOnesUntilAPersistedSet) {
    int32_t i = 0;
    ASSERT_EQ(server->SetCfgInt("BKMRG", "K", 5, VARIANT_TRUE), S_OK);
    auto hkcu = RegistryKey::Open(Hive::CurrentUser, "Software\\TvToolbar\\PlugIns\\BKMRG");
    ASSERT_TRUE(hkcu);
    EXPECT_EQ(hkcu->ReadDword("K"), 5u);
    ASSERT_EQ(server->SetCfgInt("BKMRG", "K", 6, VARIANT_FALSE), S_OK);
    server->GetCfgInt("BKMRG", "K", -1, &i);
    EXPECT_EQ(i, 6);
    EXPECT_EQ(hkcu->ReadDword("K"), 5u) << "a session value is not written";
    ASSERT_EQ(server->SetCfgInt("BKMRG", "K", 7, VARIANT_TRUE), S_OK);
    server->GetCfgInt("BKMRG", "K", -1, &i);
    EXPECT_EQ(i, 7);
    TPluginConfigStore::Instance().ForgetProcessValues();  // as a new host process
    server->GetCfgInt("BKMRG", "K", -1, &i);
    // 7 here can only come from the registry, as the process values were just dropped.
    EXPECT_EQ(i, 7);
}

TEST_F(StoreTest, TypesConvertAsTheyAreRead) {
    double d = 0;
    int32_t i = 0;
    VARIANT_BOOL b = 0;
    std::string s;
    // A double goes to the registry as 8 bytes of binary data rather than a DWORD.
    ASSERT_EQ(server->SetCfgFloat("BKMRG", "MRG_LASTUPDATE", 40000.5, VARIANT_TRUE), S_OK);
    server->GetCfgFloat("BKMRG", "MRG_LASTUPDATE", 0, &d);
    EXPECT_DOUBLE_EQ(d, 40000.5);
    auto raw = RegistryKey::Open(Hive::CurrentUser, "Software\\TvToolbar\\PlugIns\\BKMRG")->Read("MRG_LASTUPDATE");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, RegType::Binary);
    EXPECT_EQ(raw->data.size(), 8u);
    // Read as an integer, 40000.5 rounds up to 40001 rather than truncating to 40000.
    server->GetCfgInt("BKMRG", "MRG_LASTUPDATE", 0, &i);
    EXPECT_EQ(i, 40001) << "rounded";

    ASSERT_EQ(server->SetCfgBool("BKMRG", "ThanksShowed", VARIANT_TRUE, VARIANT_TRUE), S_OK);
    // A true bool reads as integer 1 and as the string "1".
    server->GetCfgInt("BKMRG", "ThanksShowed", 0, &i);
    EXPECT_EQ(i, 1);
    server->GetCfgStr("BKMRG", "ThanksShowed", "", &s);
    EXPECT_EQ(s, "1");
    // 5 passed as VARIANT_BOOL is stored as true, since SetCfgBool tests value != 0.
    ASSERT_EQ(server->SetCfgBool("BKMRG", "ThanksShowed", 5, VARIANT_TRUE), S_OK);
    server->GetCfgBool("BKMRG", "ThanksShowed", 0, &b);
    EXPECT_EQ(b, VARIANT_TRUE) << "any non-zero 16-bit value is true";
    // A negative integer survives the DWORD in the registry: -3 reads back as -3.
    ASSERT_EQ(server->SetCfgInt("BKMRG", "isDownloadingDB", -3, VARIANT_TRUE), S_OK);
    server->GetCfgInt("BKMRG", "isDownloadingDB", 0, &i);
    EXPECT_EQ(i, -3);
}

TEST_F(StoreTest, RefusesNamesThatWouldReachOtherKeys) {
    int32_t i = 42;
    // Each name is refused: empty, parent-directory steps, a backslash or slash that would open
    // another key, a space and a control character.
    const char* plugins[] = {"", "..", "BKMRG\\..\\Other", "a/b", "BK MRG", "x\n"};
    for (const char* p : plugins) {
        EXPECT_EQ(server->SetCfgInt(p, "K", 1, VARIANT_TRUE), E_INVALIDARG) << p;
        EXPECT_EQ(server->GetCfgInt(p, "K", 9, &i), E_INVALIDARG) << p;
        EXPECT_EQ(i, 9) << "the out value is set on every path";
    }
    EXPECT_EQ(server->SetCfgInt("BKMRG", "", 1, VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(server->SetCfgInt("BKMRG", "a\\b", 1, VARIANT_TRUE), E_INVALIDARG);
    EXPECT_EQ(server->GetCfgInt("BKMRG", "K", 0, nullptr), E_POINTER);
    // The "BKMRG\\..\\Other" attempt left no key beside the plug-in keys.
    EXPECT_FALSE(RegistryKey::Exists(Hive::CurrentUser, "Software\\TvToolbar\\Other"));
}

TEST_F(StoreTest, TextEventsNeedAHostProgram) {
    // No host is attached yet, so the forwarded call answers E_NOTIMPL.
    EXPECT_EQ(server->TextEvent("BKMRG", "", "REPEAT", "MRG_REFRESH_BUTTON", ""), E_NOTIMPL);
    // Only the two pure methods are overridden; the other host calls keep their E_NOTIMPL
    // defaults.
    struct Host : IPluginServerHost {
        std::string seen;
        HRESULT TextEvent(const std::string& p, const std::string&, const std::string& c, const std::string& t,
                          const std::string&) override {
            seen = p + "|" + c + "|" + t;
            return S_OK;
        }
        HRESULT Navigate(const std::string& id, const std::string& a, VARIANT_BOOL) override {
            seen = id + "|" + a;
            return S_OK;
        }
    };
    auto host = std::make_shared<Host>();
    SetPluginServerHost(host);
    EXPECT_EQ(server->TextEvent("BKMRG", "", "REPEAT", "MRG_REFRESH_BUTTON", ""), S_OK);
    // The host receives the arguments unchanged; the empty client id arrives as empty.
    EXPECT_EQ(host->seen, "BKMRG|REPEAT|MRG_REFRESH_BUTTON");
    EXPECT_EQ(server->Navigate("FORM1", "https://example.com/", VARIANT_TRUE), S_OK);
    EXPECT_EQ(host->seen, "FORM1|https://example.com/");
    // Detached again so later tests see no host; SetPluginText works regardless, as it only writes
    // the process's text map.
    SetPluginServerHost(nullptr);
    EXPECT_EQ(server->SetPluginText("BKMRG", "SETTINGS", "page list", 0), S_OK);
    EXPECT_EQ(PluginText("BKMRG", "SETTINGS"), "page list");
}

// Two processes that each load tvtb.dll through COM: persisted values reach the second one,
// session values end with the first.
TEST(StoreProcesses, PersistedValuesOutliveTheProcessSessionValuesDoNot) {
    // The test fails rather than skips without root, since DllRegisterServer writes the machine
    // hive.
    ASSERT_TRUE(nvtest::IsRoot()) << "registering tvtb.dll writes HKCR (machine hive): " << nvtest::kNeedsRoot;
    nvtest::TempRoot root;
    void* h = ::dlopen(NV_TVTB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    auto reg = reinterpret_cast<DllRegisterServerFn>(::dlsym(h, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    // Registration lives in the registry, so the library can be closed before the helpers create
    // objects.
    ASSERT_EQ(reg(), S_OK);
    ::dlclose(h);

    const std::string helper = (nvtest::BuildBinDir() / "toolbar_cfg_helper").string();
    auto set1 = nvtest::RunProcess({helper, "set", "BKMRG", "KEEP", "int", "11", "persist"});
    ASSERT_EQ(set1.exitCode, 0) << set1.err;
    // The helper prints its same-process read-back after a set.
    EXPECT_EQ(set1.out, "11\n");
    auto set2 = nvtest::RunProcess({helper, "set", "BKMRG", "GONE", "int", "22", "session"});
    ASSERT_EQ(set2.exitCode, 0) << set2.err;
    EXPECT_EQ(set2.out, "22\n") << "the setting process sees its session value";

    auto keep = nvtest::RunProcess({helper, "get", "BKMRG", "KEEP", "int", "-1"});
    EXPECT_EQ(keep.exitCode, 0);
    EXPECT_EQ(keep.out, "11\n");
    auto gone = nvtest::RunProcess({helper, "get", "BKMRG", "GONE", "int", "-1"});
    EXPECT_EQ(gone.exitCode, 0);
    // -1 is the default: the session value ended with the process that set it.
    EXPECT_EQ(gone.out, "-1\n");
    auto f = nvtest::RunProcess({helper, "set", "BKMRG", "WHEN", "float", "40123.25", "persist"});
    ASSERT_EQ(f.exitCode, 0);
    auto fr = nvtest::RunProcess({helper, "get", "BKMRG", "WHEN", "float", "0"});
    // The helper prints floats with six decimals.
    EXPECT_EQ(fr.out, "40123.250000\n");

    // Another user has his own persisted values (HKCU is per user).
    auto other = nvtest::RunProcess({helper, "get", "BKMRG", "KEEP", "int", "-1"}, nvtest::kNobody);
    EXPECT_EQ(other.exitCode, 0) << other.err;
    // The nobody user has no HKCU value, so gets the default.
    EXPECT_EQ(other.out, "-1\n");

    // Without the registration no object can be made.
    ASSERT_TRUE(UnregisterServer(CLSID_PluginServer));
    // 3 is the helper's exit status when CoCreateInstance fails.
    EXPECT_EQ(nvtest::RunProcess({helper, "get", "BKMRG", "KEEP", "int", "-1"}).exitCode, 3);
}

}  // namespace
