/*
 * Serves the host's own COM classes. The application object turns commands from plug-ins into host
 * actions. The settings scripting object answers the option pages: it takes texts from the
 * plug-ins' "SETTINGS" instances and reads and writes plug-in settings through a plug-in server
 * object of its own. Both hold the host weakly, so once the host is gone most calls answer
 * E_UNEXPECTED. Work that would release or refresh the calling plug-in's instance is posted to the
 * host's call thread rather than run inside the call. RegisterClass puts a factory for either
 * class into the process's class table and returns its cookie, or 0 when registration fails.
 */
#include "platform/toolbar/toolbar_objects.h"

#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"
#include "platform/toolbar/plugin_server.h"
#include "platform/toolbar/toolbar_host.h"

namespace win {
namespace {

class ToolbarApplication final : public ComObject<IToolbarApplication> {
public:
    explicit ToolbarApplication(std::weak_ptr<ToolbarHost> host) : host_(std::move(host)) {}

    // The result is cleared before anything else, so every failure path leaves it empty. Only two
    // scope and command pairs are known; anything else is logged and answered with E_INVALIDARG.
    HRESULT HostCommand(const std::string& scope, const std::string& command, const std::string& argument,
                        std::string* result) override {
        if (result) result->clear();
        auto host = host_.lock();
        if (!host) return E_UNEXPECTED;
        // Running ReloadPlugins inline would release every instance, the calling one too, while
        // its call is still on the stack.
        if (scope.empty() && command == "CLEAR_CACHE") {
            // The caller is a plug-in that is about to be released: reload after its call returned.
            host->Post([weak = host_] {
                if (auto h = weak.lock()) h->ReloadPlugins();
            });
            return S_OK;
        }
        if (scope == "INSTALL" && command == "BRENV") {
            // Fetched only: the host does not run programs a plug-in names; the user starts
            // the installer from the update folder.
            host->Log("HostCommand INSTALL BRENV: downloading " + argument);
            // The download is queued under the fixed id "BRENV_INSTALL", and QueueDownload's
            // result becomes the command's result.
            return host->QueueDownload(argument, host->UpdateFolder().string(), "Brenvick", "BRENV_INSTALL");
        }
        host->Log("HostCommand not known: " + scope + " " + command);
        return E_INVALIDARG;
    }
    // A missing host gives S_OK with VARIANT_FALSE rather than an error.
    HRESULT IsInitialized(VARIANT_BOOL* initialized) override {
        if (!initialized) return E_POINTER;
        auto host = host_.lock();
        *initialized = ToVariantBool(host && host->IsInitialized());
        return S_OK;
    }

private:
    std::weak_ptr<ToolbarHost> host_;
};

class SettingsScripting final : public ComObject<ISettingsScripting> {
public:
    explicit SettingsScripting(std::weak_ptr<ToolbarHost> host) : host_(std::move(host)), server_(CreatePluginServer()) {}

    HRESULT GetDllVer(std::string* version) override {
        if (!version) return E_POINTER;
        *version = "5.0.0.1";
        return S_OK;
    }
    // AddClient returns false when "SETTINGS" exists already, and that is ignored: the first call
    // makes the instances and later calls reuse them. The answer depends only on whether the
    // plug-in is loaded.
    HRESULT StartSettings(const std::string& plugin) override {
        auto host = host_.lock();
        if (!host) return E_UNEXPECTED;
        host->AddClient(kSettingsClientId);
        return host->PluginFile(plugin) ? S_OK : E_INVALIDARG;
    }
    HRESULT GetText(const std::string& plugin, const std::string& name, const std::string& value,
                    std::string* result) override {
        if (!result) return E_POINTER;
        result->clear();
        // This request is answered without the host, so it works even after the host is gone.
        if (plugin.empty() && name == "SETTINGS_SCRIPT" && value == "BACKGROUND") {
            *result = kSettingsBackground;
            return S_OK;
        }
        auto host = host_.lock();
        if (!host) return E_UNEXPECTED;
        // Makes sure the "SETTINGS" instances exist before one of them is asked for the text.
        host->AddClient(kSettingsClientId);
        auto text = host->GetText(plugin, kSettingsClientId, name, value);
        if (!text) return E_FAIL;
        *result = *text;
        return S_OK;
    }
    // The int32_t argument is ignored; the defaults passed on are false and an empty string.
    HRESULT GetCfgBool(const std::string& plugin, const std::string& key, int32_t, VARIANT_BOOL* value) override {
        return server_->GetCfgBool(plugin, key, VARIANT_FALSE, value);
    }
    HRESULT GetCfgStr(const std::string& plugin, const std::string& key, int32_t, std::string* value) override {
        return server_->GetCfgStr(plugin, key, "", value);
    }
    HRESULT SetCfgBool(const std::string& plugin, const std::string& key, VARIANT_BOOL value, int32_t) override {
        return Changed(plugin, server_->SetCfgBool(plugin, key, value, VARIANT_TRUE));
    }
    HRESULT SetCfgInt(const std::string& plugin, const std::string& key, int32_t value, int32_t) override {
        return Changed(plugin, server_->SetCfgInt(plugin, key, value, VARIANT_TRUE));
    }

private:
    // A written setting takes effect in every instance of the plug-in (RefreshConfig), after
    // the page's call returned.
    HRESULT Changed(const std::string& plugin, HRESULT hr) {
        // A failed write, or a host that is already gone, posts nothing.
        auto host = host_.lock();
        if (SUCCEEDED(hr) && host)
            host->Post([weak = host_, plugin] {
                if (auto h = weak.lock()) h->SettingsChanged(plugin);
            });
        return hr;
    }

    std::weak_ptr<ToolbarHost> host_;
    ComPtr<IPluginServer> server_;
};

// The factory captures the weak host, and every creation makes a new object. REGCLS_MULTIPLEUSE
// keeps the class object registered for any number of creations.
template <class Object>
uint32_t RegisterClass(const CLSID& clsid, std::weak_ptr<ToolbarHost> host) {
    auto factory = MakeComObject<ClassFactory>([host] { return AsUnknown(MakeComObject<Object>(host)); });
    uint32_t cookie = 0;
    if (FAILED(CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie)))
        return 0;
    return cookie;
}

}  // namespace

ComPtr<IToolbarApplication> CreateToolbarApplication(std::weak_ptr<ToolbarHost> host) {
    return ComPtr<IToolbarApplication>(MakeComObject<ToolbarApplication>(std::move(host)).Get());
}

ComPtr<ISettingsScripting> CreateSettingsScripting(std::weak_ptr<ToolbarHost> host) {
    return ComPtr<ISettingsScripting>(MakeComObject<SettingsScripting>(std::move(host)).Get());
}

uint32_t RegisterToolbarApplicationClassObject(std::weak_ptr<ToolbarHost> host) {
    return RegisterClass<ToolbarApplication>(CLSID_ToolbarApplication, std::move(host));
}

uint32_t RegisterSettingsScriptingClassObject(std::weak_ptr<ToolbarHost> host) {
    return RegisterClass<SettingsScripting>(CLSID_SettingsScripting, std::move(host));
}

}  // namespace win
