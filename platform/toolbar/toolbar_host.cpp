/*
 * Runs plug-in objects for toolbar clients, with one instance per plug-in module and client.
 * plugins_ holds the modules and the names learned from their first instance. instances_ holds
 * each instance with its buttons, and clients_ holds the known ids; lock_ guards all three.
 * Plug-in objects are created and released outside that lock. Button changes from plug-ins go
 * through ChangeButtons, which edits the stored copies and then tells the view. A separate call
 * thread runs tasks queued by Post in order, and Drain waits until that queue is empty and idle.
 */
#include "platform/toolbar/toolbar_host.h"

#include <dlfcn.h>

#include <algorithm>

#include <iostream>

#include "platform/com/com_runtime.h"
#include "platform/toolbar/config_store.h"
#include "platform/toolbar/toolbar_objects.h"

namespace win {

// Reads two hex digits per byte, high digit first, in either case. An odd length or any other
// character gives nothing; an empty string gives an empty vector. Example: "0aF0" gives {0x0A,
// 0xF0}.
std::optional<std::vector<uint8_t>> BytesFromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = digit(hex[i]), low = digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

// Splits at the first two colons, and the display part keeps any further colons. Example:
// "btn:s1:My:Name" gives "btn", "s1" and "My:Name". "btn" alone leaves the style and display
// empty, and "btn:s1" leaves only the display empty.
void SplitButtonName(std::string_view name, std::string& id, std::string& styleSetting, std::string& displayName) {
    auto first = name.find(':');
    id = std::string(name.substr(0, first));
    styleSetting.clear();
    displayName.clear();
    if (first == std::string_view::npos) return;
    auto rest = name.substr(first + 1);
    auto second = rest.find(':');
    styleSetting = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) displayName = std::string(rest.substr(second + 1));
}

namespace {

// Registers a plug-in module through its own export, as an installer would.
bool RegisterModule(const std::filesystem::path& file, std::string& why) {
    // Loads the library only long enough to call its DllRegisterServer, then unloads it. A missing
    // export counts as failure.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        why = ::dlerror();
        return false;
    }
    auto reg = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, "DllRegisterServer"));
    HRESULT hr = reg ? reg() : E_FAIL;
    ::dlclose(handle);
    if (FAILED(hr)) why = reg ? "DllRegisterServer failed" : "no DllRegisterServer";
    return SUCCEEDED(hr);
}

// The display part of the name is dropped. Any non-zero visible value means visible, and the
// background is left at its default.
ToolbarButton ButtonFromParams(const std::string& plugin, const ToolbarButtonParams& p) {
    ToolbarButton b;
    b.plugin = plugin;
    std::string display;
    SplitButtonName(p.name, b.id, b.styleSetting, display);
    b.buttonId = p.id;
    b.kind = p.kind;
    b.caption = p.caption;
    b.hint = p.hint;
    b.menu = p.menu;
    b.title = p.title;
    b.visible = p.visible != 0;
    b.picture = p.bitmap;
    return b;
}

// Shortens hex text for log lines to its first 16 characters plus "...".
std::string HexText(std::string_view hex) { return hex.size() > 16 ? std::string(hex.substr(0, 16)) + "..." : std::string(hex); }

}  // namespace

// Construction goes through shared_ptr because Start and REPEAT call shared_from_this.
std::shared_ptr<ToolbarHost> ToolbarHost::Create(Options options) {
    return std::shared_ptr<ToolbarHost>(new ToolbarHost(std::move(options)));
}

ToolbarHost::ToolbarHost(Options options)
    : options_(std::move(options)),
      downloads_([this](std::string_view line) { Log(line); }, options_.downloadCaFile) {
    // The call thread starts in the constructor, so Post works from creation on.
    callThread_ = std::thread([this] { CallLoop(); });
}

// Stops the host, then sets stopping_ under callLock_ so the call loop and any Drain waiter wake
// and return. Tasks still queued are not run.
ToolbarHost::~ToolbarHost() {
    Stop();
    {
        std::lock_guard<std::mutex> hold(callLock_);
        stopping_ = true;
    }
    callsChanged_.notify_all();
    callThread_.join();
}

void ToolbarHost::Log(std::string_view line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        std::cerr << "tvtoolbar: " << line << '\n';
    }
}

// Falls back to the executable's own folder when no program folder was given.
std::filesystem::path ToolbarHost::UpdateFolder() const {
    std::filesystem::path folder = options_.programFolder;
    if (folder.empty()) {
        std::error_code ec;
        folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    }
    return folder / "update";
}

