// Morrigal.dll against a toolbar host without a browser: its registration, the plug-in
// interface in slot order as the host calls it, the buttons, the text commands, the first
// run's database download and the settings refresh.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/toolbar/config_store.h"
#include "platform/toolbar/plugin_server.h"
#include "platform/toolbar/toolbar_plugin.h"
#include "addon/browser/plugin/plugin_windows.h"
#include "addon/engine/database/domain_file_writer.h"
#include "common/archive/bk_cab_writer.h"
#include "testing/temp_root.h"
#include "testing/wait_for.h"

namespace {

// The class the registration must write and CoCreateInstance asks for in SetUp.
const win::CLSID kMorrigal = win::MakeGuid("{DBDB6FAA-1F5F-4A18-B60B-7A905C7FF83F}");
// The machine key the plug-in writes its own flags to; the tests read lastBKInst, firstTime and
// TVT5_SUPPORT from it.
const char* kMachineKey = "Software\\TvToolbar\\PlugIns\\BKMRG";

// The toolbar host's side of the server objects, recording what the plug-in asks of it.
class RecordingHost : public win::IPluginServerHost {
public:
    win::HRESULT SetButtonCaption(const std::string&, const std::string&, const std::string& button,
                                  const std::string& caption) override {
        return Note("caption " + button, caption);
    }
    win::HRESULT ShowButton(const std::string&, const std::string&, const std::string& button, bool visible) override {
        return Note("show " + button, visible ? "1" : "0");
    }
    win::HRESULT SetButtonMenu(const std::string&, const std::string&, const std::string& button,
                               const std::string& menu) override {
        return Note("menu " + button, menu);
    }
    win::HRESULT TextEvent(const std::string&, const std::string&, const std::string& command, const std::string& target,
                           const std::string& text) override {
        return Note("text " + command + " " + target, text);
    }
    win::HRESULT Navigate(const std::string&, const std::string& address, win::VARIANT_BOOL) override {
        return Note("navigate", address);
    }
    win::HRESULT QueueDownload(const std::string& address, const std::string& folder, const std::string& title,
                               const std::string& id) override {
        return Note("queue " + id, address + "|" + folder + "|" + title);
    }
    // Reports downloadState_, "0" unless a test changed it; a null out-pointer is tolerated and
    // the call still succeeds.
    win::HRESULT GetDownloadState(const std::string&, const std::string&, std::string* state) override {
        std::lock_guard hold(lock_);
        if (state) *state = downloadState_;
        return win::S_OK;
    }
    void SetDownloadState(std::string state) {
        std::lock_guard hold(lock_);
        downloadState_ = std::move(state);
    }
    // Empty optional when the plug-in never made that call, which lets WaitFor poll until a call
    // arrives from another thread.
    std::optional<std::string> Heard(const std::string& what) const {
        std::lock_guard hold(lock_);
        auto it = heard_.find(what);
        return it == heard_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }

private:
    // Every recorded call answers S_OK, so the plug-in never sees a host failure here.
    win::HRESULT Note(const std::string& what, const std::string& value) {
        std::lock_guard hold(lock_);
        heard_.insert_or_assign(what, value);
        return win::S_OK;
    }
    // Mutable so the const Heard can lock; the plug-in may call the host from its own threads
    // while the test reads.
    mutable std::mutex lock_;  // guards heard_
    std::map<std::string, std::string> heard_;
    std::string downloadState_ = "0";
};

// The window layer's stand-in: the messages and update windows asked for.
class MessageWindows : public mrg::IPluginWindows {
public:
    void ShowInfo(const mrg::MDomainDataC&, uint32_t, int, int, const std::vector<std::string>&) override {}
    void ShowWarning(const mrg::WarningRequest&) override {}
    void ShowUpdateWindow() override { ++updateWindows; }
    bool Message(const std::string& text, const std::string& caption, mrg::MessageKind) override {
        messages += caption + ": " + text + "\n";
        return true;
    }
    bool UpdateWindowOpen() const override { return false; }
    bool ThankYouWindowOpen() const override { return false; }
    std::string messages;   // the test's thread only
    int updateWindows = 0;
};

class PluginObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The multithreaded apartment matches the free-threaded class that the registration test
        // expects.
        ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
        // A copy of its own: unregistering deletes the "MRGData" folder beside the module.
        const auto copy = root_.path() / "program" / "Morrigal.dll";
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(MRG_MODULE, copy, std::filesystem::copy_options::overwrite_existing);
        // Created beforehand so the registration test can see that unregistering removes it.
        std::filesystem::create_directories(copy.parent_path() / "MRGData");
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with
        // dlerror's text rather than at a later call.
        module_ = ::dlopen(copy.c_str(), RTLD_NOW);
        ASSERT_NE(module_, nullptr) << ::dlerror();
        auto reg = reinterpret_cast<win::DllRegisterServerFn>(::dlsym(module_, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), win::S_OK);
        // The server class object and the host must both be in place before the plug-in is
        // created, because it can talk to the host as soon as it exists.
        cookie_ = win::RegisterPluginServerClassObject();
        ASSERT_NE(cookie_, 0u);
        win::SetPluginServerHost(host_);
        ASSERT_EQ(win::CoCreateInstance(kMorrigal, nullptr, win::CLSCTX_INPROC_SERVER, win::IToolbarPlugin::Iid,
                                        plugin_.ReleaseAndGetAddressOf()),
                  win::S_OK);
        // The host takes the plug-in's defaults from it, as the toolbar does.
        std::string config;
        ASSERT_EQ(plugin_->ImportDefaultConfig(&config), win::S_OK);
        // Loads the plug-in's own defaults into the shared store under "BKMRG", so settings such
        // as BKMRG_ALL have values before any test reads them.
        win::TPluginConfigStore::Instance().ImportDefaults("BKMRG", config, false);
    }
    void TearDown() override {
        // Releases the plug-in before the host is removed so no late call finds the host gone;
        // process values are forgotten because the store is a process-wide singleton shared by
        // every test.
        plugin_.Reset();
        win::SetPluginServerHost(nullptr);
        win::TPluginConfigStore::Instance().ForgetProcessValues();
        if (cookie_) win::CoRevokeClassObject(cookie_);
        win::CoUninitialize();
    }
    // Writes through the same store the plug-in reads, so a later call sees the value without
    // another InitPlugin.
    void SetSetting(const std::string& key, const win::ConfigValue& value) {
        ASSERT_EQ(win::TPluginConfigStore::Instance().Set("BKMRG", key, value, false), win::ConfigResult::Ok);
    }
    std::string Text(const std::string& name, const std::string& value = {}) {
        // Seeded with "unset" so a call that never writes its result differs from one that answers
        // with an empty string.
        std::string result = "unset";
        EXPECT_EQ(plugin_->GetText(name, value, &result), win::S_OK);
        return result;
    }

    nvtest::TempRoot root_;
    void* module_ = nullptr;
    uint32_t cookie_ = 0;
    std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
    win::ComPtr<win::IToolbarPlugin> plugin_;
};

