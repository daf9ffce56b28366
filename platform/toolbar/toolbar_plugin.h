// The interface every toolbar plug-in implements (IToolbarPlugin), as the toolbar host calls
// it. The host makes one plug-in object per toolbar instance (one per browser tab, plus
// instances for the option pages, "SETTINGS", and the tray menu, "TRAY"), names each
// instance by its client id (InitPlugin), asks it for its buttons, menus, texts and option
// pages, reports clicks, and forwards text commands through GetText.
//
// Operations keep their positions after the dispatch methods; positions without a name take
// their arguments and do nothing. Every operation answers S_OK; a plug-in catches and logs
// its own errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com_types.h"
#include "platform/com/unknown.h"

namespace win {

// The type library of the toolbar that declares the interface.
inline constexpr GUID LIBID_TvToolbar{0x506F578A, 0x91E1, 0x46CE, {0x83, 0x0F, 0xE2, 0xF4, 0x26, 0x8E, 0x99, 0x66}};

// A button as GetButtonParamsBin describes it. Bitmaps are whole BMP file images (empty: no
// picture); the menu text is the plug-in's own menu format.
struct ToolbarButtonParams {
    int32_t id = 0;
    int32_t kind = 0;
    std::string name;     // "ID:STYLESETTING:" followed by the display name
    std::string caption;
    std::string hint;
    std::vector<uint8_t> bitmap;
    std::string menu;
    std::string title;
    std::vector<uint8_t> secondBitmap;
    VARIANT_BOOL visible = VARIANT_FALSE;
};

struct IToolbarPlugin : IUnknown {
    static constexpr IID Iid{0x01C78433, 0x6FDF, 0x4E5A, {0xA8, 0x2D, 0xB5, 0x35, 0xC3, 0x2E, 0x03, 0xDF}};

    virtual HRESULT GetPluginName(std::string* name) = 0;                                       // 1
    virtual HRESULT InitPlugin(const std::string& clientId) = 0;                                // 2
    virtual HRESULT GetButtonCount(int32_t* count) = 0;                                         // 3
    virtual HRESULT GetButtonParamsBin(int32_t index, ToolbarButtonParams* params) = 0;         // 4
    virtual HRESULT GetOptions(std::string* pages, std::vector<uint8_t>* bitmap) = 0;           // 5
    virtual HRESULT GetText(const std::string& name, const std::string& value, std::string* result) = 0;  // 6
    virtual HRESULT Reserved7(const std::string&, const std::string&, const std::string&) { return S_OK; }
    virtual HRESULT Reserved8(int32_t* value) { return Zero(value); }
    virtual HRESULT Reserved9(int32_t* value) { return Zero(value); }
    virtual HRESULT Reserved10(int32_t* value) { return Zero(value); }
    virtual HRESULT ButtonClick(const std::string& buttonId) = 0;                               // 11
    virtual HRESULT MenuClick(const std::string& buttonId, const std::string& menuId) = 0;      // 12
    virtual HRESULT Reserved13(const std::string&) { return S_OK; }
    virtual HRESULT ImportDefaultConfig(std::string* text) = 0;                                 // 14
    virtual HRESULT PluginLoaded() = 0;                                                         // 15
    virtual HRESULT Reserved16() { return S_OK; }
    virtual HRESULT Reserved17() { return S_OK; }
    virtual HRESULT RefreshConfig() = 0;                                                        // 18

protected:
    ~IToolbarPlugin() = default;

private:
    static HRESULT Zero(int32_t* value) {
        if (value) *value = 0;
        return S_OK;
    }
};
inline constexpr const IID& IID_IToolbarPlugin = IToolbarPlugin::Iid;

}  // namespace win
