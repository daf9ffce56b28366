/*
 * Holds configuration values as strings in a map, seeded by the constructor with a fixed table of
 * defaults, and converts them on each read: integers with atoi, floats with strtod, strings as
 * stored. A key absent from the map yields the caller's default. Every getter and setter takes
 * lock_ and returns true. Setters store the value's decimal text, so a later integer or float read
 * parses what was written.
 */
#include "addon/engine/engine_config.h"

#include <cstdlib>

namespace mrg {

DefaultConfigSource::DefaultConfigSource() {
    // The CONFIG text's numbers and flags, in its order.
    static const std::pair<const char*, const char*> kDefaults[] = {
        {"SHOW_BKMRGSETT_BUTTON", "3"}, {"MODIF_TARVEX", "1"}, {"MODIF_INBOX", "1"},
        {"MODIF_GOOGLE", "0"},          {"MODIF_YAHOO", "0"},  {"MODIF_MSN", "0"},
        {"MODIF_ASKCOM", "0"},          {"BKMRG_ALL", "1"},    {"AUTO_UPDATES", "1"},
        {"ASK_DANGEROUS", "1"},         {"ASK_WARNING", "0"},  {"MODIF_AOL", "0"},
        {"SHOW_BKMRG_BUTTON", "3"},     {"ThanksShowed", "0"}, {"SHOW_BRENV_BUTTON", "1"},
        {"USE_GOOGLE", "1"},            {"USE_PHISHTANK", "1"}, {"WHOIS_HEAVY", "50000"},
        {"WHOIS_STRONG", "250000"},     {"WHOIS_MEDIUM", "500000"}, {"INFO_TB_TIMEOUT", "20000"},
        {"INFO_TIMEOUT", "1500"},
    };
    // emplace never overwrites, so if a key appeared twice in the table its first value would be
    // kept.
    for (const auto& [k, v] : kDefaults) values_.emplace(k, v);
}

// Reads through GetCfgInt, so any nonzero number is true: "3" gives true, while "0" or non-numeric
// text (which atoi turns into 0) gives false.
bool DefaultConfigSource::GetCfgBool(std::string_view key, int dflt, bool& value) {
    int v;
    GetCfgInt(key, dflt, v);
    value = v != 0;
    return true;
}

bool DefaultConfigSource::GetCfgInt(std::string_view key, int dflt, int& value) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = values_.find(key);
    // atoi stops at the first non-digit, so "50000abc" reads as 50000 and "abc" as 0.
    value = it == values_.end() ? dflt : std::atoi(it->second.c_str());
    return true;
}

bool DefaultConfigSource::GetCfgFloat(std::string_view key, double dflt, double& value) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = values_.find(key);
    value = it == values_.end() ? dflt : std::strtod(it->second.c_str(), nullptr);
    return true;
}

bool DefaultConfigSource::GetCfgStr(std::string_view key, std::string_view dflt, std::string& value) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = values_.find(key);
    value = it == values_.end() ? std::string(dflt) : it->second;
    return true;
}

// Every setter ignores its trailing flag; a bool is stored as "1" or "0", which GetCfgBool reads
// back unchanged.
bool DefaultConfigSource::SetCfgBool(std::string_view key, bool value, bool) {
    return SetCfgInt(key, value ? 1 : 0, true);
}

bool DefaultConfigSource::SetCfgInt(std::string_view key, int value, bool) {
    std::lock_guard<std::mutex> hold(lock_);
    values_.insert_or_assign(std::string(key), std::to_string(value));
    return true;
}

bool DefaultConfigSource::SetCfgFloat(std::string_view key, double value, bool) {
    std::lock_guard<std::mutex> hold(lock_);
    // std::to_string writes six decimals, so 0.5 is stored as "0.500000", which strtod reads back
    // as 0.5.
    values_.insert_or_assign(std::string(key), std::to_string(value));
    return true;
}

}  // namespace mrg
