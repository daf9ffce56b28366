/*
 * Loads the built-in CONFIG text into a map and serves typed reads and writes from it. Every read
 * gives the caller's default for a missing key and returns true. Every write stores its value as
 * text, so later reads parse what the writes formatted.
 */
#include "addon/engine/base/engine_config.h"

#include <cstdlib>

#include "platform/toolbar/config_text.h"

namespace mrg {

DefaultConfigSource::DefaultConfigSource() {
    // emplace does not overwrite, so when a key repeats, its first line wins.
    for (auto& line : win::ParseConfigText(BuiltInConfigText())) values_.emplace(std::move(line.key), std::move(line.value));
}

bool DefaultConfigSource::GetCfgBool(std::string_view key, int dflt, bool& value) {
    int v;
    // Only GetCfgInt takes the lock; taking it here as well would deadlock, since std::mutex is
    // not recursive. "0" reads as false and any other number as true.
    GetCfgInt(key, dflt, v);
    value = v != 0;
    return true;
}

bool DefaultConfigSource::GetCfgInt(std::string_view key, int dflt, int& value) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = values_.find(key);
    // atoi reads a leading number and gives 0 for other text: "12abc" gives 12, "abc" gives 0.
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

bool DefaultConfigSource::SetCfgBool(std::string_view key, bool value, bool) {
    // The persist flag is ignored, so writes live only in this map. The lock is left to SetCfgInt.
    return SetCfgInt(key, value ? 1 : 0, true);
}

bool DefaultConfigSource::SetCfgInt(std::string_view key, int value, bool) {
    std::lock_guard<std::mutex> hold(lock_);
    values_.insert_or_assign(std::string(key), std::to_string(value));
    return true;
}

bool DefaultConfigSource::SetCfgFloat(std::string_view key, double value, bool) {
    std::lock_guard<std::mutex> hold(lock_);
    // std::to_string writes six decimals, so 0.1 is stored as "0.100000".
    values_.insert_or_assign(std::string(key), std::to_string(value));
    return true;
}

}  // namespace mrg
