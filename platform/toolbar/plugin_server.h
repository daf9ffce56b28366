// The toolbar host's plug-in server object: what a plug-in calls on its host. This first
// piece serves the configuration operations over the per-plug-in settings store
// (config_store.h), the plug-in's option-page text, and hands text events and navigation to
// the host program when one has attached itself (SetPluginServerHost).
//
// Operations keep their positions after the dispatch methods (GetCfgBool is 1, Navigate 37,
// DeleteDownload 50); positions without a name answer E_NOTIMPL. Operations with a body
// answer E_NOTIMPL in servers that do not serve them (test stand-ins).
//
// Results: S_OK; E_INVALIDARG for an unusable plug-in or key name; E_POINTER for a missing
// out value; E_FAIL when the store cannot read or write the registry; E_NOTIMPL for text
// events and navigation while no host program is attached. A Get of a key the store does not
// hold answers S_OK with the default the caller passed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/com/com_types.h"
#include "platform/com/unknown.h"

namespace win {

inline constexpr CLSID CLSID_PluginServer{0x183643C8, 0xEE67, 0x4574, {0x9A, 0x38, 0x92, 0x78, 0x52, 0xE3, 0x41, 0x63}};

struct IPluginServer : IUnknown {
    static constexpr IID Iid{0x41349826, 0x5C7F, 0x4BF0, {0x82, 0x79, 0x5D, 0xAF, 0x1D, 0xE6, 0xE9, 0xAE}};

