/*
 * Implements the plug-in server object: configuration reads and writes go to TPluginConfigStore,
 * option-page texts go into a process-wide map, and button, text-event, navigation, option-page
 * and download calls are forwarded to the attached IPluginServerHost, or answered E_NOTIMPL
 * without one. One mutex guards both the attached host and the text map; a call copies the host
 * pointer under it and makes the host call after releasing it. Objects come from
 * CreatePluginServer or from the class factory, which RegisterPluginServerClassObject can register
 * so every plug-in of the process shares one store.
 */
#include "platform/toolbar/plugin_server.h"

#include <map>
#include <mutex>

#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"
#include "platform/toolbar/config_store.h"

namespace win {
namespace {

std::mutex g_hostLock;  // guards g_host and g_texts
std::shared_ptr<IPluginServerHost> g_host;
// Keys compare case-sensitively, as std::pair of std::string orders them.
std::map<std::pair<std::string, std::string>, std::string> g_texts;  // (plugin, name) -> text

HRESULT FromResult(ConfigResult r) {
    switch (r) {
        case ConfigResult::Ok: return S_OK;
        case ConfigResult::BadName: return E_INVALIDARG;
        case ConfigResult::StoreFailed: return E_FAIL;
    }
    // Reached only for a ConfigResult outside the three listed.
    return E_FAIL;
}

std::shared_ptr<IPluginServerHost> Host() {
    std::lock_guard<std::mutex> hold(g_hostLock);
    // Returned as a copy, so a host detached meanwhile stays alive until the caller's call
    // returns.
    return g_host;
}

class PluginServer final : public ComObject<IPluginServer> {
public:
    HRESULT GetCfgBool(const std::string& plugin, const std::string& key, VARIANT_BOOL dflt,
                       VARIANT_BOOL* value) override {
        if (!value) return E_POINTER;
        *value = dflt;
        return Get(plugin, key, [&](const ConfigValue& v) {
            if (auto b = ConfigAsBool(v)) *value = ToVariantBool(*b);
        });
    }
    HRESULT GetCfgInt(const std::string& plugin, const std::string& key, int32_t dflt, int32_t* value) override {
        if (!value) return E_POINTER;
        *value = dflt;
        return Get(plugin, key, [&](const ConfigValue& v) {
            // A value that does not convert to an integer, such as the text "12ab", keeps the
            // default.
            if (auto i = ConfigAsInt(v)) *value = *i;
        });
    }
    HRESULT GetCfgStr(const std::string& plugin, const std::string& key, const std::string& dflt,
                      std::string* value) override {
        if (!value) return E_POINTER;
        *value = dflt;
        // Every stored value converts to a string, so any held value replaces the default.
        return Get(plugin, key, [&](const ConfigValue& v) { *value = ConfigAsString(v); });
    }
    HRESULT GetCfgFloat(const std::string& plugin, const std::string& key, double dflt, double* value) override {
        if (!value) return E_POINTER;
        *value = dflt;
        return Get(plugin, key, [&](const ConfigValue& v) {
            if (auto d = ConfigAsFloat(v)) *value = *d;
        });
    }
    HRESULT SetCfgBool(const std::string& plugin, const std::string& key, VARIANT_BOOL value,
                       VARIANT_BOOL persist) override {
        // persist false keeps the value for this process only; true writes it through to the
        // registry.
        return FromResult(TPluginConfigStore::Instance().Set(plugin, key, ConfigValue(value != 0), persist != 0));
    }
    HRESULT SetCfgInt(const std::string& plugin, const std::string& key, int32_t value, VARIANT_BOOL persist) override {
        return FromResult(TPluginConfigStore::Instance().Set(plugin, key, ConfigValue(value), persist != 0));
    }
    HRESULT SetPluginText(const std::string& plugin, const std::string& name, const std::string& text,
                          int32_t) override {
        // The plug-in name must pass the store's name check and the text name must be non-empty; a
        // later call with the same pair replaces the text.
        if (!TPluginConfigStore::ValidPluginName(plugin) || name.empty()) return E_INVALIDARG;
        std::lock_guard<std::mutex> hold(g_hostLock);
        g_texts.insert_or_assign({plugin, name}, text);
        return S_OK;
    }
    HRESULT SetCfgFloat(const std::string& plugin, const std::string& key, double value,
                        VARIANT_BOOL persist) override {
        return FromResult(TPluginConfigStore::Instance().Set(plugin, key, ConfigValue(value), persist != 0));
    }
    HRESULT SetButtonCaption(const std::string& plugin, const std::string& clientId, const std::string& button,
                             const std::string& caption) override {
        return WithHost([&](IPluginServerHost& h) { return h.SetButtonCaption(plugin, clientId, button, caption); });
    }
    HRESULT ShowButton(const std::string& plugin, const std::string& clientId, const std::string& button,
                       VARIANT_BOOL visible) override {
        return WithHost([&](IPluginServerHost& h) { return h.ShowButton(plugin, clientId, button, visible != 0); });
    }
    HRESULT SetButtonMenu(const std::string& plugin, const std::string& clientId, const std::string& button,
                          const std::string& menu) override {
        return WithHost([&](IPluginServerHost& h) { return h.SetButtonMenu(plugin, clientId, button, menu); });
    }
    HRESULT TextEvent(const std::string& plugin, const std::string& clientId, const std::string& command,
                      const std::string& target, const std::string& text) override {
        return WithHost([&](IPluginServerHost& h) { return h.TextEvent(plugin, clientId, command, target, text); });
    }
    HRESULT Navigate(const std::string& clientId, const std::string& address, VARIANT_BOOL flags) override {
        return WithHost([&](IPluginServerHost& h) { return h.Navigate(clientId, address, flags); });
    }
    HRESULT ShowPluginSettings(const std::string& plugin, const std::string& clientId, int32_t* result) override {
        // Zeroed before the host call, so a caller sees 0 when no host is attached or the host
        // leaves it unset.
        if (result) *result = 0;
        return WithHost([&](IPluginServerHost& h) { return h.ShowPluginSettings(plugin, clientId, result); });
    }
    HRESULT QueueDownload(const std::string& address, const std::string& folder, const std::string& title,
                          const std::string& id) override {
        return WithHost([&](IPluginServerHost& h) { return h.QueueDownload(address, folder, title, id); });
    }
    HRESULT GetDownloadState(const std::string& id, const std::string& what, std::string* state) override {
        if (!state) return E_POINTER;
        *state = "0";
        return WithHost([&](IPluginServerHost& h) { return h.GetDownloadState(id, what, state); });
    }
    HRESULT DeleteDownload(const std::string& id) override {
        return WithHost([&](IPluginServerHost& h) { return h.DeleteDownload(id); });
    }

private:
    template <class Call>
    static HRESULT WithHost(Call call) {
        auto host = Host();
        return host ? call(*host) : E_NOTIMPL;
    }
    template <class Take>
    HRESULT Get(const std::string& plugin, const std::string& key, Take take) {
        std::optional<ConfigValue> v;
        ConfigResult r = TPluginConfigStore::Instance().Get(plugin, key, v);
        // take runs only on Ok with a value present; an Ok lookup of a key nobody holds leaves the
        // caller's default.
        if (r == ConfigResult::Ok && v) take(*v);
        return FromResult(r);
    }
};

}  // namespace

void SetPluginServerHost(std::shared_ptr<IPluginServerHost> host) {
    std::lock_guard<std::mutex> hold(g_hostLock);
    // Replacing the host does not wait for calls in progress; they keep their own copy from
    // Host().
    g_host = std::move(host);
}

std::string PluginText(const std::string& plugin, const std::string& name) {
    std::lock_guard<std::mutex> hold(g_hostLock);
    auto it = g_texts.find({plugin, name});
    // An unset text and a text set to empty both come back empty.
    return it == g_texts.end() ? std::string() : it->second;
}

ComPtr<IPluginServer> CreatePluginServer() { return ComPtr<IPluginServer>(MakeComObject<PluginServer>().Get()); }

ComPtr<IClassFactory> PluginServerClassFactory() {
    // Each CreateInstance of the factory makes a new PluginServer; all of them share the one store
    // and the file-scope host and texts.
    auto f = MakeComObject<ClassFactory>([] { return AsUnknown(MakeComObject<PluginServer>()); });
    return ComPtr<IClassFactory>(f.Get());
}

uint32_t RegisterPluginServerClassObject() {
    uint32_t cookie = 0;
    auto factory = PluginServerClassFactory();
    // REGCLS_MULTIPLEUSE lets every CoCreateInstance in this process use the one factory; COM
    // keeps its own reference to it, so the local factory may go out of scope.
    if (FAILED(CoRegisterClassObject(CLSID_PluginServer, factory.Get(), CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie)))
        return 0;
    return cookie;
}

}  // namespace win
