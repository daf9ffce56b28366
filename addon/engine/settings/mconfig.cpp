/*
 * Wraps the toolbar host's plug-in server COM object behind typed get and set calls for the
 * add-on's settings. Construction initialises COM on the current thread and can create the object
 * at once; otherwise Init creates it lazily. Every operation is a lambda handed to CallHost, which
 * reconnects through Init when the interface was dropped and applies the retry rule. The overloads
 * without a plug-in argument pass kPluginName. The destructor releases the interface before
 * undoing each counted COM initialisation.
 */
#include "addon/engine/settings/mconfig.h"

#include <chrono>
#include <exception>
#include <thread>

#include "addon/engine/base/engine_log.h"
#include "platform/com/com_runtime.h"
#include "platform/toolbar/plugin_server.h"

namespace mrg {
namespace {

std::string Str(std::string_view s) { return std::string(s); }
std::string Text(bool b) { return b ? "1" : "0"; }

}  // namespace

MConfigC::MConfigC(bool connect) {
    // Only successful calls are counted. Under COM rules, S_FALSE for a thread that is already
    // initialised also succeeds and needs its own CoUninitialize, so the destructor balances
    // exactly.
    if (win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED))) ++comInits_;
    if (connect) Init();
}

MConfigC::~MConfigC() {
    // The interface is released first; releasing it after the last CoUninitialize would call into
    // a COM runtime no longer initialised on this thread.
    host_.Reset();
    for (; comInits_ > 0; --comInits_) win::CoUninitialize();
}

bool MConfigC::Init() {
    // An existing interface is kept, so calling Init on every CallHost attempt costs nothing once
    // connected.
    if (host_) return true;
    LogInfo("MConfigC.Init::Start");
    try {
        win::ComPtr<win::IUnknown> object;
        const uint32_t ctx = win::CLSCTX_INPROC_SERVER | win::CLSCTX_LOCAL_SERVER;
        win::HRESULT hr = win::CoCreateInstance(win::CLSID_PluginServer, nullptr, ctx, win::IUnknown::Iid,
                                                object.ReleaseAndGetAddressOf());
        // On failure, COM is initialised again on this thread and creation is tried once more.
        // That extra initialisation is counted as well and undone in the destructor.
        if (win::FAILED(hr)) {
            LogWarning("CreateCom.try1 exception err=" + std::to_string(hr));
            if (win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED))) ++comInits_;
            hr = win::CoCreateInstance(win::CLSID_PluginServer, nullptr, ctx, win::IUnknown::Iid,
                                       object.ReleaseAndGetAddressOf());
            if (win::FAILED(hr)) {
                LogError("CreateCom.try2 exception err=" + std::to_string(hr));
            } else {
                LogInfo("CreateCom::try2 OK");
            }
        }
        if (object) {
            // The created object must also answer for IPluginServer; otherwise host_ stays empty
            // and Init returns false.
            host_ = object.As<win::IPluginServer>();
            if (!host_) LogError("MConfigC.Create::PluginServer::Error");
        }
    } catch (const std::exception&) {
        host_.Reset();
        LogError("MConfigC.Create::PluginServer::Error");
    }
    LogInfo("MConfigC.Init::End");
    return static_cast<bool>(host_);
}

template <class Call>
bool MConfigC::CallHost(const char* operation, std::string_view key, Call call) {
    const std::string op = std::string("MConfigC.") + operation;
    LogInfo(op + "::Start " + Str(key));
    bool ok = false;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) {
        // host_ is empty before the first call or after a failed attempt reset it. A failed Init
        // ends the whole operation at once, without the End log line.
        if (!host_ && !Init()) {
            LogError(op + "::interface is nil");
            return false;
        }
        try {
            win::HRESULT hr = call(*host_.Get());
            // Only S_OK counts as success; S_FALSE and every other code are failed attempts.
            if (hr == win::S_OK) {
                ok = true;
                break;
            }
            LogError(op + "::ERROR result=" + std::to_string(hr));
            // Only an S_FALSE on the first attempt keeps the interface and waits; a later S_FALSE
            // drops it like any other error. Trace for S_FALSE, S_FALSE, S_OK: attempt 0 waits on
            // instance 1, attempt 1 drops it, and attempt 2 succeeds on a new instance 2.
            if (attempt == 0 && hr == win::S_FALSE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kRetryDelayMs));
            } else {
                host_.Reset();
            }
        } catch (const std::exception&) {
            // An exception counts as a failed attempt; dropping the interface makes the next
            // attempt create a new one.
            host_.Reset();
            LogError(op + "::ERROR");
        }
    }
    LogInfo(op + "::End result=" + Text(ok));
    return ok;
}

