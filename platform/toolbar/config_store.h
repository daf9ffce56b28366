// The toolbar's per-plug-in settings store. Values are typed (boolean, 32-bit integer,
// double, string) and addressed by plug-in name and key (both ASCII case-insensitive).
//
// Where a value is found, first to last:
//   1. values set without persist in this process: they live until the host process ends;
//   2. persisted values: HKCU "Software\TvToolbar\PlugIns\<plugin>" (the user's own; REG_DWORD
//      for booleans and integers, 8-byte REG_BINARY for doubles, REG_SZ for strings);
//   3. the plug-in's defaults from its CONFIG text (ImportDefaults), kept in this process and,
//      where the caller may write the machine hive, as REG_SZ values of HKLM
//      "Software\TvToolbar\PlugIns\<plugin>" that were not there yet, so that every process
//      and user sees them;
//   4. nothing: the caller's default applies.
// A persisted Set writes HKCU and drops a session value of the key, so the new value shows. Reads of another
// type than stored convert: numbers and booleans to each other (non-zero is true), numbers to
// their decimal text, texts to numbers when the whole text is a number (else nothing).
//
// Plug-in names are 1 to 64 characters of letters, digits, "_", "-" and "."; keys 1 to 255
// characters without control characters or "\"; other names are refused (they would name
// other registry keys).
//
// Thread safety: one store per process (Instance), used from any thread; lock_ guards the
// session values and the defaults. Registry reads and writes are the registry's own.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace win {

using ConfigValue = std::variant<bool, int32_t, double, std::string>;

std::optional<bool> ConfigAsBool(const ConfigValue& v);
std::optional<int32_t> ConfigAsInt(const ConfigValue& v);
std::optional<double> ConfigAsFloat(const ConfigValue& v);
std::string ConfigAsString(const ConfigValue& v);

enum class ConfigResult { Ok, BadName, StoreFailed };

class TPluginConfigStore {
public:
    static TPluginConfigStore& Instance();

    static bool ValidPluginName(std::string_view plugin);
    static bool ValidKey(std::string_view key);
    // "Software\TvToolbar\PlugIns\" + plugin (in HKCU for the user's values, HKLM for defaults).
    static std::string PluginKeyPath(std::string_view plugin);

    // Takes the plug-in's CONFIG text as its defaults (replacing earlier ones in this process).
    // With shareMachineWide, also writes the missing ones to HKLM where the caller may (a
    // host does; a tool that only reads settings does not).
    ConfigResult ImportDefaults(std::string_view plugin, std::string_view configText, bool shareMachineWide = true);

    // value is empty when no layer holds the key.
    ConfigResult Get(std::string_view plugin, std::string_view key, std::optional<ConfigValue>& value);
    ConfigResult Set(std::string_view plugin, std::string_view key, const ConfigValue& value, bool persist);

    // Drops the session values and the imported defaults of this process (tests, host restart).
    void ForgetProcessValues();

private:
    using Values = std::map<std::string, ConfigValue>;  // by folded key
    std::mutex lock_;  // guards session_ and defaults_
    std::map<std::string, Values> session_;   // by folded plug-in name
    std::map<std::string, Values> defaults_;  // by folded plug-in name
};

}  // namespace win
