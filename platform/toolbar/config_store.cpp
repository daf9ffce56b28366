/*
 * Keeps per-plug-in settings in four layers and converts between the stored value types. Get looks
 * in the process's session map, then the user's registry key, then the imported defaults, then the
 * machine key, and stops at the first hit. Set either fills the session map or writes the user key
 * and drops the session entry. Values cross the registry through Encode and Decode, and readers
 * convert them with the ConfigAs functions. Names are folded to ASCII lower case for the
 * in-process maps, and lock_ is held only around those maps, never around a registry call.
 */
#include "platform/toolbar/config_store.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/registry/registry.h"
#include "platform/text/char_case.h"
#include "platform/toolbar/config_text.h"

namespace win {
namespace {

// Copies the view so strtoll gets a terminated string. The whole text must be consumed, so "12"
// gives 12 while "12 " and "12x" give nothing. An out-of-range number sets errno and gives
// nothing, and strtoll still skips leading whitespace, so " 12" gives 12.
std::optional<int64_t> ParseInteger(std::string_view text) {
    std::string s(text);
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

// Follows the same rules as ParseInteger, and the isfinite check refuses texts such as "inf" or
// "nan" that strtod accepts.
std::optional<double> ParseDouble(std::string_view text) {
    std::string s(text);
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Narrows only when the value fits, so 2147483648 gives nothing.
std::optional<int32_t> ToInt32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(v);
}

// Booleans and integers both become a DWORD, so an int32 of -1 is stored as 0xFFFFFFFF. Doubles
// are stored as their 8 raw bytes in a binary value and strings as a string value. A persisted
// boolean therefore reads back as the integer 0 or 1.
RegValue Encode(const ConfigValue& v) {
    if (auto b = std::get_if<bool>(&v)) return MakeDword(*b ? 1 : 0);
    if (auto i = std::get_if<int32_t>(&v)) return MakeDword(static_cast<uint32_t>(*i));
    if (auto d = std::get_if<double>(&v)) {
        RegValue r;
        r.type = RegType::Binary;
        r.data.resize(sizeof(double));
        std::memcpy(r.data.data(), d, sizeof(double));  // little-endian hosts only
        return r;
    }
    return MakeString(std::get<std::string>(v));
}

// Values are emplaced into the result in place (moving a variant that holds a string out of
// a temporary trips GCC's uninitialised-use warning under the sanitizers).
std::optional<ConfigValue> Decode(const RegValue& r) {
    // A type or size not handled below leaves out empty, and Get passes that on as a missing
    // value. A DWORD is reinterpreted as int32, so 0xFFFFFFFF reads back as -1.
    std::optional<ConfigValue> out;
    switch (r.type) {
        case RegType::Dword:
            if (r.data.size() == 4) {
                uint32_t u;
                std::memcpy(&u, r.data.data(), 4);
                out.emplace(std::in_place_type<int32_t>, static_cast<int32_t>(u));
            }
            break;
        case RegType::Qword:
            if (r.data.size() == 8) {
                int64_t q;
                std::memcpy(&q, r.data.data(), 8);
                // A QWORD that fits int32 becomes an integer; 5000000000 does not, so it becomes
                // the double 5e9.
                if (auto i = ToInt32(q)) {
                    out.emplace(std::in_place_type<int32_t>, *i);
                } else {
                    out.emplace(std::in_place_type<double>, static_cast<double>(q));
                }
            }
            break;
        case RegType::Binary:
            if (r.data.size() == sizeof(double)) {
                double d;
                std::memcpy(&d, r.data.data(), sizeof d);
                // A stored NaN or infinity counts as no value.
                if (std::isfinite(d)) out.emplace(std::in_place_type<double>, d);
            }
            break;
        case RegType::Sz:
        case RegType::ExpandSz:
            // The bytes are copied into the string unchanged.
            out.emplace(std::in_place_type<std::string>, r.data.begin(), r.data.end());
            break;
        default:
            break;
    }
    return out;
}

// A missing key or value gives nothing. Exceptions from the registry calls are not caught here;
// Get catches them.
std::optional<ConfigValue> ReadRegistry(Hive hive, const std::string& path, std::string_view key) {
    auto k = RegistryKey::Open(hive, path);
    if (!k) return std::nullopt;
    auto r = k->Read(key);
    if (!r) return std::nullopt;
    return Decode(*r);
}

}  // namespace

// Strings match "true" or "false" in any ASCII case, or else must be a whole integer: "TRUE" gives
// true, "2" true, "0" false, and "yes" nothing.
std::optional<bool> ConfigAsBool(const ConfigValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b;
    if (auto i = std::get_if<int32_t>(&v)) return *i != 0;
    if (auto d = std::get_if<double>(&v)) return *d != 0.0;
    const std::string& s = std::get<std::string>(v);
    std::string f = win::AsciiLowerCase(s);
    if (f == "true") return true;
    if (f == "false") return false;
    if (auto i = ParseInteger(s)) return *i != 0;
    return std::nullopt;
}

std::optional<int32_t> ConfigAsInt(const ConfigValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto i = std::get_if<int32_t>(&v)) return *i;
    if (auto d = std::get_if<double>(&v)) {
        // The negated comparison also refuses NaN. llround rounds half away from zero, so 2.5
        // gives 3 and -2.5 gives -3; 2147483647.6 is above the maximum and gives nothing.
        if (!(*d >= std::numeric_limits<int32_t>::min() && *d <= std::numeric_limits<int32_t>::max())) return std::nullopt;
        return static_cast<int32_t>(std::llround(*d));
    }
    const std::string& s = std::get<std::string>(v);
    // Integer text outside the int32 range gives nothing, and decimal text such as "1.5" is not
    // taken.
    if (auto i = ParseInteger(s)) return ToInt32(*i);
    return std::nullopt;
}

std::optional<double> ConfigAsFloat(const ConfigValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    if (auto i = std::get_if<int32_t>(&v)) return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&v)) return *d;
    return ParseDouble(std::get<std::string>(v));
}