// Registers in SetUp, then checks that unregistering takes back the class, its type library key
// and the data folder beside the module copy.
TEST_F(PluginObjectTest, RegistrationNamesTheFreeThreadedClassAndItsLibrary) {
    auto info = win::FindInprocServer(kMorrigal);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "MRG Object");
    EXPECT_EQ(info->threadingModel, "Free");
    EXPECT_EQ(info->progId, "Morrigal.MRG_Class");
    EXPECT_TRUE(win::RegistryKey::Exists(win::Hive::ClassesRoot, "TypeLib\\{04006843-5199-4CE4-B3CD-8092CC91706E}\\1.0"));
    auto unreg = reinterpret_cast<win::DllRegisterServerFn>(::dlsym(module_, "DllUnregisterServer"));
    ASSERT_NE(unreg, nullptr);
    EXPECT_EQ(unreg(), win::S_OK);
    EXPECT_FALSE(win::FindInprocServer(kMorrigal));
    EXPECT_FALSE(win::RegistryKey::Exists(win::Hive::ClassesRoot, "TypeLib\\{04006843-5199-4CE4-B3CD-8092CC91706E}"));
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "program" / "MRGData")) << "the module's data folder goes too";
}

// Calls the interface in the order the host does: name, init with a form name, button count, then
// the reserved slots and the defaults.
TEST_F(PluginObjectTest, TheInterfaceAnswersInSlotOrder) {
    std::string name;
    ASSERT_EQ(plugin_->GetPluginName(&name), win::S_OK);
    EXPECT_EQ(name, "BKMRG");
    EXPECT_EQ(plugin_->InitPlugin("FORM123"), win::S_OK);
    int32_t count = 0;
    EXPECT_EQ(plugin_->GetButtonCount(&count), win::S_OK);
    EXPECT_EQ(count, 2);
    auto key = win::RegistryKey::Open(win::Hive::LocalMachine, kMachineKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("lastBKInst"), "1");  // Brenvick is not installed
    // Seeded with 7 so the check shows Reserved8 actually writes 0.
    int32_t zero = 7;
    EXPECT_EQ(plugin_->Reserved8(&zero), win::S_OK);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(plugin_->Reserved7("a", "b", "c"), win::S_OK);
    EXPECT_EQ(plugin_->Reserved16(), win::S_OK);
    std::string config;
    EXPECT_EQ(plugin_->ImportDefaultConfig(&config), win::S_OK);
    // rfind from 0 checks that the defaults begin with the BRAND entry.
    EXPECT_EQ(config.rfind("BRAND=", 0), 0u);
    EXPECT_NE(config.find("MRGALLDATALINK="), std::string::npos);
}

