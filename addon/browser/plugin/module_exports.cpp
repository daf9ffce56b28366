// Morrigal.dll's exports: the class object of MRG_Class, unloading, registration under HKCR
// and AfterInstall.
#include <sys/stat.h>

#include "addon/browser/plugin/morrigal_module.h"
#include "addon/browser/plugin/mrg_class.h"
#include "addon/browser/plugin/plugin_identity.h"
#include "addon/browser/plugin/plugin_windows.h"
#include "addon/engine/base/engine_log.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"

namespace {

using win::HRESULT;

// The function-local static makes one factory on first use and holds it for the process. That held
// reference is why DllCanUnloadNow unloads at a count of one.
win::ComPtr<win::IClassFactory> Factory() {
    static win::ComPtr<win::IClassFactory> factory(
        win::MakeComObject<win::ClassFactory>([] { return win::AsUnknown(win::MakeComObject<mrg::TMRG_Class>()); }).Get());
    return factory;
}


// Writes the class entry (help text, module path, "Free" threading, ProgID), then the type
// library's version 1.0 key and its 409\win32 key pointing at the same module path.
void Register() {
    const auto& module = mrg::MorrigalModule::Instance();
    win::RegisterInprocServer(mrg::CLSID_MRG_Class, {std::string(mrg::kClassHelp),
                                                     win::ServerRegistryPath(module.ModuleFile()), "Free",
                                                     std::string(mrg::kProgId)});
    auto lib = win::RegistryKey::Create(win::Hive::ClassesRoot, "TypeLib\\" + win::GuidToString(mrg::LIBID_Morrigal) + "\\1.0");
    lib.WriteString("", "Morrigal Library");
    auto win32 = win::RegistryKey::Create(win::Hive::ClassesRoot,
                                          "TypeLib\\" + win::GuidToString(mrg::LIBID_Morrigal) + "\\1.0\\409\\win32");
    win32.WriteString("", win::ServerRegistryPath(module.ModuleFile()));
}

// The registration names the class "Free"-threaded; a registration that says otherwise is
// written again.
void RepairRegistration() {
    try {
        auto info = win::FindInprocServer(mrg::CLSID_MRG_Class);
        // A missing registration is left alone; only an existing entry with another threading
        // model is rewritten.
        if (info && info->threadingModel != "Free") {
            mrg::LogInfo("Morrigal: ThreadingModel " + info->threadingModel + " set back to Free");
            Register();
        }
    } catch (const std::exception& e) {
        // Errors are logged and swallowed, so loading the module never fails here.
        mrg::LogError(std::string("Morrigal registration repair failed: ") + e.what());
    }
}

// At load; the module state frees the engine when the module unloads (its destructor).
__attribute__((constructor)) void ModuleLoad() { RepairRegistration(); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const win::CLSID& clsid, const win::IID& iid, void** out) {
    if (!out) return win::E_POINTER;
    *out = nullptr;
    // out is cleared first, so every failure path leaves the caller a null pointer.
    if (clsid != mrg::CLSID_MRG_Class) return win::CLASS_E_CLASSNOTAVAILABLE;
    try {
        return Factory()->QueryInterface(iid, out);
    } catch (...) {
        // Any exception from the factory is reported as E_OUTOFMEMORY.
        return win::E_OUTOFMEMORY;
    }
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // The class factory held for the process counts as one object.
    return win::detail::ModuleLocks().load() <= 1 ? win::S_OK : win::S_FALSE;
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    mrg::LogInfo("DllRegisterServer.Begin");
    try {
        Register();
    } catch (const std::exception& e) {
        mrg::LogError(std::string("DllRegisterServer exception! ") + e.what());
        return win::E_FAIL;
    }
    mrg::LogInfo("DllRegisterServer.End");
    return win::S_OK;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    try {
        const auto& module = mrg::MorrigalModule::Instance();
        // The data folder deleted here sits beside the module file. A failed deletion is logged
        // and unregistration goes on.
        const auto data = module.ModuleFile().parent_path() / "MRGData";
        mrg::LogInfo("Deleting directory " + data.string());
        std::error_code ec;
        std::filesystem::remove_all(data, ec);
        if (ec) mrg::LogError("Deleting directory failed: " + ec.message());
        win::UnregisterServer(mrg::CLSID_MRG_Class);
        // Removes every version key of the type library, not only the 1.0 written by Register.
        win::RegistryKey::DeleteTree(win::Hive::ClassesRoot, "TypeLib\\" + win::GuidToString(mrg::LIBID_Morrigal));
        return win::S_OK;
    } catch (const std::exception& e) {
        mrg::LogError(std::string("DllUnregisterServer exception! ") + e.what());
        return win::E_FAIL;
    }
}

__attribute__((visibility("default"))) bool AfterInstall() {
    try {
        // Runs the database download step with true. AfterInstall returns true whether or not it
        // throws.
        mrg::TMRG_Class::DownloadDatabaseStep(true);
    } catch (const std::exception& e) {
        mrg::LogError(std::string("AfterInstall error ") + e.what());
    }
    return true;
}

// The host program's window layer attaches itself here (plugin_windows.h): the plug-in's
// warnings, information and update windows are shown through it.
__attribute__((visibility("default"))) void MorrigalAttachWindows(const std::shared_ptr<mrg::IPluginWindows>* windows) {
    // A null pointer detaches the window layer by passing nullptr.
    mrg::SetPluginWindows(windows ? *windows : nullptr);
}

}  // extern "C"
