// How the engine reads and writes its settings: through the toolbar host's store (MConfigC,
// mconfig.h; MSharedConfigC for objects many threads use, shared_config.h), or, where no host
// is wanted, DefaultConfigSource with the built-in defaults of the add-on's CONFIG text. The
// operations mirror MConfigC's: each returns success and sets the out value on every path
// (the default when the store has nothing).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace mrg {

class IConfigSource {
public:
    virtual ~IConfigSource() = default;
    virtual bool GetCfgBool(std::string_view key, int dflt, bool& value) = 0;
    virtual bool GetCfgInt(std::string_view key, int dflt, int& value) = 0;
    virtual bool GetCfgFloat(std::string_view key, double dflt, double& value) = 0;
    virtual bool GetCfgStr(std::string_view key, std::string_view dflt, std::string& value) = 0;
    virtual bool SetCfgBool(std::string_view key, bool value, bool persist) = 0;
    virtual bool SetCfgInt(std::string_view key, int value, bool persist) = 0;
    virtual bool SetCfgFloat(std::string_view key, double value, bool persist) = 0;
};

// The add-on's CONFIG text as it ships (mrg_config.txt): what the plug-in hands to the host
// as its defaults, what branding reads, and where every default of a setting the engine
// reads lives (USE_GOOGLE, USE_PHISHTANK, WHOIS_*, MRG_SERVICE, PHISHTANK_*).
std::string_view BuiltInConfigText();

// An in-memory store seeded with every line of the CONFIG text, as the host seeds a
// plug-in's settings from it. A key it does not hold gives the caller's default. Guarded by
// its own mutex.
class DefaultConfigSource final : public IConfigSource {
public:
    DefaultConfigSource();
    bool GetCfgBool(std::string_view key, int dflt, bool& value) override;
    bool GetCfgInt(std::string_view key, int dflt, int& value) override;
    bool GetCfgFloat(std::string_view key, double dflt, double& value) override;
    bool GetCfgStr(std::string_view key, std::string_view dflt, std::string& value) override;
    bool SetCfgBool(std::string_view key, bool value, bool persist) override;
    bool SetCfgInt(std::string_view key, int value, bool persist) override;
    bool SetCfgFloat(std::string_view key, double value, bool persist) override;

private:
    std::mutex lock_;  // guards values_
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace mrg
