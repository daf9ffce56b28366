// The COM runtime: per-thread initialisation, class registration in the registry
// (HKCR\CLSID\{...}\InprocServer32), class objects registered by the running program, and
// creating objects by class id from in-process servers: shared libraries loaded with dlopen
// that export DllGetClassObject and DllCanUnloadNow.
//
// Only in-process activation exists. A class asked for as a local server is served by a class
// object the program registered itself (CoRegisterClassObject), or else from its in-process
// server.
//
// One runtime per process: a server library that carries its own copy of this code uses the
// program's runtime and thread initialisation when the program exports the symbols
// `nv_com_process_runtime` and `nv_com_thread_inits` (nv_com_export_runtime(target) in
// CMake), so the class objects a program registers are what its plug-ins create, and a thread
// the program initialised is initialised for them too. Without that export each module
// keeps its own.
//
// A server library is loaded only when its registered path is absolute and the file is owned
// by root or by the calling user and writable by nobody else: the registration names code that
// runs in the caller's process, so a file another user could change is refused
// (CO_E_ERRORINDLL) rather than loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/unknown.h"

namespace win {

// CoInitializeEx: S_OK the first time on a thread, S_FALSE when the thread already was
// initialised (each success needs one CoUninitialize). Both models behave alike here.
HRESULT CoInitializeEx(void* reserved, uint32_t coinit);
void CoUninitialize();
bool IsComInitialized();  // on the calling thread

// CoCreateInstance: CO_E_NOTINITIALIZED on a thread without CoInitializeEx;
// REGDB_E_CLASSNOTREG for a class neither registered by the program nor in the registry.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t clsctx, const IID& iid, void** out);
HRESULT CoGetClassObject(const CLSID& clsid, uint32_t clsctx, void* reserved, const IID& iid, void** out);

// Class objects of the running program, found before the registry. cookie names the
// registration for CoRevokeClassObject.
HRESULT CoRegisterClassObject(const CLSID& clsid, IUnknown* classObject, uint32_t clsctx, uint32_t flags,
                              uint32_t* cookie);
HRESULT CoRevokeClassObject(uint32_t cookie);

// Unloads the server libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// How many server libraries are loaded now (tests).
size_t LoadedServerCount();

// The registration of an in-process server, as HKCR\CLSID\{clsid} holds it.
struct InprocServerInfo {
    std::string description;     // default value of the class key
    std::string serverPath;      // default value of InprocServer32: a drive path or a host path
    std::string threadingModel;  // value ThreadingModel ("Free", "Apartment", "Both")
    std::string progId;          // default value of ProgID (may be empty)
};

// Writes HKCR\CLSID\{clsid} (description), its InprocServer32 key (the library's path as a
// drive path when a drive holds it, else the host path; ThreadingModel) and ProgID, and the
// program id key HKCR\<progId>\CLSID when progId is not empty. Throws win::RegistryError.
void RegisterInprocServer(const CLSID& clsid, const InprocServerInfo& info);
// Removes the class key and the program id key; false when the class was not registered.
bool UnregisterServer(const CLSID& clsid);
std::optional<InprocServerInfo> FindInprocServer(const CLSID& clsid);
// The host file a registered server path names (drive paths through the drive map).
std::optional<std::filesystem::path> ServerHostPath(std::string_view serverPath);
// The path to register for a library file: its drive path when a drive holds it.
std::string ServerRegistryPath(const std::filesystem::path& hostFile);
// The file of the module (program or shared library) that holds the address: what a server
// library registers as its own path. Empty when it cannot be told.
std::filesystem::path ModuleFileOf(const void* address);

// The exports of an in-process server.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

}  // namespace win