std::string ConfigAsString(const ConfigValue& v) {
    if (auto b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    if (auto i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&v)) {
        char buf[64];
        // %.17g prints enough digits to read back the same double; for example, 0.1 becomes
        // "0.10000000000000001".
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        return buf;
    }
    return std::get<std::string>(v);
}

TPluginConfigStore& TPluginConfigStore::Instance() {
    static TPluginConfigStore* store = new TPluginConfigStore;  // lives as long as the process
    return *store;
}

bool TPluginConfigStore::ValidPluginName(std::string_view plugin) {
    // Only letters, digits, "_", "-" and "." pass. "." and ".." are refused even though their
    // characters are allowed, while "my.plugin" passes.
    if (plugin.empty() || plugin.size() > 64 || plugin == "." || plugin == "..") return false;
    for (char c : plugin) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool TPluginConfigStore::ValidKey(std::string_view key) {
    // These are the same rules UsableKey applies in the CONFIG parser, so every key the parser
    // keeps also passes here.
    if (key.empty() || key.size() > kMaxConfigKey) return false;
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    return true;
}

std::string TPluginConfigStore::PluginKeyPath(std::string_view plugin) {
    return "Software\\TvToolbar\\PlugIns\\" + std::string(plugin);
}

// The text is parsed once and its lines are used twice: folded for the in-process defaults and as
// written for the machine copy. ParseConfigText keeps each folded key only once, so emplace never
// meets a duplicate. Values stay strings, and readers convert them.
ConfigResult TPluginConfigStore::ImportDefaults(std::string_view plugin, std::string_view configText,
                                                bool shareMachineWide) {
    if (!ValidPluginName(plugin)) return ConfigResult::BadName;
    Values values;
    auto lines = ParseConfigText(configText);
    for (const auto& line : lines) {
        values.emplace(win::AsciiLowerCase(line.key), ConfigValue(line.value));
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Assigning replaces the whole earlier set, so a key dropped from the new text loses its
        // process default.
        defaults_[win::AsciiLowerCase(plugin)] = std::move(values);
    }
    // Machine-wide copies for other processes and users, where this caller may write them;
    // values already there (an administrator's) stay.
    if (!shareMachineWide) return ConfigResult::Ok;
    try {
        auto key = RegistryKey::Open(Hive::LocalMachine, PluginKeyPath(plugin), RegAccess::Write);
        // If the key cannot be opened for writing, the code falls back to creating it.
        if (!key) key = RegistryKey::Create(Hive::LocalMachine, PluginKeyPath(plugin));
        for (const auto& line : lines) {
            // Only names that have no value yet are written, so an existing machine value is never
            // overwritten.
            if (!key->Read(line.key)) key->WriteString(line.key, line.value);
        }
    } catch (const std::exception&) {
        // Not allowed to write the machine hive: the defaults serve this process only.
    }
    return ConfigResult::Ok;
}

ConfigResult TPluginConfigStore::Get(std::string_view plugin, std::string_view key, std::optional<ConfigValue>& value) {
    value.reset();
    if (!ValidPluginName(plugin) || !ValidKey(key)) return ConfigResult::BadName;
    // The folded names address the in-process maps, while the registry is addressed with the names
    // as given.
    const std::string p = win::AsciiLowerCase(plugin), k = win::AsciiLowerCase(key);
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The lock is released before the registry read, so a slow registry call does not hold up
        // other threads' map access.
        if (auto it = session_.find(p); it != session_.end()) {
            if (auto v = it->second.find(k); v != it->second.end()) {
                value = v->second;
                return ConfigResult::Ok;
            }
        }
    }
    try {
        value = ReadRegistry(Hive::CurrentUser, PluginKeyPath(plugin), key);
        if (value) return ConfigResult::Ok;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (auto it = defaults_.find(p); it != defaults_.end()) {
                if (auto v = it->second.find(k); v != it->second.end()) {
                    value = v->second;
                    return ConfigResult::Ok;
                }
            }
        }
        // This is the last layer. An absent machine value leaves value empty and the result is
        // still Ok, so Ok alone does not mean the key was found.
        value = ReadRegistry(Hive::LocalMachine, PluginKeyPath(plugin), key);
        return ConfigResult::Ok;
    } catch (const std::exception&) {  // RegistryError, or a root that cannot be reached
        // Clears any value set earlier in the call, so StoreFailed always comes with an empty
        // value.
        value.reset();
        return ConfigResult::StoreFailed;
    }
}

ConfigResult TPluginConfigStore::Set(std::string_view plugin, std::string_view key, const ConfigValue& value,
                                     bool persist) {
    if (!ValidPluginName(plugin) || !ValidKey(key)) return ConfigResult::BadName;
    const std::string p = win::AsciiLowerCase(plugin), k = win::AsciiLowerCase(key);
    if (!persist) {
        std::lock_guard<std::mutex> hold(lock_);
        // insert_or_assign replaces an earlier session value of the key.
        session_[p].insert_or_assign(k, value);
        return ConfigResult::Ok;
    }
    try {
        RegistryKey::Create(Hive::CurrentUser, PluginKeyPath(plugin)).Write(key, Encode(value));
    } catch (const std::exception&) {
        return ConfigResult::StoreFailed;
    }
    std::lock_guard<std::mutex> hold(lock_);
    // The session entry would otherwise shadow the new HKCU value in Get. The registry write comes
    // first, so a failed write keeps the session value.
    if (auto it = session_.find(p); it != session_.end()) it->second.erase(k);
    return ConfigResult::Ok;
}

void TPluginConfigStore::ForgetProcessValues() {
    std::lock_guard<std::mutex> hold(lock_);
    session_.clear();
    defaults_.clear();
}

}  // namespace win