TEST_F(PluginObjectTest, ButtonsByStyleClientAndEnableFlag) {
    ASSERT_EQ(plugin_->InitPlugin("TAB1"), win::S_OK);
    win::ToolbarButtonParams add;
    ASSERT_EQ(plugin_->GetButtonParamsBin(0, &add), win::S_OK);
    EXPECT_EQ(add.id, 99);
    EXPECT_EQ(add.kind, 1);
    EXPECT_EQ(add.name, "MRGBUTTON:SHOW_BKMRG_BUTTON:Morrigal");
    EXPECT_EQ(add.caption, "Morrigal");
    // More than the 54 bytes of a BMP file and info header, and starting with the "BM" signature.
    ASSERT_GT(add.bitmap.size(), 54u);
    EXPECT_EQ(add.bitmap[0], 'B');
    EXPECT_EQ(add.bitmap[1], 'M');
    EXPECT_EQ(add.bitmap, add.secondBitmap);
    EXPECT_EQ(add.menu.rfind("View Brief Website Info=VIEW_SIT\n\r", 0), 0u);
    EXPECT_EQ(add.visible, win::VARIANT_TRUE);

    win::ToolbarButtonParams brenvick;  // SHOW_BRENV_BUTTON=1: bitmap only
    ASSERT_EQ(plugin_->GetButtonParamsBin(1, &brenvick), win::S_OK);
    EXPECT_EQ(brenvick.id, 100);
    EXPECT_EQ(brenvick.caption, "");
    EXPECT_FALSE(brenvick.bitmap.empty());
    EXPECT_EQ(brenvick.menu, "Install Brenvick=BK_INSTALL\r\n");

    // The same button index answers differently per form name given to InitPlugin, so the form is
    // re-initialised before each comparison.
    ASSERT_EQ(plugin_->InitPlugin("SETTINGS"), win::S_OK);  // the option pages show both in full
    ASSERT_EQ(plugin_->GetButtonParamsBin(1, &brenvick), win::S_OK);
    EXPECT_EQ(brenvick.caption, "Brenvick");
    ASSERT_EQ(plugin_->InitPlugin("TRAY"), win::S_OK);
    ASSERT_EQ(plugin_->GetButtonParamsBin(0, &add), win::S_OK);
    EXPECT_EQ(add.menu.rfind("Update Database=UPDATE_SIG", 0), 0u);

    // Read on each GetButtonParamsBin call: with the flag off, button 0 is hidden and every text
    // and picture field is empty.
    SetSetting("BKMRG_ALL", false);
    ASSERT_EQ(plugin_->GetButtonParamsBin(0, &add), win::S_OK);
    EXPECT_EQ(add.visible, win::VARIANT_FALSE);
    EXPECT_EQ(add.name, "");
    EXPECT_EQ(add.caption, "");
    EXPECT_TRUE(add.bitmap.empty());
    EXPECT_EQ(add.menu, "");
}

