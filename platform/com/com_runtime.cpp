/*
 * Runs COM for this process: a per-thread initialisation count, and one Runtime holding the class
 * objects the program registered and the server libraries loaded with dlopen, keyed by host path.
 * CoCreateInstance goes through CoGetClassObject, which tries registered class objects first, then
 * reads the class's registry entry, maps its server path to a host file, loads that library under
 * the runtime lock and calls its DllGetClassObject after the lock is dropped. The Runtime and the
 * thread counter are both found through exported symbols, so a plug-in with its own copy of this
 * code uses the program's.
 */
#include "platform/com/com_runtime.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/drives/drives.h"
#include "platform/registry/registry.h"

namespace win {
namespace fs = std::filesystem;

namespace {


// Cookies come from nextCookie, which starts at 1 and only grows, so each registration gets a
// different cookie.
struct ClassRegistration {
    uint32_t cookie;
    CLSID clsid;
    ComPtr<IUnknown> object;
};

// getClassObject is never null in a stored entry, because LoadServer refuses such a library;
// canUnloadNow may be null.
struct LoadedServer {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

struct Runtime {
    std::mutex lock;  // guards everything below
    std::vector<ClassRegistration> classes;
    uint32_t nextCookie = 1;
    std::map<std::string, LoadedServer> servers;  // by host path
};

}  // namespace
}  // namespace win

// The runtime of the process. A server library built with its own copy of this runtime finds
// the program's through this name, so class objects the program registered reach the
// objects its plug-ins create (the program exports the name; see com_runtime.h).
extern "C" __attribute__((visibility("default"))) void* nv_com_process_runtime() {
    static auto* runtime = new win::Runtime;  // lives past static destruction: servers may call in late
    return runtime;
}

// The calling thread's initialisation count, shared with server libraries alike: a plug-in
// called on a thread the program initialised finds it initialised.
extern "C" __attribute__((visibility("default"))) int* nv_com_thread_inits() {
    // One counter per thread; the address is returned so callers change the count in place.
    static thread_local int count = 0;
    return &count;
}

namespace win {
namespace {

int& ThreadInits() {
    using Fn = int* (*)();
    // Resolved once per module: when the program exports the symbol, the global lookup yields the
    // program's counter; otherwise this module's own function is used.
    static Fn shared = [] {
        auto found = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "nv_com_thread_inits"));
        return found ? found : &nv_com_thread_inits;
    }();
    return *shared();
}

Runtime& TheRuntime() {
    static Runtime* runtime = [] {
        using Fn = void* (*)();
        auto shared = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "nv_com_process_runtime"));
        return static_cast<Runtime*>(shared ? shared() : nv_com_process_runtime());
    }();
    return *runtime;
}

// The registry key of a class, e.g. "CLSID\{...}" with upper-case hex digits as GuidToString
// spells them.
std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + GuidToString(clsid); }

