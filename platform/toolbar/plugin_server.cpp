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
std::map<std::pair<std::string, std::string>, std::string> g_texts;  // (plugin, name) -> text

HRESULT FromResult(ConfigResult r) {
    switch (r) {
        case ConfigResult::Ok: return S_OK;
        case ConfigResult::BadName: return E_INVALIDARG;
        case ConfigResult::StoreFailed: return E_FAIL;
    }
    return E_FAIL;
}

std::shared_ptr<IPluginServerHost> Host() {
    std::lock_guard<std::mutex> hold(g_hostLock);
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
            if (auto i = ConfigAsInt(v)) *value = *i;
        });
    }
    HRESULT GetCfgStr(const std::string& plugin, const std::string& key, const std::string& dflt,
                      std::string* value) override {
        if (!value) return E_POINTER;
        *value = dflt;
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
        return FromResult(TPluginConfigStore::Instance().Set(plugin, key, ConfigValue(value != 0), persist != 0));
    }
    HRESULT SetCfgInt(const std::string& plugin, const std::string& key, int32_t value, VARIANT_BOOL persist) override {
        return FromResult(TPluginConfigStore::Instance().Set(plugin, key, ConfigValue(value), persist != 0));
    }
    HRESULT SetPluginText(const std::string& plugin, const std::string& name, const std::string& text,
                          int32_t) override {
        if (!TPluginConfigStore::ValidPluginName(plugin) || name.empty()) return E_INVALIDARG;
        std::lock_guard<std::mutex> hold(g_hostLock);
        g_texts.insert_or_assign({plugin, name}, text);
        return S_OK;
    }
    HRESULT SetCfgFloat(const std::string& plugin, const std::string& key, double value,
                        VARIANT_BOOL persist) override {
        return FromResult(TPluginConfigStore::Instance().Set(plugin, key, ConfigValue(value), persist != 0));
    }
    HRESULT TextEvent(const std::string& plugin, const std::string& clientId, const std::string& command,
                      const std::string& target, const std::string& text) override {
        auto host = Host();
        return host ? host->TextEvent(plugin, clientId, command, target, text) : E_NOTIMPL;
    }
    HRESULT Navigate(const std::string& clientId, const std::string& address, VARIANT_BOOL flags) override {
        auto host = Host();
        return host ? host->Navigate(clientId, address, flags) : E_NOTIMPL;
    }

private:
    template <class Take>
    HRESULT Get(const std::string& plugin, const std::string& key, Take take) {
        std::optional<ConfigValue> v;
        ConfigResult r = TPluginConfigStore::Instance().Get(plugin, key, v);
        if (r == ConfigResult::Ok && v) take(*v);
        return FromResult(r);
    }
};

}  // namespace

void SetPluginServerHost(std::shared_ptr<IPluginServerHost> host) {
    std::lock_guard<std::mutex> hold(g_hostLock);
    g_host = std::move(host);
}

std::string PluginText(const std::string& plugin, const std::string& name) {
    std::lock_guard<std::mutex> hold(g_hostLock);
    auto it = g_texts.find({plugin, name});
    return it == g_texts.end() ? std::string() : it->second;
}

ComPtr<IPluginServer> CreatePluginServer() { return ComPtr<IPluginServer>(MakeComObject<PluginServer>().Get()); }

ComPtr<IClassFactory> PluginServerClassFactory() {
    auto f = MakeComObject<ClassFactory>([] { return AsUnknown(MakeComObject<PluginServer>()); });
    return ComPtr<IClassFactory>(f.Get());
}

uint32_t RegisterPluginServerClassObject() {
    uint32_t cookie = 0;
    auto factory = PluginServerClassFactory();
    if (FAILED(CoRegisterClassObject(CLSID_PluginServer, factory.Get(), CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie)))
        return 0;
    return cookie;
}

}  // namespace win
