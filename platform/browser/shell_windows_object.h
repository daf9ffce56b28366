// ShellWindows as a COM class: how code loaded into the browser's host process (a toolbar
// plug-in) reaches the browser's tabs. The host program registers the class object for the
// browser it runs (RegisterShellWindowsClassObject); a plug-in creates CLSID_ShellWindows with
// CoCreateInstance and asks it for the tabs. Each tab's browser object carries the browser
// property "TOOLBAR_CLIENT_ID" that names the toolbar instance serving it.
#pragma once

#include <memory>

#include "platform/browser/browser.h"
#include "platform/com/com_types.h"
#include "platform/com/unknown.h"

namespace win {

inline constexpr CLSID CLSID_ShellWindows{0x9BA05972, 0xF6A8, 0x11CF, {0xA4, 0x42, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x39}};
inline constexpr const char* kToolbarClientIdProperty = "TOOLBAR_CLIENT_ID";

struct IShellWindows : IUnknown {
    static constexpr IID Iid{0x85CB6900, 0x4D95, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xF4, 0xEE, 0x85}};

    virtual HRESULT get_Count(long* count) = 0;
    // The tab at that position (in the order the tabs opened); E_INVALIDARG past the end.
    virtual HRESULT Item(long index, std::shared_ptr<WebBrowser>* browser) = 0;
    // Opens a new tab on the address (the "new Internet Explorer window" of a plug-in).
    virtual HRESULT NewWindow(const std::string& address, std::shared_ptr<WebBrowser>* browser) = 0;

protected:
    ~IShellWindows() = default;
};
inline constexpr const IID& IID_IShellWindows = IShellWindows::Iid;

// A new ShellWindows object over the host's browser; the host outlives the object's use.
ComPtr<IShellWindows> CreateShellWindows(BrowserHost& host);
// Registers the class object in this process; the cookie for CoRevokeClassObject, 0 on failure.
uint32_t RegisterShellWindowsClassObject(BrowserHost& host);

}  // namespace win