// Keeps only the non-zero cookies, so Stop revokes whatever did register even after a partial
// failure. started_ is true only when all three class objects registered.
bool ToolbarHost::Start() {
    std::vector<uint32_t> cookies;
    auto self = shared_from_this();
    uint32_t server = RegisterPluginServerClassObject();
    uint32_t application = RegisterToolbarApplicationClassObject(self);
    uint32_t scripting = RegisterSettingsScriptingClassObject(self);
    for (uint32_t c : {server, application, scripting})
        if (c) cookies.push_back(c);
    SetPluginServerHost(self);
    std::lock_guard<std::mutex> hold(lock_);
    cookies_ = std::move(cookies);
    started_ = server && application && scripting;
    if (!started_) Log("could not register the toolbar's class objects");
    return started_;
}

// Returns early when nothing was started and nothing remains, so the second call from the
// destructor does nothing. State is moved out under the lock. Drain then lets queued calls finish
// before the plug-in objects are released, and the class objects are revoked last.
void ToolbarHost::Stop() {
    std::vector<Instance> released;
    std::vector<uint32_t> cookies;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!started_ && cookies_.empty() && instances_.empty()) return;
        started_ = false;
        released = std::move(instances_);
        // A moved-from vector is valid but unspecified; clear() makes it empty for certain.
        instances_.clear();
        cookies = std::move(cookies_);
        cookies_.clear();
    }
    Drain();
    released.clear();  // the plug-ins' objects go outside the lock
    for (uint32_t c : cookies) CoRevokeClassObject(c);
    SetPluginServerHost(nullptr);
}

bool ToolbarHost::IsInitialized() const {
    std::lock_guard<std::mutex> hold(lock_);
    return started_;
}

void ToolbarHost::SetView(std::shared_ptr<ToolbarView> view) {
    std::lock_guard<std::mutex> hold(lock_);
    view_ = std::move(view);
}

std::shared_ptr<ToolbarView> ToolbarHost::View() const {
    std::lock_guard<std::mutex> hold(lock_);
    return view_;
}

// Creates one plug-in object for one client and reads its name, buttons and option pages. The name
// must pass the config store's check and is written into plugin, which is why plugin is passed by
// reference. Defaults are imported once per Plugin value, and a failed import is logged yet still
// marked as done. InitPlugin gets the client id before the buttons are read, and PluginLoaded
// comes after everything else.
std::optional<ToolbarHost::Instance> ToolbarHost::MakeInstance(Plugin& plugin, const std::string& clientId) {
    ComPtr<IToolbarPlugin> object;
    HRESULT hr = CoCreateInstance(plugin.module.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IToolbarPlugin,
                                  object.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !object) {
        Log("plug-in " + GuidToString(plugin.module.clsid) + " could not be created (" + std::to_string(hr) + ")");
        return std::nullopt;
    }
    std::string name;
    object->GetPluginName(&name);
    if (!TPluginConfigStore::ValidPluginName(name)) {
        Log("plug-in " + GuidToString(plugin.module.clsid) + " gave an unusable name \"" + name + "\"");
        return std::nullopt;
    }
    plugin.name = name;
    if (!plugin.defaultsImported) {
        std::string config;
        object->ImportDefaultConfig(&config);
        if (TPluginConfigStore::Instance().ImportDefaults(name, config) != ConfigResult::Ok)
            Log("the defaults of " + name + " could not be stored");
        plugin.defaultsImported = true;
    }
    object->InitPlugin(clientId);
    int32_t count = 0;
    object->GetButtonCount(&count);
    Instance instance{name, clientId, object, {}};
    // At most 64 buttons are read. A button whose parameters fail is skipped, so positions in
    // buttons need not match the plug-in's indices.
    for (int32_t i = 0; i < count && i < 64; ++i) {
        ToolbarButtonParams params;
        if (FAILED(object->GetButtonParamsBin(i, &params))) continue;
        instance.buttons.push_back(ButtonFromParams(name, params));
    }
    std::string pages;
    std::vector<uint8_t> icon;
    if (SUCCEEDED(object->GetOptions(&pages, &icon)) && !pages.empty())
        CreatePluginServer()->SetPluginText(name, "SETTINGS", pages, 0);
    object->PluginLoaded();
    Log("plug-in " + name + " loaded for client \"" + clientId + "\" with " + std::to_string(instance.buttons.size()) +
        " buttons");
    return instance;
}

