// The toolbar host: loads the plug-ins (in-process COM servers), keeps one plug-in object per
// toolbar instance (a client id: a browser tab, the option pages "SETTINGS", the tray "TRAY"),
// keeps each instance's buttons as the plug-in describes and changes them, and serves what
// plug-ins ask of the toolbar (IPluginServerHost): buttons, text events, navigation, option
// pages and the download queue. Where the buttons are drawn is the view's business
// (ToolbarView): the browser's toolbar, a snapshot, a test.
//
// An instance is made in this order: GetPluginName; ImportDefaultConfig (the first instance of
// a plug-in only: its defaults go to the settings store); InitPlugin(client id);
// GetButtonCount; GetButtonParamsBin for each button; GetOptions (kept as the plug-in's
// "SETTINGS" text); PluginLoaded. RefreshConfig runs on every instance after the option pages
// changed a setting (SettingsChanged).
//
// Threads: plug-ins may call the host from any thread, also while the host calls them. The
// host never holds lock_ while it calls a plug-in or the view; text events that call back into
// plug-ins ("REPEAT") run on the host's call thread, in the order they came.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com/com_types.h"
#include "platform/com/unknown.h"
#include "platform/toolbar/download_queue.h"
#include "platform/toolbar/global_text.h"
#include "platform/toolbar/plugin_server.h"
#include "platform/toolbar/toolbar_plugin.h"

namespace win {

// A button of one plug-in in one instance, as the toolbar shows it.
struct ToolbarButton {
    std::string plugin;
    std::string id;            // the name up to its first ":" ("MRGBUTTON")
    std::string styleSetting;  // between the first and second ":" of the name
    int32_t buttonId = 0;
    int32_t kind = 0;
    std::string caption, hint, menu, title;
    bool visible = false;
    std::vector<uint8_t> picture;     // a BMP file image; empty: none
    std::vector<uint8_t> background;  // a BMP file image; empty: none
};

// Where the toolbar is drawn and what it does for plug-ins beyond its own state.
class ToolbarView {
public:
    virtual ~ToolbarView() = default;
    virtual void ButtonChanged(const std::string& /*clientId*/, const ToolbarButton& /*button*/) {}
    // Opens the address in that client's browser (an empty client: the current one).
    virtual bool Navigate(const std::string& /*clientId*/, const std::string& /*address*/) { return false; }
    // Shows the plug-in's option pages (the "SETTINGS" text of the plug-in).
    virtual bool ShowSettings(const std::string& /*plugin*/, const std::string& /*clientId*/) { return false; }
    // The button's rectangle on the screen, when it is drawn.
    virtual std::optional<ButtonRect> RectOf(const std::string& /*clientId*/, const ToolbarButton& /*button*/) {
        return std::nullopt;
    }
};

// A plug-in to load: its module (registered through its DllRegisterServer when given) and
// its class.
struct PluginModule {
    std::filesystem::path file;  // empty: the class is registered already
    CLSID clsid;
};

class ToolbarHost : public IPluginServerHost, public std::enable_shared_from_this<ToolbarHost> {
public:
    using LogFn = std::function<void(std::string_view)>;
    struct Options {
        LogFn log;                  // unset: standard error
        std::string downloadCaFile;  // extra CA bundle for downloads (tests)
        // The host program's folder (its "update" folder takes downloads the host makes
        // itself); empty: the running program's.
        std::filesystem::path programFolder;
    };
    static std::shared_ptr<ToolbarHost> Create(Options options);
    ~ToolbarHost() override;

    // Registers the host's class objects in this process (plug-in server, application,
    // settings scripting) and attaches itself to the plug-in server objects. False (logged)
    // when a class object could not be registered.
    bool Start();
    // Releases every instance and revokes the class objects.
    void Stop();
    bool IsInitialized() const;

    void SetView(std::shared_ptr<ToolbarView> view);
    // Registers (when a file is given) and remembers the plug-in; existing clients get an
    // instance of it (without clients, one instance is made and released to learn the
    // plug-in's name and defaults). False (logged) when it could not be registered or created.
    bool AddPlugin(const PluginModule& module);
    // One instance of every plug-in for the client; false when the client exists.
    bool AddClient(const std::string& clientId);
    void RemoveClient(const std::string& clientId);
    std::vector<std::string> Clients() const;
    // Releases every instance and makes them again ("CLEAR_CACHE").
    void ReloadPlugins();

