// Registration under HKCR\CLSID and creation by class id from a real server library, class
// objects registered by the program, reference counting and unloading.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"
#include "platform/com/test/test_interface.h"
#include "platform/registry/registry.h"
#include "testing/process_runner.h"
#include "testing/temp_root.h"

namespace fs = std::filesystem;
using namespace win;

namespace {

// Registers the test server the way regsvr32 does: load it, call DllRegisterServer, unload.
HRESULT RegisterTestServer(const fs::path& library) {
    // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails here
    // rather than during the call.
    void* h = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return E_FAIL;
    auto reg = reinterpret_cast<DllRegisterServerFn>(::dlsym(h, "DllRegisterServer"));
    // A library that does not load and one without the DllRegisterServer export both give E_FAIL;
    // the handle is closed once the call has returned.
    HRESULT hr = reg ? reg() : E_FAIL;
    ::dlclose(h);
    return hr;
}

class ComTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT in SetUp stops the test body when it fails; every test then runs with the calling
        // thread initialised in the multithreaded model.
        ASSERT_TRUE(nvtest::IsRoot()) << "registering classes writes HKCR (machine hive): " << nvtest::kNeedsRoot;
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override {
        // Balances the CoInitializeEx of SetUp, then asks for server libraries without live
        // objects or locks to be unloaded.
        CoUninitialize();
        CoFreeUnusedLibraries();
    }
    nvtest::TempRoot root;
};

