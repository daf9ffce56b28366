// The toolbar's application object: whether the toolbar host is up, and commands a plug-in
// sends to the host itself. Served by the host program (tvtoolbar) in its own process.
//
// HostCommand(empty, "CLEAR_CACHE", empty) reloads the plug-ins; ("INSTALL", "BRENV",
// address) downloads the installer at the address into the host's "update" folder and runs
// it. Other commands answer E_INVALIDARG.
#pragma once

#include <string>

#include "platform/com/com_types.h"
#include "platform/com/unknown.h"

namespace win {

inline constexpr CLSID CLSID_ToolbarApplication{0x54ECA872, 0xDB2A, 0x4C6B, {0xBB, 0xB2, 0xF3, 0x77, 0x7C, 0x67, 0x86, 0xCC}};

struct IToolbarApplication : IUnknown {
    static constexpr IID Iid{0x604EA016, 0x1EDE, 0x41E6, {0xA2, 0x3E, 0x76, 0xCF, 0x8F, 0x2A, 0x48, 0x08}};

    virtual HRESULT Reserved1() { return E_NOTIMPL; }
    virtual HRESULT Reserved2() { return E_NOTIMPL; }
    virtual HRESULT Reserved3() { return E_NOTIMPL; }
    virtual HRESULT Reserved4() { return E_NOTIMPL; }
    virtual HRESULT Reserved5() { return E_NOTIMPL; }
    virtual HRESULT Reserved6() { return E_NOTIMPL; }
    virtual HRESULT Reserved7() { return E_NOTIMPL; }
    virtual HRESULT HostCommand(const std::string& scope, const std::string& command, const std::string& argument,
                                std::string* result) = 0;  // 8
    virtual HRESULT Reserved9() { return E_NOTIMPL; }
    virtual HRESULT Reserved10() { return E_NOTIMPL; }
    virtual HRESULT Reserved11() { return E_NOTIMPL; }
    virtual HRESULT Reserved12() { return E_NOTIMPL; }
    virtual HRESULT Reserved13() { return E_NOTIMPL; }
    virtual HRESULT Reserved14() { return E_NOTIMPL; }
    virtual HRESULT IsInitialized(VARIANT_BOOL* initialized) = 0;  // 15

protected:
    ~IToolbarApplication() = default;
};
inline constexpr const IID& IID_IToolbarApplication = IToolbarApplication::Iid;

// The settings scripting object that stands in the plug-in's option pages (an object element
// with the id "setup"). Plug-in names come first; the trailing integer of each call is
// accepted and not used.
inline constexpr CLSID CLSID_SettingsScripting{0x8736C681, 0x37A0, 0x40C6, {0xA0, 0xF0, 0x4C, 0x08, 0x34, 0x09, 0x15, 0x1C}};

struct ISettingsScripting : IUnknown {
    static constexpr IID Iid{0x8736C682, 0x37A0, 0x40C6, {0xA0, 0xF0, 0x4C, 0x08, 0x34, 0x09, 0x15, 0x1C}};

    virtual HRESULT GetDllVer(std::string* version) = 0;
    virtual HRESULT StartSettings(const std::string& plugin) = 0;
    // Forwarded to the plug-in's GetText; an empty plug-in name with "SETTINGS_SCRIPT" and
    // "BACKGROUND" answers the settings window's background colour.
    virtual HRESULT GetText(const std::string& plugin, const std::string& name, const std::string& value,
                            std::string* result) = 0;
    virtual HRESULT GetCfgBool(const std::string& plugin, const std::string& key, int32_t flag, VARIANT_BOOL* value) = 0;
    virtual HRESULT GetCfgStr(const std::string& plugin, const std::string& key, int32_t flag, std::string* value) = 0;
    virtual HRESULT SetCfgBool(const std::string& plugin, const std::string& key, VARIANT_BOOL value, int32_t flag) = 0;
    virtual HRESULT SetCfgInt(const std::string& plugin, const std::string& key, int32_t value, int32_t flag) = 0;

protected:
    ~ISettingsScripting() = default;
};
inline constexpr const IID& IID_ISettingsScripting = ISettingsScripting::Iid;

}  // namespace win