// A module with an empty file is not registered here, and its class id is used as it stands. With
// no clients, the first instance only learns the name and imports the defaults, then is dropped.
// With clients {TAB1, TAB2}, a failure for TAB1 fails the whole add, while a failure for TAB2 only
// skips that client.
bool ToolbarHost::AddPlugin(const PluginModule& module) {
    std::string why;
    if (!module.file.empty() && !RegisterModule(module.file, why)) {
        Log("plug-in " + module.file.string() + " could not be registered: " + why);
        return false;
    }
    Plugin plugin{module, {}, false};
    std::vector<std::string> clients = Clients();
    std::vector<Instance> made;
    // Learns the name (and imports the defaults) with a first instance, kept for the first client.
    auto first = MakeInstance(plugin, clients.empty() ? std::string() : clients.front());
    if (!first) return false;
    if (!clients.empty()) made.push_back(std::move(*first));
    for (size_t i = 1; i < clients.size(); ++i)
        if (auto instance = MakeInstance(plugin, clients[i])) made.push_back(std::move(*instance));
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The stored copy carries the name and the defaults flag set by the first MakeInstance.
        plugins_.push_back(plugin);
        for (auto& m : made) instances_.push_back(m);
    }
    // The view is told outside the lock.
    if (auto view = View())
        for (const auto& m : made)
            for (const auto& b : m.buttons) view->ButtonChanged(m.clientId, b);
    return true;
}

// A duplicate id is refused before any instance is made. Instances are made from copies of
// plugins_ without holding the lock, so changes MakeInstance makes to those copies are not written
// back. The client stays listed even if every plug-in fails for it.
bool ToolbarHost::AddClient(const std::string& clientId) {
    std::vector<Plugin> plugins;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (std::find(clients_.begin(), clients_.end(), clientId) != clients_.end()) return false;
        clients_.push_back(clientId);
        plugins = plugins_;
    }
    std::vector<Instance> made;
    for (auto& p : plugins)
        if (auto instance = MakeInstance(p, clientId)) made.push_back(std::move(*instance));
    std::vector<ToolbarButton> shown;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& m : made) {
            shown.insert(shown.end(), m.buttons.begin(), m.buttons.end());
            instances_.push_back(std::move(m));
        }
    }
    if (auto view = View())
        for (const auto& b : shown) view->ButtonChanged(clientId, b);
    return true;
}

// The client's instances are moved into released, which is destroyed on return after the lock is
// dropped. An unknown id changes nothing, and the view is not told.
void ToolbarHost::RemoveClient(const std::string& clientId) {
    std::vector<Instance> released;
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase(clients_, clientId);
        for (auto it = instances_.begin(); it != instances_.end();) {
            if (it->clientId == clientId) {
                released.push_back(std::move(*it));
                it = instances_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

std::vector<std::string> ToolbarHost::Clients() const {
    std::lock_guard<std::mutex> hold(lock_);
    return clients_;
}

// Releases every instance, forgets the clients and clears each plug-in's defaults flag. It then
// lets COM unload unused libraries and adds the old clients back in their old order, making fresh
// instances. plugins_ keeps its modules and names.
void ToolbarHost::ReloadPlugins() {
    std::vector<std::string> clients;
    std::vector<Instance> released;
    {
        std::lock_guard<std::mutex> hold(lock_);
        released = std::move(instances_);
        instances_.clear();
        clients = std::move(clients_);
        clients_.clear();
        for (auto& p : plugins_) p.defaultsImported = false;
    }
    released.clear();
    CoFreeUnusedLibraries();
    for (const auto& c : clients) AddClient(c);
    Log("plug-ins reloaded");
}

// Buttons come in the order the instances were added, so the front belongs to the earliest
// instance for that client.
std::vector<ToolbarButton> ToolbarHost::Buttons(const std::string& clientId) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<ToolbarButton> buttons;
    for (const auto& i : instances_)
        if (i.clientId == clientId) buttons.insert(buttons.end(), i.buttons.begin(), i.buttons.end());
    return buttons;
}

// The first match across the client's plug-ins wins when two plug-ins use the same id.
std::optional<ToolbarButton> ToolbarHost::Button(const std::string& clientId, const std::string& buttonId) const {
    for (auto& b : Buttons(clientId))
        if (b.id == buttonId) return b;
    return std::nullopt;
}

std::vector<std::string> ToolbarHost::PluginNames() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> names;
    for (const auto& p : plugins_) names.push_back(p.name);
    return names;
}

// When several plug-ins share the name, the last one's class id is used. Nothing is returned when
// the name or the class id's in-process server is not found.
std::optional<std::filesystem::path> ToolbarHost::PluginFile(const std::string& plugin) const {
    std::optional<CLSID> clsid;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& p : plugins_)
            if (p.name == plugin) clsid = p.module.clsid;
    }
    if (!clsid) return std::nullopt;
    auto info = FindInprocServer(*clsid);
    return info ? ServerHostPath(info->serverPath) : std::nullopt;
}

