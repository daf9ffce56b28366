/*
 * Exposes the host's tabs through IShellWindows. Each method consults host_.Windows() or
 * host_.NewWindow at the moment it is called, so the count and items follow tabs as they open and
 * close. The object holds only a reference to the host. The registered class factory makes a fresh
 * object for each creation.
 */
#include "platform/browser/shell_windows_object.h"

#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"

namespace win {
namespace {

class ShellWindowsObject final : public ComObject<IShellWindows> {
public:
    explicit ShellWindowsObject(BrowserHost& host) : host_(host) {}

    HRESULT get_Count(long* count) override {
        if (!count) return E_POINTER;
        *count = host_.Windows().Count();
        return S_OK;
    }
    // A null out pointer gives E_POINTER. An index past the end leaves an empty pointer and gives
    // E_INVALIDARG.
    HRESULT Item(long index, std::shared_ptr<WebBrowser>* browser) override {
        if (!browser) return E_POINTER;
        *browser = host_.Windows().Item(index);
        return *browser ? S_OK : E_INVALIDARG;
    }
    // The out pointer may be null here; the tab opens anyway, and the result depends only on
    // NewWindow.
    HRESULT NewWindow(const std::string& address, std::shared_ptr<WebBrowser>* browser) override {
        auto tab = host_.NewWindow(address);
        if (browser) *browser = tab;
        return tab ? S_OK : E_FAIL;
    }

private:
    BrowserHost& host_;
};

}  // namespace

ComPtr<IShellWindows> CreateShellWindows(BrowserHost& host) {
    return ComPtr<IShellWindows>(MakeComObject<ShellWindowsObject>(host).Get());
}

uint32_t RegisterShellWindowsClassObject(BrowserHost& host) {
    // Each object the factory makes captures the same host by reference.
    auto factory = MakeComObject<ClassFactory>([&host] { return AsUnknown(MakeComObject<ShellWindowsObject>(host)); });
    uint32_t cookie = 0;
    // On failure, 0 stands for "no cookie".
    if (FAILED(CoRegisterClassObject(CLSID_ShellWindows, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie)))
        return 0;
    return cookie;
}

}  // namespace win
