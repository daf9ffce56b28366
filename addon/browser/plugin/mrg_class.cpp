/*
 * Runs a browser-toolbar plug-in that rates the sites a tab visits. The toolbar host calls the
 * exported methods for buttons, menus, options and text commands. On CONNECTTOIE or INITEVENTS the
 * object finds its tab among the shell windows and attaches a BrowserSink. Each navigation is then
 * checked through MorrigalModule: this recolours the button, may raise a warning, and on search
 * result pages hooks a ShieldSink so shields show site information. On first load the database
 * package is queued with the host, and a background DownloadCheck unpacks it and loads the data.
 * State touched by several threads is guarded by lock_, and the destructor joins every worker.
 */
#include "addon/browser/plugin/mrg_class.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "addon/browser/marker/marker_text.h"
#include "addon/browser/marker/page_marker.h"
#include "addon/browser/plugin/hover_hint.h"
#include "addon/browser/plugin/morrigal_module.h"
#include "addon/browser/plugin/plugin_identity.h"
#include "addon/browser/plugin/plugin_menus.h"
#include "addon/engine/base/engine_config.h"
#include "addon/engine/base/engine_log.h"
#include "addon/engine/online/crypt_url.h"
#include "addon/engine/settings/mconfig.h"
#include "addon/engine/wiring/mutex.h"
#include "common/archive/archive.h"
#include "platform/browser/shell_windows_object.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"
#include "platform/toolbar/global_text.h"
#include "platform/toolbar/plugin_server.h"