    virtual HRESULT GetCfgBool(const std::string& plugin, const std::string& key, VARIANT_BOOL dflt,
                               VARIANT_BOOL* value) = 0;
    virtual HRESULT GetCfgInt(const std::string& plugin, const std::string& key, int32_t dflt, int32_t* value) = 0;
    virtual HRESULT GetCfgStr(const std::string& plugin, const std::string& key, const std::string& dflt,
                              std::string* value) = 0;
    virtual HRESULT GetCfgFloat(const std::string& plugin, const std::string& key, double dflt, double* value) = 0;
    virtual HRESULT SetCfgBool(const std::string& plugin, const std::string& key, VARIANT_BOOL value,
                               VARIANT_BOOL persist) = 0;
    virtual HRESULT SetCfgInt(const std::string& plugin, const std::string& key, int32_t value,
                              VARIANT_BOOL persist) = 0;
    // name "SETTINGS": the option-page list of the plug-in.
    virtual HRESULT SetPluginText(const std::string& plugin, const std::string& name, const std::string& text,
                                  int32_t flags) = 0;
    virtual HRESULT SetCfgFloat(const std::string& plugin, const std::string& key, double value,
                                VARIANT_BOOL persist) = 0;
    virtual HRESULT Reserved9() { return E_NOTIMPL; }
    virtual HRESULT Reserved10() { return E_NOTIMPL; }
    virtual HRESULT Reserved11() { return E_NOTIMPL; }
    virtual HRESULT Reserved12() { return E_NOTIMPL; }
    virtual HRESULT Reserved13() { return E_NOTIMPL; }
    virtual HRESULT Reserved14() { return E_NOTIMPL; }
    virtual HRESULT Reserved15() { return E_NOTIMPL; }
    virtual HRESULT Reserved16() { return E_NOTIMPL; }
    virtual HRESULT Reserved17() { return E_NOTIMPL; }
    virtual HRESULT Reserved18() { return E_NOTIMPL; }
    virtual HRESULT Reserved19() { return E_NOTIMPL; }
    virtual HRESULT Reserved20() { return E_NOTIMPL; }
    virtual HRESULT Reserved21() { return E_NOTIMPL; }
    // 22: a button's caption. An empty client id means all instances of the plug-in.
    virtual HRESULT SetButtonCaption(const std::string& plugin, const std::string& clientId, const std::string& button,
                                     const std::string& caption) {
        (void)plugin, (void)clientId, (void)button, (void)caption;
        return E_NOTIMPL;
    }
    virtual HRESULT Reserved23() { return E_NOTIMPL; }
    // 24
    virtual HRESULT ShowButton(const std::string& plugin, const std::string& clientId, const std::string& button,
                               VARIANT_BOOL visible) {
        (void)plugin, (void)clientId, (void)button, (void)visible;
        return E_NOTIMPL;
    }
    // 25: a button's menu, in the plug-in's menu text.
    virtual HRESULT SetButtonMenu(const std::string& plugin, const std::string& clientId, const std::string& button,
                                  const std::string& menu) {
        (void)plugin, (void)clientId, (void)button, (void)menu;
        return E_NOTIMPL;
    }
    virtual HRESULT Reserved26() { return E_NOTIMPL; }
    // 27: "SET_BMP", "SET_BACKGROUNDWP", "SET_BACKGROUND" (target a button, text a BMP image
    // as hexadecimal, empty for none), "SET_HINT" (the tooltip), "GET_BUTTON_RECT" (answered
    // in the global text "ACTUAL_BUTTON_RECT"), "REPEAT" (the host calls GetText(target, text)
    // on that client's instance, or on all).
    virtual HRESULT TextEvent(const std::string& plugin, const std::string& clientId, const std::string& command,
                              const std::string& target, const std::string& text) = 0;
    virtual HRESULT Reserved28() { return E_NOTIMPL; }
    virtual HRESULT Reserved29() { return E_NOTIMPL; }
    virtual HRESULT Reserved30() { return E_NOTIMPL; }
    virtual HRESULT Reserved31() { return E_NOTIMPL; }
    virtual HRESULT Reserved32() { return E_NOTIMPL; }
    virtual HRESULT Reserved33() { return E_NOTIMPL; }
    virtual HRESULT Reserved34() { return E_NOTIMPL; }
    virtual HRESULT Reserved35() { return E_NOTIMPL; }
    virtual HRESULT Reserved36() { return E_NOTIMPL; }
    // 37: opens the address in that client's browser.
    virtual HRESULT Navigate(const std::string& clientId, const std::string& address, VARIANT_BOOL flags) = 0;
    virtual HRESULT Reserved38() { return E_NOTIMPL; }
    virtual HRESULT Reserved39() { return E_NOTIMPL; }
    virtual HRESULT Reserved40() { return E_NOTIMPL; }
    virtual HRESULT Reserved41() { return E_NOTIMPL; }
    // 42: shows the plug-in's option pages; result 1 when they were shown.
    virtual HRESULT ShowPluginSettings(const std::string& plugin, const std::string& clientId, int32_t* result) {
        (void)plugin, (void)clientId;
        if (result) *result = 0;
        return E_NOTIMPL;
    }
    // 43: queues a download of the address into the folder under the id (replacing an
    // earlier one of that id).
    virtual HRESULT QueueDownload(const std::string& address, const std::string& folder, const std::string& title,
                                  const std::string& id) {
        (void)address, (void)folder, (void)title, (void)id;
        return E_NOTIMPL;
    }
    virtual HRESULT Reserved44() { return E_NOTIMPL; }
    virtual HRESULT Reserved45() { return E_NOTIMPL; }
    virtual HRESULT Reserved46() { return E_NOTIMPL; }
    virtual HRESULT Reserved47() { return E_NOTIMPL; }
    // 48: what "STATE": first character "0" none, "1" queued, "2" loading, "3" finished.
    virtual HRESULT GetDownloadState(const std::string& id, const std::string& what, std::string* state) {
        (void)id, (void)what;
        if (state) *state = "0";
        return E_NOTIMPL;
    }
    virtual HRESULT Reserved49() { return E_NOTIMPL; }
    // 50: stops and forgets a download; its file stays when it was finished.
    virtual HRESULT DeleteDownload(const std::string& id) {
        (void)id;
        return E_NOTIMPL;
    }

protected:
    ~IPluginServer() = default;
};
inline constexpr const IID& IID_IPluginServer = IPluginServer::Iid;

// What the host program does with the operations that reach beyond the settings: buttons,
// text events, navigation, option pages and downloads. The server objects hand these on
// unchanged; without a host program they answer E_NOTIMPL.
class IPluginServerHost {
public:
    virtual ~IPluginServerHost() = default;
    virtual HRESULT SetButtonCaption(const std::string& /*plugin*/, const std::string& /*clientId*/, const std::string& /*button*/,
                                     const std::string& /*caption*/) {
        return E_NOTIMPL;
    }
    virtual HRESULT ShowButton(const std::string& /*plugin*/, const std::string& /*clientId*/, const std::string& /*button*/,
                               bool /*visible*/) {
        return E_NOTIMPL;
    }
    virtual HRESULT SetButtonMenu(const std::string& /*plugin*/, const std::string& /*clientId*/, const std::string& /*button*/,
                                  const std::string& /*menu*/) {
        return E_NOTIMPL;
    }
    virtual HRESULT TextEvent(const std::string& plugin, const std::string& clientId, const std::string& command,
                              const std::string& target, const std::string& text) = 0;
    virtual HRESULT Navigate(const std::string& clientId, const std::string& address, VARIANT_BOOL flags) = 0;
    virtual HRESULT ShowPluginSettings(const std::string& /*plugin*/, const std::string& /*clientId*/, int32_t* /*result*/) {
        return E_NOTIMPL;
    }
    virtual HRESULT QueueDownload(const std::string& /*address*/, const std::string& /*folder*/, const std::string& /*title*/,
                                  const std::string& /*id*/) {
        return E_NOTIMPL;
    }
    virtual HRESULT GetDownloadState(const std::string& /*id*/, const std::string& /*what*/, std::string* /*state*/) {
        return E_NOTIMPL;
    }
    virtual HRESULT DeleteDownload(const std::string& /*id*/) {
        return E_NOTIMPL;
    }
};
// Attaches the host program to the server objects of this process (nullptr detaches).
void SetPluginServerHost(std::shared_ptr<IPluginServerHost> host);

// A new server object of this process (one reference).
ComPtr<IPluginServer> CreatePluginServer();
// The class factory of the server objects.
ComPtr<IClassFactory> PluginServerClassFactory();
// A host program registers its class object, so every plug-in it loads reaches the same
// store in this process; returns the cookie for CoRevokeClassObject, 0 on failure.
uint32_t RegisterPluginServerClassObject();
// The text a plug-in gave with SetPluginText, or empty.
std::string PluginText(const std::string& plugin, const std::string& name);

}  // namespace win
