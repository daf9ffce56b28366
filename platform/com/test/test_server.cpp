// An in-process server for the COM tests: the class kCounterClsid with ICounter.
#include <atomic>

#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"
#include "platform/com/test/test_interface.h"
#include "platform/registry/registry.h"

namespace {

// Counts the live Counter objects across the whole library. The constructor and destructor keep it
// up to date, and LiveObjects reports it.
std::atomic<int> g_live{0};

class Counter final : public win::ComObject<comtest::ICounter> {
public:
    Counter() { ++g_live; }
    ~Counter() override { --g_live; }
    // A null total gives E_POINTER and leaves the running total unchanged.
    win::HRESULT Add(int value, int* total) override {
        if (!total) return win::E_POINTER;
        total_ += value;
        *total = total_;
        return win::S_OK;
    }
    win::HRESULT LiveObjects(int* count) override {
        if (!count) return win::E_POINTER;
        *count = g_live.load();
        return win::S_OK;
    }

private:
    // Kept per object, so two created objects count separately.
    int total_ = 0;
};


}  // namespace

// Any object of this library tells which file it is.
static const char kSelf = 0;

extern "C" {

// *out is cleared first so every failure leaves it null. Each call makes a new factory, and
// QueryInterface on it decides whether the requested iid is given.
__attribute__((visibility("default"))) win::HRESULT DllGetClassObject(const win::CLSID& clsid, const win::IID& iid,
                                                                      void** out) {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    if (clsid != comtest::kCounterClsid) return win::CLASS_E_CLASSNOTAVAILABLE;
    auto factory = win::MakeComObject<win::ClassFactory>(
        [] { return win::AsUnknown(win::MakeComObject<Counter>()); });
    return factory->QueryInterface(iid, out);
}

__attribute__((visibility("default"))) win::HRESULT DllCanUnloadNow() { return win::ServerCanUnload(); }

__attribute__((visibility("default"))) win::HRESULT DllRegisterServer() {
    // Any std::exception is turned into E_FAIL, so none leaves these C exports.
    try {
        // The library finds its own file through the address of kSelf and registers it with the
        // free threading model and its ProgId.
        win::RegisterInprocServer(comtest::kCounterClsid,
                                  {"NvCom test counter", win::ServerRegistryPath(win::ModuleFileOf(&kSelf)), "Free",
                                   comtest::kCounterProgId});
        return win::S_OK;
    } catch (const std::exception&) {
        return win::E_FAIL;
    }
}

__attribute__((visibility("default"))) win::HRESULT DllUnregisterServer() {
    try {
        // Gives S_FALSE when UnregisterServer reports that nothing was removed.
        return win::UnregisterServer(comtest::kCounterClsid) ? win::S_OK : win::S_FALSE;
    } catch (const std::exception&) {
        return win::E_FAIL;
    }
}

}  // extern "C"
