// The toolbar host's plug-in server object: what a plug-in calls on its host. This first
// piece serves the configuration operations over the per-plug-in settings store
// (config_store.h), the plug-in's option-page text, and hands text events and navigation to
// the host program when one has attached itself (SetPluginServerHost).
//
// Operations keep the host interface's order (GetCfgBool, GetCfgInt, GetCfgStr, GetCfgFloat,
// SetCfgBool, SetCfgInt, SetPluginText, SetCfgFloat, ..., TextEvent, ..., Navigate); the
// operations of later pieces (buttons, menus, the download queue) are added in that order.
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
    // An empty client id means all instances of the plug-in.
    virtual HRESULT TextEvent(const std::string& plugin, const std::string& clientId, const std::string& command,
                              const std::string& target, const std::string& text) = 0;
    virtual HRESULT Navigate(const std::string& clientId, const std::string& address, VARIANT_BOOL flags) = 0;

protected:
    ~IPluginServer() = default;
};
inline constexpr const IID& IID_IPluginServer = IPluginServer::Iid;

// What the host program does with text events and navigation requests.
class IPluginServerHost {
public:
    virtual ~IPluginServerHost() = default;
    virtual HRESULT TextEvent(const std::string& plugin, const std::string& clientId, const std::string& command,
                              const std::string& target, const std::string& text) = 0;
    virtual HRESULT Navigate(const std::string& clientId, const std::string& address, VARIANT_BOOL flags) = 0;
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