// Code that runs in this process must come from a file only root or we could have changed.
bool TrustedServerFile(const fs::path& file) {
    struct stat st;
    // stat follows symbolic links, so the checks below apply to the file a link points at.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The owner must be root or the effective user of this process.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

HRESULT LoadServer(const fs::path& file, LoadedServer& out) {
    Runtime& rt = TheRuntime();
    // Held by the caller: rt.lock.
    auto it = rt.servers.find(file.string());
    // A cached library is returned without checking the file again.
    if (it != rt.servers.end()) {
        out = it->second;
        return S_OK;
    }
    // Relative paths are refused, so no search path can pick the file.
    if (!file.is_absolute()) return CO_E_DLLNOTFOUND;
    std::error_code ec;
    if (!fs::exists(file, ec)) return CO_E_DLLNOTFOUND;
    if (!TrustedServerFile(file)) return CO_E_ERRORINDLL;
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_ERRORINDLL;
    LoadedServer s;
    s.handle = handle;
    s.getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    s.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    // DllCanUnloadNow is optional; a library without it is never unloaded by
    // CoFreeUnusedLibraries.
    if (!s.getClassObject) {
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    rt.servers.emplace(file.string(), s);
    out = s;
    return S_OK;
}

// A missing default value reads as the empty string.
std::string ReadDefault(const RegistryKey& key) { return key.ReadString("").value_or(""); }

}  // namespace

// Post-increment: the first call on a thread sees 0 and returns S_OK; a second returns S_FALSE and
// leaves the count at 2.
HRESULT CoInitializeEx(void*, uint32_t) { return ThreadInits()++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    // Extra calls never drive the count below zero.
    if (ThreadInits() > 0) --ThreadInits();
}

bool IsComInitialized() { return ThreadInits() > 0; }

HRESULT CoRegisterClassObject(const CLSID& clsid, IUnknown* classObject, uint32_t, uint32_t, uint32_t* cookie) {
    if (!classObject || !cookie) return E_INVALIDARG;
    Runtime& rt = TheRuntime();
    std::lock_guard<std::mutex> hold(rt.lock);
    *cookie = rt.nextCookie++;
    // clsctx and flags are ignored; the same clsid may be registered more than once.
    rt.classes.push_back({*cookie, clsid, ComPtr<IUnknown>(classObject)});
    return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t cookie) {
    // Declared before the lock guard, so it is destroyed after the mutex is unlocked, and a
    // Release that destroys the object cannot run under the lock.
    ComPtr<IUnknown> released;  // released outside the lock
    Runtime& rt = TheRuntime();
    std::lock_guard<std::mutex> hold(rt.lock);
    for (auto it = rt.classes.begin(); it != rt.classes.end(); ++it) {
        if (it->cookie == cookie) {
            released = std::move(it->object);
            rt.classes.erase(it);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT CoGetClassObject(const CLSID& clsid, uint32_t clsctx, void*, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only activation checks initialisation; registering and revoking do not.
    if (!IsComInitialized()) return CO_E_NOTINITIALIZED;
    ComPtr<IUnknown> registered;
    {
        Runtime& rt = TheRuntime();
        std::lock_guard<std::mutex> hold(rt.lock);
        // Searched from the back, so the newest registration of a clsid wins.
        for (auto it = rt.classes.rbegin(); it != rt.classes.rend(); ++it) {
            if (it->clsid == clsid) {
                registered = it->object;
                break;
            }
        }
    }
    if (registered) return registered->QueryInterface(iid, out);
    // The registry is consulted only when clsctx asks for an in-process or local server; both are
    // served in-process.
    if ((clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)) == 0) return REGDB_E_CLASSNOTREG;

    std::optional<InprocServerInfo> info;
    try {
        info = FindInprocServer(clsid);
    } catch (const RegistryError&) {
        return REGDB_E_CLASSNOTREG;
    }
    // A class key without InprocServer32 yields an empty path and counts as not registered.
    if (!info || info->serverPath.empty()) return REGDB_E_CLASSNOTREG;
    auto file = ServerHostPath(info->serverPath);
    if (!file) return CO_E_DLLNOTFOUND;
    LoadedServer server;
    {
        Runtime& rt = TheRuntime();
        std::lock_guard<std::mutex> hold(rt.lock);
        HRESULT hr = LoadServer(*file, server);
        if (FAILED(hr)) return hr;
    }
    // Called outside the lock, so a server that calls back into the runtime can take it.
    return server.getClassObject(clsid, iid, out);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t clsctx, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IClassFactory::Iid, factory.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    // A server that reports success but returns no factory.
    if (!factory) return E_UNEXPECTED;
    return factory->CreateInstance(outer, iid, out);
}

void CoFreeUnusedLibraries() {
    Runtime& rt = TheRuntime();
    std::lock_guard<std::mutex> hold(rt.lock);
    for (auto it = rt.servers.begin(); it != rt.servers.end();) {
        // Each library's DllCanUnloadNow is called while the runtime lock is held.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            ::dlclose(it->second.handle);
            it = rt.servers.erase(it);
        } else {
            ++it;
        }
    }
}

size_t LoadedServerCount() {
    Runtime& rt = TheRuntime();
    std::lock_guard<std::mutex> hold(rt.lock);
    return rt.servers.size();
}

void RegisterInprocServer(const CLSID& clsid, const InprocServerInfo& info) {
    RegistryKey cls = RegistryKey::Create(Hive::ClassesRoot, ClassKey(clsid));
    cls.WriteString("", info.description);
    RegistryKey inproc = RegistryKey::Create(Hive::ClassesRoot, ClassKey(clsid) + "\\InprocServer32");
    inproc.WriteString("", info.serverPath);
    inproc.WriteString("ThreadingModel", info.threadingModel);
    if (!info.progId.empty()) {
        RegistryKey::Create(Hive::ClassesRoot, ClassKey(clsid) + "\\ProgID").WriteString("", info.progId);
        RegistryKey::Create(Hive::ClassesRoot, info.progId + "\\CLSID").WriteString("", GuidToString(clsid));
    }
}

bool UnregisterServer(const CLSID& clsid) {
    auto info = FindInprocServer(clsid);
    // The program id key goes first, since the class key is where progId is read from; the result
    // reports only the class key.
    if (info && !info->progId.empty()) RegistryKey::DeleteTree(Hive::ClassesRoot, info->progId);
    return RegistryKey::DeleteTree(Hive::ClassesRoot, ClassKey(clsid));
}

std::optional<InprocServerInfo> FindInprocServer(const CLSID& clsid) {
    auto cls = RegistryKey::Open(Hive::ClassesRoot, ClassKey(clsid));
    if (!cls) return std::nullopt;
    InprocServerInfo info;
    info.description = ReadDefault(*cls);
    // Without InprocServer32 the info is still returned, with serverPath and threadingModel empty.
    if (auto inproc = RegistryKey::Open(Hive::ClassesRoot, ClassKey(clsid) + "\\InprocServer32")) {
        info.serverPath = ReadDefault(*inproc);
        info.threadingModel = inproc->ReadString("ThreadingModel").value_or("");
    }
    if (auto prog = RegistryKey::Open(Hive::ClassesRoot, ClassKey(clsid) + "\\ProgID")) info.progId = ReadDefault(*prog);
    return info;
}

std::optional<fs::path> ServerHostPath(std::string_view serverPath) {
    // A drive path such as "C:\lib\x.so" or "C:/lib/x.so" is recognised by the colon and separator
    // and mapped to a host file.
    if (serverPath.size() >= 3 && serverPath[1] == ':' && (serverPath[2] == '\\' || serverPath[2] == '/')) {
        return DrivePathToHost(serverPath);
    }
    fs::path p(serverPath);
    if (!p.is_absolute()) return std::nullopt;  // no search path: the registration names the file
    return p;
}

std::string ServerRegistryPath(const fs::path& hostFile) {
    std::error_code ec;
    fs::path abs = fs::absolute(hostFile, ec);
    // When the absolute path cannot be formed, the path as given is used.
    if (ec) abs = hostFile;
    try {
        if (auto drive = HostToDrivePath(abs)) return *drive;
    } catch (const std::exception&) {
        // No drive map in this root: the host path names the file.
    }
    return abs.string();
}

fs::path ModuleFileOf(const void* address) {
    Dl_info info{};
    // Empty when dladdr finds no module holding the address or reports no file name.
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

}  // namespace win
