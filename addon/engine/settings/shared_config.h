// MSharedConfigC: settings for objects that many threads use at once (the domain checker,
// the updater's readers). MConfigC belongs to one thread, so every call here makes its own
// short-lived MConfigC on the calling thread, as the add-on's workers do.
//
// Flags read on every domain check (USE_GOOGLE, USE_PHISHTANK) are not asked from the host
// each time: they are held as module values, read by Refresh when the plug-in loads and when
// the toolbar says the settings changed, as the browser side's flags are. Writes of a held
// flag through this object update it at once.
#pragma once

#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "addon/engine/base/engine_config.h"

namespace mrg {

class MSharedConfigC final : public IConfigSource {
public:
    // heldFlags: boolean keys served from memory after Refresh; each starts as defaultOn.
    explicit MSharedConfigC(std::initializer_list<std::string> heldFlags = {"USE_GOOGLE", "USE_PHISHTANK"},
                            bool defaultOn = true);

    // Reads the held flags from the host; a flag whose read fails keeps its value. False when
    // some read failed.
    bool Refresh();

    bool GetCfgBool(std::string_view key, int dflt, bool& value) override;
    bool GetCfgInt(std::string_view key, int dflt, int& value) override;
    bool GetCfgFloat(std::string_view key, double dflt, double& value) override;
    bool GetCfgStr(std::string_view key, std::string_view dflt, std::string& value) override;
    bool SetCfgBool(std::string_view key, bool value, bool persist) override;
    bool SetCfgInt(std::string_view key, int value, bool persist) override;
    bool SetCfgFloat(std::string_view key, double value, bool persist) override;

private:
    std::atomic<bool>* Held(std::string_view key);
    // Held flags by folded key; the map itself never changes after construction, the values
    // are atomic, so readers need no lock.
    std::map<std::string, std::unique_ptr<std::atomic<bool>>, std::less<>> held_;
};

}  // namespace mrg
