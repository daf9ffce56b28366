/*
 * Turns the CONFIG resource text into name/value pairs, decides which of them may be written, and
 * writes those into the settings key of the local machine hive. WriteDefaultSettings reads the
 * resource and passes its text to WriteDefaultSettingsText. That function makes the key, opens it
 * to every user, reopens it, then parses, filters and writes. Any exception stops the writing and
 * is logged, and values already written stay in place.
 */
#include "center/install/default_settings.h"

#include <algorithm>
#include <exception>
#include <sstream>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "common/sys/process_utils.h"
#include "common/sys/resource.h"
#include "platform/registry/registry.h"

namespace nv {
namespace {

constexpr const char* kOverwrite = "OVERWRITE";

// Strips spaces, tabs, CR and LF at both ends. An empty or all-blank text gives an empty string,
// so such a line's name is dropped by the parser.
std::string Trimmed(const std::string& text) {
    const char* blank = " \t\r\n";
    const size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

std::vector<DefaultSetting> ParseDefaultSettings(const std::string& text) {
    std::vector<DefaultSetting> settings;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        // The name is the text before the first '=' and the value is everything after it, so "A =
        // x=y" gives name "A" and value "x=y".
        DefaultSetting setting{Trimmed(line.substr(0, equals)),
                               equals == std::string::npos ? std::string() : Trimmed(line.substr(equals + 1))};
        if (!setting.name.empty()) settings.push_back(std::move(setting));
    }
    return settings;
}

std::vector<DefaultSetting> SettingsToWrite(const std::vector<DefaultSetting>& settings,
                                            const std::function<bool(const std::string& name)>& exists) {
    std::string overwrite;
    for (const auto& setting : settings) {
        // A later OVERWRITE line replaces an earlier one. Without any, overwrite stays empty and
        // no existing setting is written.
        if (Upper(setting.name) == kOverwrite) overwrite = Upper(setting.value);
    }
    std::vector<DefaultSetting> chosen;
    for (const auto& setting : settings) {
        // This is a substring test. With OVERWRITE=ProxyServer an existing setting named "Proxy"
        // is rewritten too, because "PROXY" occurs within "PROXYSERVER".
        if (exists(setting.name) && overwrite.find(Upper(setting.name)) == std::string::npos) continue;
        chosen.push_back(setting);
    }
    return chosen;
}

void WriteDefaultSettingsText(const std::string& text) {
    try {
        win::RegistryKey::Create(win::Hive::LocalMachine, kSettingsKey);
        if (!GrantEveryoneKeyAccess(win::Hive::LocalMachine, kSettingsKey))
            LogWarning("WriteDefaultSettings: the settings key is not open to every user");
        // Opened after the grant: a granted subtree is kept apart from the rest of the hive.
        auto key = win::RegistryKey::Create(win::Hive::LocalMachine, kSettingsKey);
        auto exists = [&key](const std::string& name) { return key.Read(name).has_value(); };
        for (const auto& setting : SettingsToWrite(ParseDefaultSettings(text), exists)) {
            key.WriteString(setting.name, setting.value);
        }
    } catch (const std::exception& e) {
        LogError(std::string("WriteDefaultSettings EXCEPTION ") + e.what());
    }
}

bool WriteDefaultSettings(const std::string& module) {
    TFileResourceReader config;
    std::string text;
    if (!config.Open(win::ResourceId("CONFIG"), module) || !config.Read(text)) {
        LogError("WriteDefaultSettings: no CONFIG resource");
        return false;
    }
    WriteDefaultSettingsText(text);
    return true;
}

}  // namespace nv