TEST_F(ComTest, CreatesAnObjectByClassIdFromItsServerLibrary) {
    ASSERT_EQ(RegisterTestServer(NV_COM_TESTSERVER), S_OK);
    auto info = FindInprocServer(comtest::kCounterClsid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->threadingModel, "Free");
    EXPECT_EQ(info->progId, comtest::kCounterProgId);
    // The registry keeps the server path in its registered form, and ServerHostPath must turn it
    // back into the library's host path.
    EXPECT_EQ(ServerHostPath(info->serverPath), fs::path(NV_COM_TESTSERVER));
    auto classKey = RegistryKey::Open(Hive::LocalMachine,
                                      "Software\\Classes\\CLSID\\{5B1E2C70-3D4A-4F1B-9E21-6C0D7A551001}\\InprocServer32");
    ASSERT_TRUE(classKey) << "HKCR is HKLM\\Software\\Classes";

    ComPtr<comtest::ICounter> a, b;
    // CLSCTX_INPROC_SERVER and CLSCTX_ALL both reach the same registered in-process server.
    ASSERT_EQ(CoCreateInstance(comtest::kCounterClsid, nullptr, CLSCTX_INPROC_SERVER, comtest::ICounter::Iid,
                               a.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(comtest::kCounterClsid, nullptr, CLSCTX_ALL, comtest::ICounter::Iid,
                               b.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_EQ(LoadedServerCount(), 1u) << "one library serves both objects";
    int total = 0, live = 0;
    // Each object keeps its own total: 5 then 7 gives 12 on a, while b starts from zero and gives
    // 1.
    ASSERT_EQ(a->Add(5, &total), S_OK);
    ASSERT_EQ(a->Add(7, &total), S_OK);
    EXPECT_EQ(total, 12);
    ASSERT_EQ(b->Add(1, &total), S_OK);
    EXPECT_EQ(total, 1) << "multi-instance: each creation is a new object";
    // LiveObjects reports the count for the whole library, so it also sees b.
    ASSERT_EQ(a->LiveObjects(&live), S_OK);
    EXPECT_EQ(live, 2);

    // QueryInterface: IUnknown gives the same object, an unknown interface nothing.
    auto unknown = a.As<IUnknown>();
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(a.As<IClassFactory>());
    auto again = unknown.As<comtest::ICounter>();
    // Asking the IUnknown for ICounter again reaches a's object, so adding 0 still reports a's
    // total of 12.
    ASSERT_EQ(again->Add(0, &total), S_OK);
    EXPECT_EQ(total, 12);

    // The library stays while objects live and goes once they are released.
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 1u);
    // Releasing b leaves one live object. The library stays until a, unknown and again, which all
    // hold a's object, are released as well.
    b.Reset();
    ASSERT_EQ(a->LiveObjects(&live), S_OK);
    EXPECT_EQ(live, 1);
    a.Reset();
    unknown.Reset();
    again.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 0u);

    // A locked server stays loaded even without objects.
    ComPtr<IClassFactory> factory;
    // Getting the class factory directly loads the library again. LockServer(true) keeps it loaded
    // after the factory itself is released.
    ASSERT_EQ(CoGetClassObject(comtest::kCounterClsid, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::Iid,
                               factory.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(factory->LockServer(true), S_OK);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 1u);
    ASSERT_EQ(CoGetClassObject(comtest::kCounterClsid, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::Iid,
                               factory.ReleaseAndGetAddressOf()),
              S_OK);
    // Passing any non-null outer asks for aggregation, which the factory refuses.
    EXPECT_EQ(factory->CreateInstance(factory.Get(), comtest::ICounter::Iid, again.ReleaseAndGetAddressOf()),
              CLASS_E_NOAGGREGATION);
    // Unlocking and then dropping the last factory reference lets the next unload pass free the
    // library.
    ASSERT_EQ(factory->LockServer(false), S_OK);
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 0u);

    // Unregistered, the class is gone.
    EXPECT_TRUE(UnregisterServer(comtest::kCounterClsid));
    // Unregistering also removes the ProgId key, and creation then reports the class as not
    // registered.
    EXPECT_FALSE(RegistryKey::Exists(Hive::ClassesRoot, comtest::kCounterProgId));
    EXPECT_EQ(CoCreateInstance(comtest::kCounterClsid, nullptr, CLSCTX_ALL, comtest::ICounter::Iid,
                               a.ReleaseAndGetAddressOf()),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ComTest, RefusesServersThatCannotBeTrusted) {
    // Works on a copy of the real server so its mode and location can change without touching the
    // built library.
    const fs::path copy = root.path() / "copy_server.so";
    fs::copy_file(NV_COM_TESTSERVER, copy);
    ComPtr<comtest::ICounter> c;
    // A library writable by its group or by others is refused with CO_E_ERRORINDLL. A relative
    // path is not searched for and, like a missing file, gives CO_E_DLLNOTFOUND.
    struct Case {
        std::string path;
        mode_t mode;
        HRESULT expected;
    } cases[] = {
        {copy.string(), 0644, S_OK},
        {copy.string(), 0666, CO_E_ERRORINDLL},  // anyone could swap the code
        {copy.string(), 0664, CO_E_ERRORINDLL},
        {"copy_server.so", 0644, CO_E_DLLNOTFOUND},  // no search path
        {(root.path() / "missing.so").string(), 0644, CO_E_DLLNOTFOUND},
    };
    // Each case registers the class again under its path, then releases the object and unloads
    // unused libraries, so the next case loads the file afresh under its new mode.
    for (const auto& k : cases) {
        ::chmod(copy.c_str(), k.mode);
        RegisterInprocServer(comtest::kCounterClsid, {"copy", k.path, "Free", ""});
        EXPECT_EQ(CoCreateInstance(comtest::kCounterClsid, nullptr, CLSCTX_INPROC_SERVER, comtest::ICounter::Iid,
                                   c.ReleaseAndGetAddressOf()),
                  k.expected)
            << k.path << " mode " << std::oct << k.mode;
        c.Reset();
        CoFreeUnusedLibraries();
    }
}

// A class object of the running program answers before the registry.
class LocalCounter final : public ComObject<comtest::ICounter> {
public:
    // Multiplies instead of adding, so 3 comes back as 300. This shows that this object answered
    // and not the library's Counter, which would give 3.
    HRESULT Add(int value, int* total) override {
        *total = value * 100;
        return S_OK;
    }
    HRESULT LiveObjects(int* count) override {
        *count = -1;
        return S_OK;
    }
};

TEST_F(ComTest, ProgramClassObjectsComeFirstAndCanBeRevoked) {
    // The creation function makes a new LocalCounter for each CreateInstance.
    auto factory = MakeComObject<ClassFactory>([] { return AsUnknown(MakeComObject<LocalCounter>()); });
    uint32_t cookie = 0;
    // Registration hands back the cookie that CoRevokeClassObject needs.
    ASSERT_EQ(CoRegisterClassObject(comtest::kCounterClsid, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    ComPtr<comtest::ICounter> c;
    ASSERT_EQ(CoCreateInstance(comtest::kCounterClsid, nullptr, CLSCTX_LOCAL_SERVER, comtest::ICounter::Iid,
                               c.ReleaseAndGetAddressOf()),
              S_OK);
    int total = 0;
    c->Add(3, &total);
    EXPECT_EQ(total, 300);
    // No server library was loaded, because the program's class object was found first.
    EXPECT_EQ(LoadedServerCount(), 0u);
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie works once; revoking it a second time gives E_INVALIDARG.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    // With the program's class object revoked, creation falls back to the registry, where the
    // class is not found.
    EXPECT_EQ(CoCreateInstance(comtest::kCounterClsid, nullptr, CLSCTX_ALL, comtest::ICounter::Iid,
                               c.ReleaseAndGetAddressOf()),
              REGDB_E_CLASSNOTREG);
}

TEST(ComInit, CreationNeedsInitialisationOnTheThread) {
    nvtest::TempRoot root;
    ComPtr<IUnknown> c;
    // This thread has no initialisation yet, so creation fails before any registry lookup.
    EXPECT_FALSE(IsComInitialized());
    EXPECT_EQ(CoCreateInstance(comtest::kCounterClsid, nullptr, CLSCTX_ALL, IUnknown::Iid, c.ReleaseAndGetAddressOf()),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // A second initialisation in the same model gives S_FALSE and adds to a per-thread count.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // Once initialised, the same call gets as far as the registry lookup.
    EXPECT_EQ(CoCreateInstance(comtest::kCounterClsid, nullptr, CLSCTX_ALL, IUnknown::Iid, c.ReleaseAndGetAddressOf()),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
    // It takes one CoUninitialize per CoInitializeEx: after the first of two, the thread is still
    // initialised.
    EXPECT_TRUE(IsComInitialized());
    CoUninitialize();
    EXPECT_FALSE(IsComInitialized());
}

}  // namespace