// An empty plugin or client id matches any.
std::vector<ComPtr<IToolbarPlugin>> ToolbarHost::InstancesOf(const std::string& plugin,
                                                             const std::string& clientId) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<ComPtr<IToolbarPlugin>> found;
    for (const auto& i : instances_)
        if ((plugin.empty() || i.plugin == plugin) && (clientId.empty() || i.clientId == clientId))
            found.push_back(i.object);
    return found;
}

// Exact match on both names, with no wildcard.
ComPtr<IToolbarPlugin> ToolbarHost::InstanceOf(const std::string& plugin, const std::string& clientId) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& i : instances_)
        if (i.plugin == plugin && i.clientId == clientId) return i.object;
    return nullptr;
}

std::optional<std::string> ToolbarHost::GetText(const std::string& plugin, const std::string& clientId,
                                                const std::string& name, const std::string& value) {
    auto object = InstanceOf(plugin, clientId);
    if (!object) {
        Log("GetText " + name + ": no instance of " + plugin + " for \"" + clientId + "\"");
        return std::nullopt;
    }
    std::string result;
    if (FAILED(object->GetText(name, value, &result))) {
        Log("GetText " + name + " failed in " + plugin);
        return std::nullopt;
    }
    return result;
}

// The click goes to the instance of the plug-in that owns the button for this client.
bool ToolbarHost::ButtonClick(const std::string& clientId, const std::string& buttonId) {
    auto button = Button(clientId, buttonId);
    auto object = button ? InstanceOf(button->plugin, clientId) : nullptr;
    if (!object) return false;
    return SUCCEEDED(object->ButtonClick(buttonId));
}

bool ToolbarHost::MenuClick(const std::string& clientId, const std::string& buttonId, const std::string& menuId) {
    auto button = Button(clientId, buttonId);
    auto object = button ? InstanceOf(button->plugin, clientId) : nullptr;
    if (!object) return false;
    return SUCCEEDED(object->MenuClick(buttonId, menuId));
}

// An empty client id refreshes every client's instance of the plug-in; the calls run outside
// lock_.
void ToolbarHost::SettingsChanged(const std::string& plugin) {
    for (auto& object : InstancesOf(plugin, {})) object->RefreshConfig();
}

void ToolbarHost::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> hold(callLock_);
        calls_.push_back(std::move(task));
    }
    callsChanged_.notify_all();
}

// Returns at once on the call thread, where the running task would wait on itself. Otherwise it
// waits until nothing is queued or running, or the host is stopping. Later posts are not waited
// for.
void ToolbarHost::Drain() {
    if (std::this_thread::get_id() == callThread_.get_id()) return;
    std::unique_lock<std::mutex> hold(callLock_);
    callsChanged_.wait(hold, [this] { return stopping_ || (calls_.empty() && !callRunning_); });
}

// Tasks run one at a time with callLock_ released, so Post and Drain are not blocked by a plug-in.
// callRunning_ covers a popped but unfinished task so that Drain cannot return early. A
// std::exception is logged and the loop goes on.
void ToolbarHost::CallLoop() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // plug-ins are called from here
    std::unique_lock<std::mutex> hold(callLock_);
    for (;;) {
        callsChanged_.wait(hold, [this] { return stopping_ || !calls_.empty(); });
        if (stopping_) return;
        auto task = std::move(calls_.front());
        calls_.pop_front();
        callRunning_ = true;
        hold.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            Log(std::string("a plug-in call failed: ") + e.what());
        }
        hold.lock();
        callRunning_ = false;
        callsChanged_.notify_all();
    }
}

// Edits the named button in every instance of the plug-in, or only in the given client's when
// clientId is non-empty. E_INVALIDARG means no instance matched, since a missing button is
// created. The view gets copies after the lock is released.
HRESULT ToolbarHost::ChangeButtons(const std::string& plugin, const std::string& clientId, const std::string& button,
                                   const std::function<void(ToolbarButton&)>& change) {
    std::vector<std::pair<std::string, ToolbarButton>> changed;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& i : instances_) {
            if (i.plugin != plugin || (!clientId.empty() && i.clientId != clientId)) continue;
            auto it = std::find_if(i.buttons.begin(), i.buttons.end(), [&](auto& b) { return b.id == button; });
            if (it == i.buttons.end()) {
                // A button the plug-in did not list (a settings button): known from its first change.
                ToolbarButton b;
                b.plugin = plugin;
                b.id = button;
                it = i.buttons.insert(i.buttons.end(), b);
            }
            change(*it);
            changed.emplace_back(i.clientId, *it);
        }
    }
    if (changed.empty()) return E_INVALIDARG;
    if (auto view = View())
        for (const auto& [client, b] : changed) view->ButtonChanged(client, b);
    return S_OK;
}