    std::vector<ToolbarButton> Buttons(const std::string& clientId) const;
    std::optional<ToolbarButton> Button(const std::string& clientId, const std::string& buttonId) const;
    std::vector<std::string> PluginNames() const;
    // The module file of a loaded plug-in, as its class registration names it.
    std::optional<std::filesystem::path> PluginFile(const std::string& plugin) const;

    // The toolbar's calls on a plug-in instance (logged when the plug-in fails them).
    std::optional<std::string> GetText(const std::string& plugin, const std::string& clientId, const std::string& name,
                                       const std::string& value);
    bool ButtonClick(const std::string& clientId, const std::string& buttonId);
    bool MenuClick(const std::string& clientId, const std::string& buttonId, const std::string& menuId);
    // RefreshConfig on every instance of the plug-in.
    void SettingsChanged(const std::string& plugin);

    DownloadQueue& Downloads() { return downloads_; }
    std::filesystem::path UpdateFolder() const;
    // Runs the task on the host's call thread after those before it.
    void Post(std::function<void()> task);
    // Waits until the call thread has run what was posted before (tests, snapshots).
    void Drain();

    // IPluginServerHost
    HRESULT SetButtonCaption(const std::string& plugin, const std::string& clientId, const std::string& button,
                             const std::string& caption) override;
    HRESULT ShowButton(const std::string& plugin, const std::string& clientId, const std::string& button,
                       bool visible) override;
    HRESULT SetButtonMenu(const std::string& plugin, const std::string& clientId, const std::string& button,
                          const std::string& menu) override;
    HRESULT TextEvent(const std::string& plugin, const std::string& clientId, const std::string& command,
                      const std::string& target, const std::string& text) override;
    HRESULT Navigate(const std::string& clientId, const std::string& address, VARIANT_BOOL flags) override;
    HRESULT ShowPluginSettings(const std::string& plugin, const std::string& clientId, int32_t* result) override;
    HRESULT QueueDownload(const std::string& address, const std::string& folder, const std::string& title,
                          const std::string& id) override;
    HRESULT GetDownloadState(const std::string& id, const std::string& what, std::string* state) override;
    HRESULT DeleteDownload(const std::string& id) override;

    void Log(std::string_view line) const;

private:
    explicit ToolbarHost(Options options);

    struct Plugin {
        PluginModule module;
        std::string name;
        bool defaultsImported = false;
    };
    struct Instance {
        std::string plugin;
        std::string clientId;
        ComPtr<IToolbarPlugin> object;
        std::vector<ToolbarButton> buttons;
    };

    std::optional<Instance> MakeInstance(Plugin& plugin, const std::string& clientId);
    // Changes the buttons a call addresses (every client for an empty client id) and tells the view.
    HRESULT ChangeButtons(const std::string& plugin, const std::string& clientId, const std::string& button,
                          const std::function<void(ToolbarButton&)>& change);
    std::vector<ComPtr<IToolbarPlugin>> InstancesOf(const std::string& plugin, const std::string& clientId) const;
    ComPtr<IToolbarPlugin> InstanceOf(const std::string& plugin, const std::string& clientId) const;
    std::shared_ptr<ToolbarView> View() const;
    void CallLoop();

    Options options_;
    DownloadQueue downloads_;
    mutable std::mutex lock_;  // guards plugins_, instances_, clients_, view_, started_, cookies_
    std::vector<Plugin> plugins_;
    std::vector<Instance> instances_;
    std::vector<std::string> clients_;  // in the order they came
    std::shared_ptr<ToolbarView> view_;
    bool started_ = false;
    std::vector<uint32_t> cookies_;

    std::mutex callLock_;  // guards calls_, callsRunning_, stopping_
    std::condition_variable callsChanged_;
    std::deque<std::function<void()>> calls_;
    bool callRunning_ = false;
    bool stopping_ = false;
    std::thread callThread_;
};

// Hexadecimal text of a BMP image (two digits a byte, either case) to its bytes; nothing
// for an odd length or a character that is no hexadecimal digit.
std::optional<std::vector<uint8_t>> BytesFromHex(std::string_view hex);
// "<id>:<style setting>:<display name>" split into its parts (missing parts empty).
void SplitButtonName(std::string_view name, std::string& id, std::string& styleSetting, std::string& displayName);

}  // namespace win
