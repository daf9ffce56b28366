// tvtb.dll: the toolbar's in-process server of the plug-in server object, for plug-ins that
// run in a process whose program did not register its own class object.
#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"
#include "platform/toolbar/plugin_server.h"

namespace {


}  // namespace

// Any object of this library tells which file it is.
static const char kSelf = 0;

extern "C" {

__attribute__((visibility("default"))) win::HRESULT DllGetClassObject(const win::CLSID& clsid, const win::IID& iid,
                                                                      void** out) {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    if (clsid != win::CLSID_PluginServer) return win::CLASS_E_CLASSNOTAVAILABLE;
    try {
        return win::PluginServerClassFactory()->QueryInterface(iid, out);
    } catch (...) {
        return win::E_OUTOFMEMORY;
    }
}

__attribute__((visibility("default"))) win::HRESULT DllCanUnloadNow() {
    // The store lives in this library: session values must outlive the objects, so the
    // library stays loaded once it was.
    return win::S_FALSE;
}

__attribute__((visibility("default"))) win::HRESULT DllRegisterServer() {
    try {
        win::RegisterInprocServer(win::CLSID_PluginServer, {"TvToolbar plug-in server",
                                                            win::ServerRegistryPath(win::ModuleFileOf(&kSelf)), "Both",
                                                            "TvToolbar.PluginServer"});
        return win::S_OK;
    } catch (const std::exception&) {
        return win::E_FAIL;
    }
}

__attribute__((visibility("default"))) win::HRESULT DllUnregisterServer() {
    try {
        win::UnregisterServer(win::CLSID_PluginServer);
        return win::S_OK;
    } catch (const std::exception&) {
        return win::E_FAIL;
    }
}

}  // extern "C"