TEST_F(PluginObjectTest, TextCommands) {
    EXPECT_EQ(Text("GETDETAILSSUPPORTED"), "1");
    EXPECT_EQ(Text("LONGNAME"), "Morrigal");
    // The brand placeholder comes back literally, not expanded.
    EXPECT_EQ(Text("GET_BRAND"), "%BRAND");
    EXPECT_EQ(Text("GETRATEWINDOWINFO", "0"), "1");
    // Known commands without a text answer and unknown names both give an empty string.
    EXPECT_EQ(Text("SETTINGS"), "");
    EXPECT_EQ(Text("ALLOW_EXIT"), "");
    EXPECT_EQ(Text("getdetailssupported"), "") << "names are compared case-sensitively";
    EXPECT_EQ(Text("GETDOMAININFO", ""), "");
    // START_SETTINGS copies the enable flag to BKMRG_SETTALL.
    SetSetting("BKMRG_ALL", true);
    SetSetting("BKMRG_SETTALL", false);
    EXPECT_EQ(Text("START_SETTINGS"), "");
    std::optional<win::ConfigValue> copied;
    ASSERT_EQ(win::TPluginConfigStore::Instance().Get("BKMRG", "BKMRG_SETTALL", copied), win::ConfigResult::Ok);
    ASSERT_TRUE(copied);
    EXPECT_EQ(win::ConfigAsBool(*copied), true);
}

// Run by FirstRunQueuesTheDatabaseDownloadOnce from a copy of this program in a folder of
// its own, which has no database beside it.
TEST_F(PluginObjectTest, DISABLED_FirstRunInAProgramFolderWithoutDatabase) {
    // /proc/self/exe names the running program; this test needs no database beside it, which only
    // a fresh copy from RunInFreshProgramFolder guarantees.
    ASSERT_FALSE(std::filesystem::exists(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "MRGData" /
                                         "domains" / "index.dat"));
    ASSERT_EQ(plugin_->InitPlugin("TAB1"), win::S_OK);
    ASSERT_EQ(plugin_->PluginLoaded(), win::S_OK);
    // The queued value is "address|folder|title" as RecordingHost joins it.
    auto queued = host_->Heard("queue BKMRGDB");
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->rfind("https://download.tarvex.example/dnl/files/domains.cab|", 0), 0u) << *queued;
    EXPECT_NE(queued->find("update|Morrigal Database"), std::string::npos) << *queued;
    auto key = win::RegistryKey::Open(win::Hive::LocalMachine, kMachineKey);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("firstTime"), "0");
    EXPECT_EQ(key->ReadString("TVT5_SUPPORT"), "1");
    // AfterInstall after that does nothing: firstTime is "0".
    auto afterInstall = reinterpret_cast<bool (*)()>(::dlsym(module_, "AfterInstall"));
    ASSERT_NE(afterInstall, nullptr);
    EXPECT_TRUE(afterInstall());
    // No database: a click on the button tells the user and opens the update window.
    auto windows = std::make_shared<MessageWindows>();
    // The exported hook takes a pointer to a shared_ptr; passing nullptr at the end detaches the
    // windows before the test's object goes away.
    auto attach = reinterpret_cast<void (*)(const std::shared_ptr<mrg::IPluginWindows>*)>(
        ::dlsym(module_, "MorrigalAttachWindows"));
    ASSERT_NE(attach, nullptr);
    std::shared_ptr<mrg::IPluginWindows> asWindows = windows;
    attach(&asWindows);
    // Any button name with the MRGBUTTON prefix reaches the add-on's click handling.
    EXPECT_EQ(plugin_->ButtonClick("MRGBUTTON:x"), win::S_OK);
    EXPECT_NE(windows->messages.find("Morrigal can't work, because your database has not been downloaded correctly."),
              std::string::npos)
        << windows->messages;
    EXPECT_EQ(windows->updateWindows, 1);
    attach(nullptr);
}