namespace mrg {
namespace {

using win::HRESULT;
using win::S_OK;

// Button ids as the host reports them: ButtonClick and MenuClick compare only the text before the
// first ':', so "MRGBUTTON:SHOW_BKMRG_BUTTON:x" matches kMrgButton.
constexpr const char* kMrgButton = "MRGBUTTON";
constexpr const char* kBkButton = "BKBUTTON";
constexpr const char* kSettingsButton = "SETTBUTTON";

std::string Lower(std::string text) {
    // Each byte is cast to unsigned char first, so bytes above 0x7F are valid arguments to
    // std::tolower.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Handed to the menu and option-page builders as their text function, so every text comes back
// unchanged.
std::string Identity(const std::string& text) { return text; }

// One thread's way to the toolbar: its settings through MConfigC (which readies COM on the
// thread) and its other operations through a plug-in server object of its own.
class HostCalls {
public:
    HostCalls() {
        // A failed CoCreateInstance leaves server_ empty; Connected() and Server() expose that,
        // and every caller tests Server() before using it.
        win::CoCreateInstance(win::CLSID_PluginServer, nullptr, win::CLSCTX_INPROC_SERVER | win::CLSCTX_LOCAL_SERVER,
                              win::IPluginServer::Iid, server_.ReleaseAndGetAddressOf());
    }
    bool Connected() const { return static_cast<bool>(server_); }
    // Any failed read returns dflt, so a missing key behaves exactly like its default.
    bool Bool(std::string_view key, bool dflt) {
        bool value = dflt;
        return config_.GetCfgBool(key, dflt ? 1 : 0, value) ? value : dflt;
    }
    int Int(std::string_view key, int dflt) {
        int value = dflt;
        return config_.GetCfgInt(key, dflt, value) ? value : dflt;
    }
    std::string Str(std::string_view key, std::string_view dflt = {}) {
        std::string value;
        // On a failed read the default is returned as given; with no default, the result is an
        // empty string.
        return config_.GetCfgStr(key, dflt, value) ? value : std::string(dflt);
    }
    MConfigC& Config() { return config_; }
    win::IPluginServer* Server() const { return server_.Get(); }
    // Returns an empty string when there is no server or the call fails. Callers treat empty the
    // same as state '0': DownloadCheck stops waiting, and DatabaseCheck takes its first branch.
    std::string DownloadState() {
        std::string state;
        if (server_ && win::SUCCEEDED(server_->GetDownloadState(std::string(kDownloadId), "STATE", &state))) return state;
        return {};
    }

private:
    // Initialised before the constructor body runs, so the thread is readied (per the class
    // comment) before CoCreateInstance.
    MConfigC config_{true};
    win::ComPtr<win::IPluginServer> server_;
};

// Write access creates the key if needed, while Read only opens it. Any exception is logged and
// becomes nullopt, so callers just test the optional.
std::optional<win::RegistryKey> MachinePluginKey(win::RegAccess access) {
    try {
        if (access == win::RegAccess::Write) return win::RegistryKey::Create(win::Hive::LocalMachine, kMachinePluginKey);
        return win::RegistryKey::Open(win::Hive::LocalMachine, kMachinePluginKey);
    } catch (const std::exception& e) {
        LogError(std::string("BKMRG machine key: ") + e.what());
        return std::nullopt;
    }
}

// Falls back to dflt when the key or the value is missing, or when opening the key throws.
std::string MachineValue(const char* name, const std::string& dflt) {
    auto key = MachinePluginKey(win::RegAccess::Read);
    return key ? key->ReadString(name).value_or(dflt) : dflt;
}

// Failures are logged and swallowed. If writing firstTime fails, the first-run branch will run
// again on the next load.
void SetMachineValue(const char* name, const std::string& value) {
    try {
        if (auto key = MachinePluginKey(win::RegAccess::Write)) key->WriteString(name, value);
    } catch (const std::exception& e) {
        LogError(std::string("BKMRG machine key write ") + name + ": " + e.what());
    }
}

// Counts as installed only when MainBin names a non-empty path that exists. The error_code
// overload turns a filesystem error into "not installed" instead of throwing.
bool BrenvickInstalled() {
    try {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, "Software\\Brenvick");
        auto bin = key ? key->ReadString("MainBin") : std::nullopt;
        std::error_code ec;
        return bin && !bin->empty() && std::filesystem::exists(*bin, ec);
    } catch (const std::exception& e) {
        LogError(std::string("Brenvick key: ") + e.what());
        return false;
    }
}

// Queues the database package in the toolbar's download queue.
bool QueueDatabase(HostCalls& host) {
    // Fails without queueing when no MRGALLDATALINK is configured or there is no server.
    // kDownloadId is the same id that DownloadState and DeleteDownload use.
    const std::string address = host.Str("MRGALLDATALINK");
    if (address.empty() || !host.Server()) return false;
    auto& module = MorrigalModule::Instance();
    // The package lands in an "update" folder under the module's host folder.
    const std::string folder = (module.HostFolder() / "update").string();
    return win::SUCCEEDED(host.Server()->QueueDownload(address, folder, "Morrigal Database", std::string(kDownloadId)));
}

// The rating colour a check result shows on the button.
int ColourOf(const std::optional<MDomainDataC>& result) { return result ? result->colour : 0; }

}  // namespace

// DWebBrowserEvents2 of the tab, handed to the object while it lives.
class TMRG_Class::BrowserSink final : public win::WebBrowserEvents {
public:
    // The owner pointer stays valid until Forget. DetachBrowser calls Forget before unadvising, so
    // an event already in flight finds nullptr and is dropped.
    explicit BrowserSink(TMRG_Class* owner) : owner_(owner) {}
    void Forget() {
        std::lock_guard hold(lock_);
        owner_ = nullptr;
    }
    // The cancel flag is never touched, so a navigation is never stopped here.
    void BeforeNavigate2(win::WebBrowser& browser, const std::string& url, bool&) override {
        Run([&](TMRG_Class* o) { o->OnBeforeNavigate2(browser, url); });
    }
    void NavigateComplete2(win::WebBrowser& browser, const std::string& url) override {
        Run([&](TMRG_Class* o) { o->OnNavigateComplete(browser, url); });
    }
    void DocumentComplete(win::WebBrowser& browser, const std::string& url) override {
        Run([&](TMRG_Class* o) { o->OnDocumentComplete(browser, url); });
    }

private:
    template <class Call>
    void Run(Call call) {
        // A COM reference is taken under lock_ so the owner stays alive for the whole handler. The
        // handler then runs outside the lock, because OnBeforeNavigate2 may call DetachBrowser,
        // and that reaches Forget, which takes this same lock.
        win::ComPtr<TMRG_Class> owner;
        {
            std::lock_guard hold(lock_);
            if (!owner_) return;
            owner = win::ComPtr<TMRG_Class>(owner_);
        }
        // Exceptions are logged here rather than propagated back into the browser's event call.
        try {
            call(owner.Get());
        } catch (const std::exception& e) {
            LogError(std::string("TMRG_Class browser event error ") + e.what());
        }
    }
    std::mutex lock_;  // guards owner_
    TMRG_Class* owner_;
};

// HTMLDocumentEvents2 of a marked result page: resting on a shield or clicking it opens the
// brief information window of its target (display flags 0x800, at the cursor).
class TMRG_Class::ShieldSink final : public win::HtmlDocumentEvents {
public:
    void onmouseover(const win::HtmlEventObj& e) override {
        if (auto target = ShieldTarget(e)) hint_.Over(*target, e.screenX, e.screenY);
    }
    void onmouseout(const win::HtmlEventObj& e) override {
        // Hides the hint only when the pointer leaves a shield; other elements' mouseout events
        // are ignored.
        if (ShieldTarget(e)) hint_.Out();
    }
    void onclick(const win::HtmlEventObj& e) override {
        if (auto target = ShieldTarget(e)) hint_.Click(*target, e.screenX, e.screenY);
    }

private:
    static std::optional<std::string> ShieldTarget(const win::HtmlEventObj& e) {
        // A shield is an element with id MRGMARKER and a non-empty targeturl attribute. Anything
        // else yields nullopt, and the event is ignored.
        if (!e.srcElement || e.srcElement->id() != "MRGMARKER") return std::nullopt;
        std::string target = e.srcElement->getAttribute("targeturl").value_or("");
        if (target.empty()) return std::nullopt;
        return target;
    }
    static void Show(const std::string& encodedTarget, int x, int y) {
        // targeturl is stored encoded, so it is decoded before the check. Nothing is shown without
        // a check result or a plug-in window.
        auto result = MorrigalModule::Instance().Check(UrlDecode(encodedTarget));
        auto windows = PluginWindows();
        if (!result || !windows) return;
        // Tells the info window the request came from a page shield rather than the toolbar
        // button.
        result->fromPageMarker = true;
        windows->ShowInfo(*result, 0x800, x, y, {});
    }
    // HoverHint is given Show as its callback and decides itself when to call it on over, out and
    // click.
    HoverHint hint_{&ShieldSink::Show};
};

TMRG_Class::TMRG_Class() = default;

TMRG_Class::~TMRG_Class() {
    LogInfo("TMRG_Class.Destroy start");
    // Set first so a DownloadCheck loop sees it on its next 300 ms poll and ends.
    stopping_ = true;
    DetachBrowser();
    std::vector<std::thread> threads;
    {
        std::lock_guard hold(lock_);
        // Threads are moved out under the lock but joined outside it, since a worker that needs
        // lock_ could otherwise deadlock against this join.
        threads.swap(threads_);
    }
    // Each worker holds a reference while it runs, so the last one to end may be the thread
    // that runs this destructor: that one is left to finish by itself.
    for (auto& t : threads) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

std::string TMRG_Class::Client() const {
    // Returns a copy under lock_, because CONNECTTOIE and InitPlugin can rewrite clientId_ from
    // another thread.
    std::lock_guard hold(lock_);
    return clientId_;
}

HRESULT TMRG_Class::GetPluginName(std::string* name) {
    if (name) *name = std::string(kPluginName);
    return S_OK;
}

HRESULT TMRG_Class::InitPlugin(const std::string& clientId) {
    std::lock_guard hold(lock_);
    clientId_ = clientId;
    // Client ids starting with "FORM" carry a number: "FORM123" gives clientWindow_ 123. Any other
    // id gives 0, and so does "FORM" followed by no digits.
    clientWindow_ = clientId.rfind("FORM", 0) == 0 ? std::strtol(clientId.c_str() + 4, nullptr, 10) : 0;
    return S_OK;
}

HRESULT TMRG_Class::GetButtonCount(int32_t* count) {
    // Always two buttons. The call also records in the machine key whether Brenvick is installed:
    // "2" if so, "1" if not.
    if (count) *count = 2;
    SetMachineValue("lastBKInst", BrenvickInstalled() ? "2" : "1");
    return S_OK;
}

bool TMRG_Class::PluginEnabled() {
    // Read fresh on each call, so switching the plug-in off takes effect on the next navigation.
    HostCalls host;
    return host.Bool("BKMRG_ALL", false);
}

HRESULT TMRG_Class::GetButtonParamsBin(int32_t index, win::ToolbarButtonParams* params) {
    if (!params) return S_OK;
    *params = {};
    try {
        HostCalls host;
        // Index 0 is the Morrigal button and 1 the Brenvick button. An out-of-range index or a
        // disabled plug-in leaves params zeroed.
        if (!host.Bool("BKMRG_ALL", false) || index < 0 || index > 1) return S_OK;
        auto& module = MorrigalModule::Instance();
        const bool mrg = index == 0;
        // Style values: 1 shows the picture, 2 the caption, 3 both, 0 hides the button. With no
        // stored value, Morrigal gets 3 and Brenvick gets 1, which is picture only.
        int style = host.Int(mrg ? "SHOW_BKMRG_BUTTON" : "SHOW_BRENV_BUTTON", mrg ? 3 : 1);
        const std::string client = Client();
        // The settings client always gets both picture and caption, whatever is stored.
        if (client == "SETTINGS") style = 3;
        const std::string display = mrg ? std::string(kLongName) : "Brenvick";
        params->id = mrg ? 99 : 100;
        params->kind = mrg ? 1 : 2;
        params->name = (mrg ? "MRGBUTTON:SHOW_BKMRG_BUTTON:" : "BKBUTTON:SHOW_BRENV_BUTTON:") + display;
        params->hint = params->title = display;
        if (style == 2 || style == 3) params->caption = display;
        if (style == 1 || style == 3) {
            // Without a database the Morrigal button shows the no-database picture instead of
            // colour 0.
            const ButtonBitmap& picture = mrg ? (module.DatabasePresent() ? module.ColourBitmap(0) : module.NoDatabaseBitmap())
                                              : module.BrenvickBitmap();
            params->bitmap = params->secondBitmap = picture.bmp;
        }
        // The tray client gets the tray menu; every other client gets the add-on menu.
        if (mrg) params->menu = client == "TRAY" ? TrayMenu(Identity) : AddonMenu(Identity);
        else params->menu = BrenvickMenu(Identity, BrenvickInstalled());
        params->visible = win::ToVariantBool(style > 0);
    } catch (const std::exception& e) {
        LogError(std::string("TMRG_Class.GetButtonParamsBin error ") + e.what());
    }
    return S_OK;
}

HRESULT TMRG_Class::GetOptions(std::string* pages, std::vector<uint8_t>* bitmap) {
    auto& module = MorrigalModule::Instance();
    if (pages) *pages = OptionPages(Identity, module.ModuleFile().string());
    if (bitmap) *bitmap = module.ColourBitmap(1).bmp;
    return S_OK;
}

HRESULT TMRG_Class::GetText(const std::string& name, const std::string& value, std::string* result) {
    if (!result) return S_OK;
    result->clear();
    try {
        auto& module = MorrigalModule::Instance();
        // Only the BKGETSUPPORTREPORT prefix test uses the upper-cased copy; every other command
        // must match exactly in case.
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        if (name == "GETDOMAININFO" || name == "GETUSERDORATING" || name == "GETDOMAINBLOCKED") {
            auto checked = value.empty() ? std::nullopt : module.Check(value.find("://") == std::string::npos ? "http://" + value : value);
            // Domains the user has no stored setting for answer with an empty result.
            if (!checked || !checked->inUserSettings) return S_OK;
            if (name == "GETDOMAININFO") *result = std::to_string(checked->colour);
            else if (name == "GETUSERDORATING") *result = checked->colorByUser ? "1" : "0";
            else if (checked->goByUser) *result = checked->goThere ? "0" : "1";
        } else if (name == "GETRATEWINDOWINFO") {
            *result = "1";  // no rating window of that handle exists in this process
        } else if (name == "GETDETAILSSUPPORTED") {
            *result = "1";
        } else if (name == "LONGNAME") {
            *result = std::string(kLongName);
        } else if (name == "GET_BRAND") {
            *result = "%BRAND";
        } else if (name == "START_SETTINGS") {
            HostCalls host;
            // Copies the current BKMRG_ALL value into BKMRG_SETTALL.
            host.Config().SetCfgBool("BKMRG_SETTALL", host.Bool("BKMRG_ALL", false), true);
        } else if (name == "MRG_REFRESH_BUTTON") {
            std::shared_ptr<win::WebBrowser> browser;
            {
                std::lock_guard hold(lock_);
                browser = browser_;
            }
            // With no attached tab it first tries to attach through INITEVENTS using its own
            // client id. The comma operator then clears anything that call wrote into result.
            if (browser) SetButton(module.Check(browser->LocationURL()));
            else GetText("INITEVENTS", Client(), result), result->clear();
        } else if (name == "ALLOW_EXIT") {
            auto windows = PluginWindows();
            // "NO" holds exit back while the update or thank-you window is open; an empty result
            // allows it.
            if (windows && (windows->UpdateWindowOpen() || windows->ThankYouWindowOpen())) *result = "NO";
        } else if (name == "CONNECTTOIE" || name == "INITEVENTS") {
            // A non-empty value names the client to look for, otherwise the stored id is used.
            // Nothing happens when a tab is already attached.
            const std::string client = value.empty() ? Client() : value;
            if (!client.empty() && !Attached()) {
                win::ComPtr<win::IShellWindows> windows;
                long count = 0;
                if (win::SUCCEEDED(win::CoCreateInstance(win::CLSID_ShellWindows, nullptr, win::CLSCTX_ALL,
                                                         win::IShellWindows::Iid, windows.ReleaseAndGetAddressOf())) &&
                    win::SUCCEEDED(windows->get_Count(&count))) {
                    // Walks the shell windows from last to first and attaches to the first tab
                    // whose toolbar client-id property matches. The matching id becomes this
                    // object's client id.
                    for (long i = count - 1; i >= 0; --i) {
                        std::shared_ptr<win::WebBrowser> browser;
                        if (win::FAILED(windows->Item(i, &browser))) continue;
                        if (browser && browser->GetProperty(win::kToolbarClientIdProperty) == client) {
                            {
                                std::lock_guard hold(lock_);
                                clientId_ = client;
                            }
                            AttachBrowser(browser);
                            break;
                        }
                    }
                }
            }
        } else if (name == "CHECK_UPDATE") {
            // Behaves exactly like choosing UPDATE_SIG from the Morrigal button's menu.
            MenuClick(kMrgButton, "UPDATE_SIG");
        } else if (name == "GET_ACTVERSION") {
            *result = module.DatabaseVersion();
        } else if (upper.rfind("BKGETSUPPORTREPORT", 0) == 0 || name == "SETTINGS") {
            // The Brenvick report lives with Brenvick, which this system does not ship.
        } else {
            // Unknown commands are only logged; result stays cleared.
            LogInfo("TMRG_Class.GetText unknown command " + name);
        }
    } catch (const std::exception& e) {
        LogError("TMRG_Class.GetText " + name + " error " + e.what());
    }
    return S_OK;
}

void TMRG_Class::DatabaseCheck() {
    HostCalls host;
    const std::string state = host.DownloadState();
    auto windows = PluginWindows();
    auto tell = [&](const std::string& text) {
        LogInfo("TMRG_Class.DatabaseCheck: " + text);
        if (windows) windows->Message(text, std::string(kLongName), MessageKind::Information);
    };
    const std::string cantWork =
        "Morrigal can't work, because your database has not been downloaded correctly.\n"
        "To download the database, please click on the \"Update\" button on the Update form.";
    // Both branches give the same message and open the update window. Any state other than empty,
    // '0' or '3' first has its queued download deleted.
    if (state.empty() || state[0] == '0' || state[0] == '3') {
        tell(cantWork);
        if (windows) windows->ShowUpdateWindow();
    } else {
        if (host.Server()) host.Server()->DeleteDownload(std::string(kDownloadId));
        tell(cantWork);
        if (windows) windows->ShowUpdateWindow();
    }
}

HRESULT TMRG_Class::ButtonClick(const std::string& buttonId) {
    try {
        // Text up to the first ':' is the button id; an id with no ':' is used whole.
        const std::string id = buttonId.substr(0, buttonId.find(':'));
        if (id == kMrgButton) {
            // Without a database the click explains the problem and opens the update window
            // instead of showing site information.
            if (!MorrigalModule::Instance().DatabasePresent()) DatabaseCheck();
            else ShowInfoForCurrentPage();
        } else if (id == kSettingsButton) {
            HostCalls host;
            int32_t shown = 0;
            // A click on the Brenvick button matches neither branch and does nothing.
            if (host.Server()) host.Server()->ShowPluginSettings(std::string(kPluginName), Client(), &shown);
        }
    } catch (const std::exception& e) {
        LogError(std::string("TMRG_Class.ButtonClick error ") + e.what());
    }
    return S_OK;
}

void TMRG_Class::ShowInfoForCurrentPage() {
    std::shared_ptr<win::WebBrowser> browser;
    {
        std::lock_guard hold(lock_);
        browser = browser_;
    }
    // Nothing is shown while no tab is attached or the current address yields no check result.
    if (!browser) return;
    auto result = MorrigalModule::Instance().Check(browser->LocationURL());
    if (!result) return;
    uint32_t flags = 0x200;
    int x = 0, y = 0;
    // When the host's button-rectangle text parses, the window is placed just below the button
    // with flags 0x6400. For left 100, top 5, height 22 it opens at x 110, y 27. Otherwise it uses
    // flags 0x200 at 0,0.
    if (auto rect = win::GetGlobalText(win::kButtonRectText); rect && win::ParseButtonRect(*rect)) {
        auto r = *win::ParseButtonRect(*rect);
        flags = 0x6400;
        x = r.left + 10;
        y = r.top + r.height;
    }
    if (auto windows = PluginWindows()) windows->ShowInfo(*result, flags, x, y, {});
}

HRESULT TMRG_Class::MenuClick(const std::string& buttonId, const std::string& menuId) {
    try {
        auto& module = MorrigalModule::Instance();
        const std::string button = buttonId.substr(0, buttonId.find(':'));
        HostCalls host;
        if (button == kMrgButton) {
            // These four items need the database. Without it, any of them runs DatabaseCheck;
            // RATE_SITE and NEVER_WARN have no branch of their own.
            const bool needsData = menuId == "VIEW_SIT" || menuId == "RATE_SITE" || menuId == "NEVER_WARN" ||
                                   menuId == "UPDATE_SIG";
            if (needsData && !module.DatabasePresent()) {
                DatabaseCheck();
            } else if (menuId == "VIEW_SIT") {
                ShowInfoForCurrentPage();
            } else if (menuId == "UPDATE_SIG") {
                if (auto windows = PluginWindows()) windows->ShowUpdateWindow();
            } else if (menuId == "SETTINGS") {
                int32_t shown = 0;
                if (host.Server()) host.Server()->ShowPluginSettings(std::string(kPluginName), Client(), &shown);
            } else if (menuId == "SUPP_CENTER") {
                const std::string page = host.Str("MRG_SUPPORTCENTER");
                // The support page is opened with an empty client id; HELP, ABOUT and LINK_ pass
                // this object's client.
                if (!page.empty() && host.Server()) host.Server()->Navigate(std::string(), page, win::VARIANT_TRUE);
            }
        } else if (button == kBkButton) {
            if (menuId == "HELP" || menuId == "ABOUT") {
                const std::string page = host.Str(menuId == "HELP" ? "WEBBRENVICKHELP" : "WEBBRENVICKABOUT");
                if (!page.empty() && host.Server()) host.Server()->Navigate(Client(), page, win::VARIANT_TRUE);
            } else if (menuId.rfind("LINK_", 0) == 0 && host.Server()) {
                host.Server()->Navigate(Client(), menuId.substr(5), win::VARIANT_TRUE);
            } else if (menuId == "BK_INSTALL" && host.Server()) {
                // Rebuilds the Brenvick menu from the current install state.
                host.Server()->SetButtonMenu(std::string(kPluginName), Client(), kBkButton,
                                             BrenvickMenu(Identity, BrenvickInstalled()));
            }
        }
    } catch (const std::exception& e) {
        LogError(std::string("TMRG_Class.MenuClick error ") + e.what());
    }
    return S_OK;
}

HRESULT TMRG_Class::ImportDefaultConfig(std::string* text) {
    if (!text) return S_OK;
    // Returns the embedded CONFIG resource, or an empty text when the module has none.
    auto config = MorrigalModule::Instance().Resources().FindRcData("CONFIG");
    *text = config.value_or(std::string());
    return S_OK;
}

// Copies host settings into the shared module. Each search engine's switch is read under its own
// key, indexed by SearchEngine.
void TMRG_Class::ReadFlags() {
    HostCalls host;
    auto& module = MorrigalModule::Instance();
    module.askWarning = host.Bool("ASK_WARNING", false);
    module.askDangerous = host.Bool("ASK_DANGEROUS", true);
    module.useGoogle = host.Bool("USE_GOOGLE", false);
    module.usePhishTank = host.Bool("USE_PHISHTANK", false);
    EngineSwitches switches{};
    for (int i = 0; i < kSearchEngineCount; ++i)
        switches[i] = host.Bool(EngineSwitchKey(static_cast<SearchEngine>(i)), false);
    module.SetSwitches(switches);
    // Timeouts are replaced only by positive values, so a missing or zero setting keeps the
    // module's current value.
    if (int t = host.Int("INFO_TIMEOUT", 0); t > 0) module.infoTimeoutMs = t;
    if (int t = host.Int("INFO_TB_TIMEOUT", 0); t > 0) module.infoToolbarTimeoutMs = t;
    std::string blocked = host.Str("BLOCKED_URL");
    std::lock_guard hold(lock_);
    // Without a configured BLOCKED_URL the blocked-page template is "about:blank".
    blockedTemplate_ = blocked.empty() ? "about:blank" : blocked;
}

void TMRG_Class::DownloadDatabaseStep(bool waitForToolbar) {
    // Runs once per machine. firstTime is cleared before the data test, so later calls return at
    // once even if queueing fails below.
    if (MachineValue("firstTime", "1") != "1") return;
    SetMachineValue("firstTime", "0");
    SetMachineValue("TVT5_SUPPORT", "1");
    LogInfo("DownloadDB firstTime flag");
    auto& module = MorrigalModule::Instance();
    std::error_code ec;
    // No download is needed when index.dat is already unpacked or the module embeds a DOMAINS
    // resource.
    if (std::filesystem::exists(module.DataFolder() / "domains" / "index.dat", ec) ||
        module.Resources().FindRcData("DOMAINS"))
        return;
    (void)waitForToolbar;  // the host's objects are ready as soon as they can be made
    HostCalls host;
    // Only marks the download pending; no DownloadCheck is started here.
    if (QueueDatabase(host)) module.databasePending = true;
}

HRESULT TMRG_Class::PluginLoaded() {
    try {
        auto& module = MorrigalModule::Instance();
        HostCalls host;
        // Without a server every later step is skipped, including ReadFlags and loading data.
        if (!host.Connected()) {
            LogError("TMRG_Class.PluginLoaded: no toolbar host; the add-on stays passive");
            return S_OK;
        }
        std::error_code ec;
        const bool indexPresent = std::filesystem::exists(module.DataFolder() / "domains" / "index.dat", ec);
        if (MachineValue("firstTime", "1") == "1") {
            SetMachineValue("firstTime", "0");
            SetMachineValue("TVT5_SUPPORT", "1");
            // On first run with no index and no embedded DOMAINS, the package is queued and
            // DownloadCheck waits for it and unpacks it.
            if (!indexPresent && !module.Resources().FindRcData("DOMAINS") && QueueDatabase(host)) {
                module.databasePending = true;
                StartThread([this] { DownloadCheck(); });
            }
        } else if (const std::string state = host.DownloadState(); !state.empty() && state[0] == '3' && !indexPresent) {
            StartThread([this] { DownloadCheck(); });
        }
        ReadFlags();
        // Data is loaded in the background only when no download is pending, because DownloadCheck
        // loads it itself after unpacking. A successful load removes the ALLOW_EXIT global text.
        if (module.EnsureEngine() && !module.databasePending) {
            StartThread([] {
                if (MorrigalModule::Instance().LoadData()) win::RemoveGlobalText(std::string(kPluginName) + "_ALLOW_EXIT");
            });
        }
    } catch (const std::exception& e) {
        LogError(std::string("TMRG_Class.PluginLoaded error ") + e.what());
    }
    return S_OK;
}

HRESULT TMRG_Class::RefreshConfig() {
    try {
        HostCalls host;
        auto* server = host.Server();
        if (!server) return S_OK;
        const std::string plugin(kPluginName);
        auto& module = MorrigalModule::Instance();
        // Pushes option pages and both menus even when the plug-in is off; only button visibility
        // depends on BKMRG_ALL.
        server->SetPluginText(plugin, "SETTINGS", OptionPages(Identity, module.ModuleFile().string()), 0);
        server->SetButtonMenu(plugin, Client(), kMrgButton, AddonMenu(Identity));
        server->SetButtonMenu(plugin, Client(), kBkButton, BrenvickMenu(Identity, BrenvickInstalled()));
        const bool enabled = host.Bool("BKMRG_ALL", false);
        if (enabled) ReadFlags();
        server->ShowButton(plugin, Client(), kMrgButton, win::ToVariantBool(enabled));
        for (auto [button, key, caption, picture] :
             {std::tuple{kSettingsButton, "SHOW_BKMRGSETT_BUTTON", "Settings", &module.SettingsBitmap()},
              std::tuple{kBkButton, "SHOW_BRENV_BUTTON", "Brenvick", &module.BrenvickBitmap()}}) {
            // Bit 1 of the style shows the picture and bit 2 the caption. Style 2, for example,
            // shows the button with an empty picture and its caption; a disabled plug-in forces 0,
            // which hides it.
            const int style = enabled ? host.Int(key, 0) : 0;
            server->ShowButton(plugin, Client(), button, win::ToVariantBool(style != 0));
            if (style == 0) continue;
            server->TextEvent(plugin, Client(), "SET_BMP", button, (style & 1) ? picture->hex : std::string());
            server->SetButtonCaption(plugin, Client(), button, (style & 2) ? caption : "");
        }
    } catch (const std::exception& e) {
        LogError(std::string("TMRG_Class.RefreshConfig error ") + e.what());
    }
    return S_OK;
}

namespace {

// Unpacks a cabinet into the folder; the archive's error or empty. The files stay writable by
// their owner only: a database every user could write would let one user rate sites for all.
std::string Unpack(const std::filesystem::path& cabinet, const std::filesystem::path& folder, int kind) {
    nv::TArchive archive;
    archive.SetFileName(cabinet.string());
    // Kind 0 skips SetArchiveType and leaves the type to the archive.
    if (kind && !archive.SetArchiveType(kind)) return archive.LastError();
    // An empty error text is replaced by "failed", so callers can treat an empty return as
    // success.
    if (!archive.DecompressToDir(folder.string(), {}, false)) return archive.LastError().empty() ? "failed" : archive.LastError();
    return {};
}

}  // namespace

void TMRG_Class::DownloadCheck() {
    // At most one run at a time. If the mutex is not acquired within 500 ms this run returns
    // without touching databasePending.
    MMutexC mutex("MTX_DownCheckThread_Execute");
    if (!mutex.Acquire(500)) return;
    auto& module = MorrigalModule::Instance();
    HostCalls host;
    const auto file = module.DownloadFile(host.Str("MRGALLDATALINK"));
    std::error_code ec;
    for (;;) {
        const std::string state = host.DownloadState();
        // Polls every 300 ms. It stops on shutdown, on an empty or '0' state, or once the state
        // starts with '3' and the downloaded file exists.
        if (stopping_ || state.empty() || state[0] == '0' || (state[0] == '3' && std::filesystem::exists(file, ec))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const auto domains = module.DataFolder() / "domains";
    if (std::filesystem::exists(file, ec)) {
        std::filesystem::create_directories(domains, ec);
        std::string error;
        // The outer cabinet gets two attempts 1111 ms apart; error keeps the last failure.
        for (int attempt = 0; attempt < 2; ++attempt) {
            error = Unpack(file, domains, 0);
            if (error.empty()) break;
            LogError("TDownCheckThread.Execute: extract updateFile cab error: " + error);
            std::this_thread::sleep_for(std::chrono::milliseconds(1111));
        }
        const auto inner = domains / "domains.dat";  // itself a cabinet
        if (error.empty() && std::filesystem::exists(inner, ec)) {
            // The inner cabinet is unpacked with the type detected from the outer one. Both files
            // are removed only when that succeeds.
            const int cabinetKind = nv::TArchive(file.string()).ArchiveType();
            if (std::string innerError = Unpack(inner, domains, cabinetKind); innerError.empty()) {
                std::filesystem::remove(inner, ec);
                std::filesystem::remove(file, ec);
            } else {
                LogError("TDownCheckThread.Execute: extract domains.dat error: " + innerError);
            }
        }
    }
    // Cleared whatever the unpack result, so a failed download does not block later data loads.
    module.databasePending = false;
    if (module.LoadData()) {
        win::RemoveGlobalText(std::string(kPluginName) + "_ALLOW_EXIT");
        // Every instance recolours its button (TRefreshButtonsThread).
        if (host.Server())
            host.Server()->TextEvent(std::string(kPluginName), std::string(), "REPEAT", "MRG_REFRESH_BUTTON", std::string());
    }
    mutex.Release();
}

void TMRG_Class::StartThread(std::function<void()> body) {
    // The worker keeps a COM reference to this object until its body ends, so the object outlives
    // every thread it starts.
    win::ComPtr<TMRG_Class> self(this);
    std::lock_guard hold(lock_);
    // Threads stay in threads_ until the destructor joins them; finished threads are not removed
    // before then.
    threads_.emplace_back([self, body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& e) {
            LogError(std::string("TMRG_Class thread error ") + e.what());
        }
    });
}

bool TMRG_Class::Attached() const {
    std::lock_guard hold(lock_);
    return browser_ != nullptr;
}

void TMRG_Class::AttachBrowser(std::shared_ptr<win::WebBrowser> browser) {
    if (!browser) return;
    {
        std::lock_guard hold(lock_);
        // Only the first tab is kept; later attach calls are logged and ignored.
        if (browser_) {
            LogInfo("TMRG_Class.InitEvents.Client IE allready assigned");
            return;
        }
        browser_ = browser;
        browserSink_ = std::make_shared<BrowserSink>(this);
        // Advise returns the cookie that DetachBrowser later hands to Unadvise.
        browserCookie_ = browser->Advise(browserSink_);
    }
    // Catch up with the page already shown.
    const std::string address = browser->LocationURL();
    {
        std::lock_guard hold(lock_);
        history_.Add(address, std::chrono::steady_clock::now());
    }
    // The handlers run outside lock_ because they take it themselves. Document complete is
    // replayed only when the tab has finished loading.
    OnNavigateComplete(*browser, address);
    if (!browser->Busy()) OnDocumentComplete(*browser, address);
}

void TMRG_Class::DetachBrowser() {
    std::shared_ptr<win::WebBrowser> browser;
    std::shared_ptr<BrowserSink> sink;
    uint32_t cookie = 0;
    std::vector<std::pair<win::HtmlDocument, uint32_t>> documents;
    {
        std::lock_guard hold(lock_);
        // Everything is moved out under the lock, so a second call finds nothing left to undo.
        browser = std::move(browser_);
        sink = std::move(browserSink_);
        cookie = std::exchange(browserCookie_, 0);
        documents.swap(documentSinks_);
    }
    // Forget comes before Unadvise, so an event racing in meanwhile finds no owner.
    if (sink) sink->Forget();
    if (browser && cookie) browser->Unadvise(cookie);
    for (auto& [document, documentCookie] : documents) document.Unadvise(documentCookie);
}

void TMRG_Class::SetButton(const std::optional<MDomainDataC>& result) {
    // Colour 4 selects the no-database picture. With a database, a missing result gives colour 0.
    const int colour = MorrigalModule::Instance().DatabasePresent() ? ColourOf(result) : 4;
    // Stored even when there is no server to show it.
    buttonColour_ = colour;
    HostCalls host;
    if (!host.Server()) return;
    auto& module = MorrigalModule::Instance();
    const std::string hex = colour == 4 ? module.NoDatabaseBitmap().hex : module.ColourBitmap(static_cast<uint8_t>(colour)).hex;
    host.Server()->TextEvent(std::string(kPluginName), Client(), "SET_BMP", kMrgButton, hex);
}

void TMRG_Class::OnBeforeNavigate2(win::WebBrowser& browser, const std::string& address) {
    const auto start = std::chrono::steady_clock::now();
    // A disabled plug-in detaches from the tab, so no further navigation events reach this object.
    if (!PluginEnabled()) {
        DetachBrowser();
        return;
    }
    auto& module = MorrigalModule::Instance();
    const bool subFrame = !browser.IsTopLevel();
    int frameNumber = -1;
    if (subFrame) {
        // Each top-level navigation resets the counter to -1, so its sub-frames are numbered 0, 1,
        // 2 and so on. The number is stored on the frame as BKMRG_IE_ID.
        frameNumber = ++subFrameCounter_;
        browser.PutProperty("BKMRG_IE_ID", std::to_string(frameNumber));
    } else {
        subFrameCounter_ = -1;
        std::lock_guard hold(lock_);
        history_.Add(address, start);
    }
    auto result = module.Check(address);
    if (!result) return;
    if (!subFrame) {
        std::lock_guard hold(lock_);
        // Remembered so OnNavigateComplete can skip a second check of the same address.
        checkedAddress_ = address;
        checkedColour_ = result->colour;
    }
    switch (StepForColour(result->colour, module.askWarning, module.askDangerous)) {
        case NavigationStep::Ask:
            AskDomain(address, subFrame, *result, frameNumber);
            // After a warning, a top-level page still gets the button and last-OK steps below.
            [[fallthrough]];
        case NavigationStep::OnlineCheck:
        case NavigationStep::ButtonOnly:
            if (!subFrame) {
                {
                    std::lock_guard hold(lock_);
                    // Addresses with colour 2 or 3 are not recorded as last OK.
                    if (result->colour != 3 && result->colour != 2) lastOk_.Put(address, start);
                }
                SetButton(result);
            }
            break;
    }
    LogInfo("TMRG_Class.OnBeforeNavigate2.End ticks=" +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
}

void TMRG_Class::AskDomain(const std::string& address, bool subFrame, const MDomainDataC& result, int frameNumber) {
    WarningFacts facts;
    facts.neverWarn = result.neverWarn;
    facts.goThere = result.goThere;
    facts.goByUser = result.goByUser;
    WarningRequest request;
    {
        std::lock_guard hold(lock_);
        facts.isLastAllowedDomain = result.domain == lastAllowedDomain_;
        // A sub-frame goes back to the blocked-page address built from the template. A top page's
        // back address comes from history further down.
        request.backAddress = subFrame ? BlockedPageAddress(blockedTemplate_, address, result.domain)
                                       : std::string();
        request.clientId = clientId_;
    }
    const WarningDecision decision = DecideWarning(facts);
    if (decision == WarningDecision::GoOn) return;
    if (decision == WarningDecision::ShowDetailsPage) {
        HostCalls host;
        // The details address is MRG_DETAILS followed by the lower-cased, percent-encoded domain,
        // so "Example.ORG" appends "example.org".
        const std::string details = host.Str("MRG_DETAILS") + PercentEncode(Lower(result.domain));
        std::shared_ptr<win::WebBrowser> browser;
        {
            std::lock_guard hold(lock_);
            browser = browser_;
        }
        if (browser) browser->Navigate(details);
        return;
    }
    if (!subFrame) {
        std::lock_guard hold(lock_);
        // History supplies the back address, given this navigation's blocked-page address.
        request.backAddress = history_.TakeBackAddress(BlockedPageAddress(blockedTemplate_, address, result.domain));
    }
    request.address = address;
    request.domain = result.domain;
    request.frameNumber = frameNumber;
    request.result = result;
    LogInfo("TMRG_Class.AskDomain warning for " + result.domain);
    if (auto windows = PluginWindows()) windows->ShowWarning(request);
}

void TMRG_Class::OnNavigateComplete(win::WebBrowser& browser, const std::string& address) {
    // Only top-level pages are handled; sub-frames return at once.
    if (!browser.IsTopLevel()) return;
    navigationComplete_ = true;
    std::vector<std::pair<win::HtmlDocument, uint32_t>> documents;
    std::string checked;
    uint8_t checkedColour = 0;
    {
        std::lock_guard hold(lock_);
        documents.swap(documentSinks_);
        lastOk_.LastUser(std::chrono::steady_clock::now());
        checked = checkedAddress_;
        checkedColour = checkedColour_;
    }
    // The previous page's shield sinks are dropped before a new page may get one.
    for (auto& [document, cookie] : documents) document.Unadvise(cookie);
    auto& module = MorrigalModule::Instance();
    // A top page whose address changed since OnBeforeNavigate2, such as a redirect, is checked
    // again. It acts only when the colour differs and calls for a warning.
    if (address != checked) {
        auto result = module.Check(address);
        if (result && result->colour != checkedColour &&
            StepForColour(result->colour, module.askWarning, module.askDangerous) == NavigationStep::Ask) {
            SetButton(result);
            AskDomain(address, false, *result, -1);
        }
    }
    if (ResultPageEngine(Lower(address), module.Switches())) {
        auto document = browser.Document();
        win::DocumentEventOptions options;
        // Clicks on shields are cancelled so they open the hint instead of the link.
        options.cancelClickSelector = "#MRGMARKER";
        const uint32_t cookie = document.Advise(std::make_shared<ShieldSink>(), options);
        // A zero cookie means the advise failed, and that sink is not kept.
        if (cookie) {
            std::lock_guard hold(lock_);
            documentSinks_.emplace_back(document, cookie);
        }
    }
}

void TMRG_Class::OnDocumentComplete(win::WebBrowser& browser, const std::string& address) {
    if (!browser.IsTopLevel()) return;
    navigationComplete_ = false;
    // Uses the tab's current location rather than the event's address.
    SetButton(MorrigalModule::Instance().Check(browser.LocationURL()));
    MarkPage(address);
}

void TMRG_Class::MarkPage(const std::string& address) {
    auto& module = MorrigalModule::Instance();
    const std::string lower = Lower(address);
    auto engine = ResultPageEngine(lower, module.Switches());
    // Only result pages of search engines that are switched on get shields.
    if (!engine) return;
    std::shared_ptr<win::WebBrowser> browser;
    {
        std::lock_guard hold(lock_);
        browser = browser_;
    }
    if (!browser) return;
    // Each result target is rated through the module. Targets with no check result get nullopt.
    PageMarker marker([&module](const std::string& target) -> std::optional<TargetRating> {
        auto result = module.Check(target);
        if (!result) return std::nullopt;
        return TargetRating{result->colour, result->goThere};
    });
    MarkingReport report = marker.Mark(browser->Document(), lower, *engine);
    LogInfo("TPageMarkerThread marked " + std::to_string(report.shields) + " results of " + address);
}

}  // namespace mrg
