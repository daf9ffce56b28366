/*
 * Serves a fixed set of boolean flags from atomics and passes every other setting through a
 * temporary MConfigC made on the calling thread. Refresh pulls the held flags from the host, and
 * SetCfgBool keeps them in step with its own successful writes. Keys are matched after ASCII
 * upper-casing.
 */
#include "addon/engine/settings/shared_config.h"

#include "addon/engine/settings/mconfig.h"
#include "platform/text/char_case.h"

namespace mrg {

MSharedConfigC::MSharedConfigC(std::initializer_list<std::string> heldFlags, bool defaultOn) {
    for (const auto& k : heldFlags) {
        // Keys are folded to upper case once here, so lookups in any case reach the same flag.
        held_.emplace(win::AsciiUpperCase(k), std::make_unique<std::atomic<bool>>(defaultOn));
    }
}

std::atomic<bool>* MSharedConfigC::Held(std::string_view key) {
    auto it = held_.find(win::AsciiUpperCase(key));
    return it == held_.end() ? nullptr : it->second.get();
}

bool MSharedConfigC::Refresh() {
    MConfigC config;
    bool all = true;
    for (auto& [key, flag] : held_) {
        bool on = false;
        // A failed read leaves the flag at its previous value and makes Refresh return false; the
        // other flags are still read.
        if (config.GetCfgBool(key, -1, on)) {
            flag->store(on);
        } else {
            all = false;
        }
    }
    return all;
}

bool MSharedConfigC::GetCfgBool(std::string_view key, int dflt, bool& value) {
    if (auto* flag = Held(key)) {
        value = flag->load();
        return true;
    }
    // A key that is not held goes to the host through a fresh MConfigC, which initialises COM on
    // this thread for this one call and undoes it afterwards.
    return MConfigC().GetCfgBool(key, dflt, value);
}

bool MSharedConfigC::GetCfgInt(std::string_view key, int dflt, int& value) {
    return MConfigC().GetCfgInt(key, dflt, value);
}

bool MSharedConfigC::GetCfgFloat(std::string_view key, double dflt, double& value) {
    return MConfigC().GetCfgFloat(key, dflt, value);
}

bool MSharedConfigC::GetCfgStr(std::string_view key, std::string_view dflt, std::string& value) {
    return MConfigC().GetCfgStr(key, dflt, value);
}

bool MSharedConfigC::SetCfgBool(std::string_view key, bool value, bool persist) {
    bool ok = MConfigC().SetCfgBool(key, value, persist);
    // The held flag changes only after the host accepted the write, so memory never shows a value
    // the host refused.
    if (auto* flag = Held(key); flag && ok) flag->store(value);
    return ok;
}

bool MSharedConfigC::SetCfgInt(std::string_view key, int value, bool persist) {
    return MConfigC().SetCfgInt(key, value, persist);
}

bool MSharedConfigC::SetCfgFloat(std::string_view key, double value, bool persist) {
    return MConfigC().SetCfgFloat(key, value, persist);
}

}  // namespace mrg
