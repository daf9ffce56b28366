// MConfigC: the add-on's settings, read and written through the toolbar host's plug-in
// server object (platform/toolbar). Every host call follows one rule of up to three
// attempts: an S_FALSE on the first attempt is retried after 30 ms on the same interface;
// any other failure (or an exception) drops the interface, so the next attempt creates it
// anew. With no host to be had, a Get gives false and false, 0 or an empty text.
//
// An MConfigC belongs to the thread that made it: its constructor initialises COM on that
// thread and its destructor, which must run there too, undoes it. Threads that share
// settings use MSharedConfigC (shared_config.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addon/engine/base/engine_config.h"
#include "platform/com/unknown.h"

namespace win {
struct IPluginServer;
}

namespace mrg {

inline constexpr std::string_view kPluginName = "BKMRG";

class MConfigC final : public IConfigSource {
public:
    static constexpr int kAttempts = 3;
    static constexpr int kRetryDelayMs = 30;

    // Initialises COM on the calling thread (multithreaded); with connect, runs Init at once.
    explicit MConfigC(bool connect = false);
    ~MConfigC() override;
    MConfigC(const MConfigC&) = delete;
    MConfigC& operator=(const MConfigC&) = delete;

    // Creates the host's plug-in server object unless one is held; true when one is held.
    bool Init();
    bool Connected() const { return static_cast<bool>(host_); }

    bool GetCfgBool(std::string_view plugin, std::string_view key, int dflt, bool& value);
    bool GetCfgInt(std::string_view plugin, std::string_view key, int dflt, int& value);
    bool GetCfgFloat(std::string_view plugin, std::string_view key, double dflt, double& value);
    bool GetCfgStr(std::string_view plugin, std::string_view key, std::string_view dflt, std::string& value);
    bool SetCfgBool(std::string_view plugin, std::string_view key, bool value, bool persist);
    bool SetCfgInt(std::string_view plugin, std::string_view key, int value, bool persist);
    bool SetCfgFloat(std::string_view plugin, std::string_view key, double value, bool persist);
    bool TextEvent(std::string_view plugin, std::string_view clientId, std::string_view command,
                   std::string_view target, std::string_view text);
    bool Navigate(std::string_view clientId, std::string_view address, int16_t flags);

    // IConfigSource: the same for the plug-in "BKMRG".
    bool GetCfgBool(std::string_view key, int dflt, bool& value) override;
    bool GetCfgInt(std::string_view key, int dflt, int& value) override;
    bool GetCfgFloat(std::string_view key, double dflt, double& value) override;
    bool GetCfgStr(std::string_view key, std::string_view dflt, std::string& value) override;
    bool SetCfgBool(std::string_view key, bool value, bool persist) override;
    bool SetCfgInt(std::string_view key, int value, bool persist) override;
    bool SetCfgFloat(std::string_view key, double value, bool persist) override;

private:
    // The three-attempt rule around one host operation. call returns the host's result.
    template <class Call>
    bool CallHost(const char* operation, std::string_view key, Call call);

    win::ComPtr<win::IPluginServer> host_;
    int comInits_ = 0;  // successful CoInitializeEx calls of this object, undone at the end
};

}  // namespace mrg