bool MConfigC::GetCfgBool(std::string_view plugin, std::string_view key, int dflt, bool& value) {
    // The out value is cleared first, so with no host it stays false. Otherwise the lambda
    // overwrites it on every attempt, so after failures it holds whatever the last call wrote.
    value = false;
    return CallHost("GetCfgBool", key, [&](win::IPluginServer& h) {
        win::VARIANT_BOOL v = 0;
        // The int default is narrowed to VARIANT_BOOL exactly as given.
        win::HRESULT hr = h.GetCfgBool(Str(plugin), Str(key), static_cast<win::VARIANT_BOOL>(dflt), &v);
        value = v != 0;
        return hr;
    });
}

bool MConfigC::GetCfgInt(std::string_view plugin, std::string_view key, int dflt, int& value) {
    value = 0;
    return CallHost("GetCfgInt", key, [&](win::IPluginServer& h) {
        int32_t v = 0;
        win::HRESULT hr = h.GetCfgInt(Str(plugin), Str(key), dflt, &v);
        value = v;
        return hr;
    });
}

bool MConfigC::GetCfgFloat(std::string_view plugin, std::string_view key, double dflt, double& value) {
    value = 0;
    return CallHost("GetCfgFloat", key, [&](win::IPluginServer& h) {
        double v = 0;
        win::HRESULT hr = h.GetCfgFloat(Str(plugin), Str(key), dflt, &v);
        value = v;
        return hr;
    });
}

bool MConfigC::GetCfgStr(std::string_view plugin, std::string_view key, std::string_view dflt, std::string& value) {
    // Strings follow the same rule: cleared up front, then replaced by each attempt's output.
    value.clear();
    return CallHost("GetCfgStr", key, [&](win::IPluginServer& h) {
        std::string v;
        win::HRESULT hr = h.GetCfgStr(Str(plugin), Str(key), Str(dflt), &v);
        value = std::move(v);
        return hr;
    });
}

bool MConfigC::SetCfgBool(std::string_view plugin, std::string_view key, bool value, bool persist) {
    return CallHost("SetCfgBool", key, [&](win::IPluginServer& h) {
        return h.SetCfgBool(Str(plugin), Str(key), win::ToVariantBool(value), win::ToVariantBool(persist));
    });
}

bool MConfigC::SetCfgInt(std::string_view plugin, std::string_view key, int value, bool persist) {
    return CallHost("SetCfgInt", key, [&](win::IPluginServer& h) {
        return h.SetCfgInt(Str(plugin), Str(key), value, win::ToVariantBool(persist));
    });
}

bool MConfigC::SetCfgFloat(std::string_view plugin, std::string_view key, double value, bool persist) {
    return CallHost("SetCfgFloat", key, [&](win::IPluginServer& h) {
        return h.SetCfgFloat(Str(plugin), Str(key), value, win::ToVariantBool(persist));
    });
}

bool MConfigC::TextEvent(std::string_view plugin, std::string_view clientId, std::string_view command,
                         std::string_view target, std::string_view text) {
    return CallHost("TextEvent", command, [&](win::IPluginServer& h) {
        return h.TextEvent(Str(plugin), Str(clientId), Str(command), Str(target), Str(text));
    });
}

bool MConfigC::Navigate(std::string_view clientId, std::string_view address, int16_t flags) {
    return CallHost("Navigate", address,
                    [&](win::IPluginServer& h) { return h.Navigate(Str(clientId), Str(address), flags); });
}

// These IConfigSource overloads fix the plug-in name to kPluginName and go through the same
// three-attempt rule.
bool MConfigC::GetCfgBool(std::string_view key, int dflt, bool& value) { return GetCfgBool(kPluginName, key, dflt, value); }
bool MConfigC::GetCfgInt(std::string_view key, int dflt, int& value) { return GetCfgInt(kPluginName, key, dflt, value); }
bool MConfigC::GetCfgFloat(std::string_view key, double dflt, double& value) {
    return GetCfgFloat(kPluginName, key, dflt, value);
}
bool MConfigC::GetCfgStr(std::string_view key, std::string_view dflt, std::string& value) {
    return GetCfgStr(kPluginName, key, dflt, value);
}
bool MConfigC::SetCfgBool(std::string_view key, bool value, bool persist) {
    return SetCfgBool(kPluginName, key, value, persist);
}
bool MConfigC::SetCfgInt(std::string_view key, int value, bool persist) {
    return SetCfgInt(kPluginName, key, value, persist);
}
bool MConfigC::SetCfgFloat(std::string_view key, double value, bool persist) {
    return SetCfgFloat(kPluginName, key, value, persist);
}

}  // namespace mrg