HRESULT ToolbarHost::SetButtonCaption(const std::string& plugin, const std::string& clientId,
                                      const std::string& button, const std::string& caption) {
    return ChangeButtons(plugin, clientId, button, [&](ToolbarButton& b) { b.caption = caption; });
}

HRESULT ToolbarHost::ShowButton(const std::string& plugin, const std::string& clientId, const std::string& button,
                                bool visible) {
    return ChangeButtons(plugin, clientId, button, [&](ToolbarButton& b) { b.visible = visible; });
}

HRESULT ToolbarHost::SetButtonMenu(const std::string& plugin, const std::string& clientId, const std::string& button,
                                   const std::string& menu) {
    return ChangeButtons(plugin, clientId, button, [&](ToolbarButton& b) { b.menu = menu; });
}

HRESULT ToolbarHost::TextEvent(const std::string& plugin, const std::string& clientId, const std::string& command,
                               const std::string& target, const std::string& text) {
    // SET_BMP replaces the picture, and both background commands replace the background.
    if (command == "SET_BMP" || command == "SET_BACKGROUNDWP" || command == "SET_BACKGROUND") {
        auto bytes = BytesFromHex(text);
        if (!bytes) {
            Log(command + " for " + target + ": not a hexadecimal image: " + HexText(text));
            return E_INVALIDARG;
        }
        const bool picture = command == "SET_BMP";
        return ChangeButtons(plugin, clientId, target, [&](ToolbarButton& b) {
            (picture ? b.picture : b.background) = std::move(*bytes);
        });
    }
    if (command == "SET_HINT") return ChangeButtons(plugin, clientId, target, [&](ToolbarButton& b) { b.hint = text; });
    // The rectangle is answered through the global text kButtonRectText. When the button, the view
    // or the rectangle is unknown, that text is removed so that no earlier rectangle is read, and
    // S_FALSE is returned.
    if (command == "GET_BUTTON_RECT") {
        auto button = Button(clientId, target);
        auto view = View();
        std::optional<ButtonRect> rect = button && view ? view->RectOf(clientId, *button) : std::nullopt;
        if (!rect) {
            RemoveGlobalText(kButtonRectText);
            return S_FALSE;
        }
        return SetGlobalText(kButtonRectText, FormatButtonRect(*rect)) ? S_OK : E_FAIL;
    }
    if (command == "REPEAT") {
        // The caller may hold its own locks: its instances are called back from the call thread.
        auto self = shared_from_this();
        // The task holds a shared pointer to the host and copies of the strings, since the
        // referenced arguments are gone once TextEvent returns.
        Post([self, plugin, clientId, target, text] {
            for (auto& object : self->InstancesOf(plugin, clientId)) {
                std::string ignored;
                if (FAILED(object->GetText(target, text, &ignored))) self->Log("REPEAT " + target + " failed in " + plugin);
            }
        });
        return S_OK;
    }
    Log("unknown text event " + command + " from " + plugin);
    return E_INVALIDARG;
}

// The trailing flag is ignored.
HRESULT ToolbarHost::Navigate(const std::string& clientId, const std::string& address, VARIANT_BOOL) {
    auto view = View();
    return view && view->Navigate(clientId, address) ? S_OK : E_FAIL;
}

// result is optional: it gets 1 when the view showed the settings, else 0.
HRESULT ToolbarHost::ShowPluginSettings(const std::string& plugin, const std::string& clientId, int32_t* result) {
    auto view = View();
    bool shown = view && view->ShowSettings(plugin, clientId);
    if (result) *result = shown ? 1 : 0;
    return shown ? S_OK : E_FAIL;
}

HRESULT ToolbarHost::QueueDownload(const std::string& address, const std::string& folder, const std::string& title,
                                   const std::string& id) {
    return downloads_.Queue(address, folder, title, id) ? S_OK : E_INVALIDARG;
}

// Only "STATE" is answered; any other kind clears the output and fails.
HRESULT ToolbarHost::GetDownloadState(const std::string& id, const std::string& what, std::string* state) {
    if (!state) return E_POINTER;
    if (what != "STATE") {
        *state = {};
        return E_INVALIDARG;
    }
    *state = downloads_.State(id);
    return S_OK;
}

// S_FALSE when the downloader deleted nothing.
HRESULT ToolbarHost::DeleteDownload(const std::string& id) { return downloads_.Delete(id) ? S_OK : S_FALSE; }

}  // namespace win