// Run by DownloadedDatabaseIsUnpackedAndLoaded, as the test above.
TEST_F(PluginObjectTest, DISABLED_DownloadedPackageInAProgramFolderWithoutDatabase) {
    // Builds the package the toolbar would have downloaded in the program's update folder before
    // the plug-in loads.
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    ASSERT_FALSE(std::filesystem::exists(folder / "MRGData" / "domains" / "index.dat"));
    // The package the toolbar downloaded: a cabinet of the domain data files.
    const auto files = root_.path() / "package";
    mrg::WriteDomainFiles(files, {{"downloaded.example", 128}, {"fine.example", 1}}, "20261201");
    std::filesystem::create_directories(folder / "update");
    nv::TBKCabWriter cabinet;
    cabinet.Compression = win::CabCompression::MSZIP;
    cabinet.Create((folder / "update" / "domains.cab").string());
    for (auto& entry : std::filesystem::directory_iterator(files))
        cabinet.AddFile(entry.path().string(), entry.path().filename().string());
    cabinet.FlushCabinet();
    // Set before PluginLoaded so the plug-in finds this download state on its first look.
    host_->SetDownloadState("3");
    ASSERT_EQ(plugin_->InitPlugin("TAB1"), win::S_OK);
    ASSERT_EQ(plugin_->PluginLoaded(), win::S_OK);
    std::string version;
    // Unpacking and loading finish on another thread, so the version is polled until it is
    // non-empty.
    EXPECT_TRUE(nvtest::WaitFor([&] {
        plugin_->GetText("GET_ACTVERSION", "", &version);
        return !version.empty();
    }));
    EXPECT_EQ(version, "12/01/2026");
    EXPECT_TRUE(std::filesystem::exists(folder / "MRGData" / "domains" / "index.dat"));
    // The plug-in asks the host to refresh its button once the new database is loaded.
    EXPECT_TRUE(nvtest::WaitFor([&] { return host_->Heard("text REPEAT MRG_REFRESH_BUTTON").has_value(); }));
    EXPECT_EQ(Text("GETDOMAININFO", "http://downloaded.example/"), "") << "not in the user's own settings";
}

// Runs one of the disabled tests above in a copy of this program in a folder of its own.
void RunInFreshProgramFolder(const std::string& test) {
    // A fresh folder has no MRGData beside the program copy, which both disabled tests assert
    // first.
    nvtest::TempRoot root;
    const auto program = root.path() / "host" / "mrg_plugin_test";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), program);
    // Paths are single-quoted for the shell; stdout and stderr both go to out.txt so a failure
    // shows the child's whole log.
    const std::string command = "'" + program.string() + "' --gtest_also_run_disabled_tests --gtest_filter=*" + test +
                                " > '" + (root.path() / "out.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream out(root.path() / "out.txt");
    std::string text((std::istreambuf_iterator<char>(out)), {});
    EXPECT_EQ(status, 0) << text;
    // Matches "1 test" but neither "0 tests" nor "10 tests", so a filter that matched nothing or
    // too much fails even with exit status 0.
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

TEST(PluginFirstRun, DownloadedDatabaseIsUnpackedAndLoaded) {
    RunInFreshProgramFolder("DISABLED_DownloadedPackageInAProgramFolderWithoutDatabase");
}

TEST(PluginFirstRun, FirstRunQueuesTheDatabaseDownloadOnce) {
    RunInFreshProgramFolder("DISABLED_FirstRunInAProgramFolderWithoutDatabase");
}

}  // namespace
