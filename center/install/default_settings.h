// The default settings the center carries as its "CONFIG" resource: lines of name "=" value,
// written into "Software\Norvane" at installation and repair. A setting that exists keeps its
// value unless its name (in capitals) occurs within the text of the "OVERWRITE" line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nv {

struct DefaultSetting {
    std::string name;   // trimmed
    std::string value;  // trimmed
};

// The lines with a non-empty name, in order; lines without "=" count as a name with an
// empty value, as the settings text reads them.
std::vector<DefaultSetting> ParseDefaultSettings(const std::string& text);

// What is written: each setting that does not exist, or whose name in capitals occurs within
// the "OVERWRITE" value in capitals ("OVERWRITE" itself is a setting like the others).
std::vector<DefaultSetting> SettingsToWrite(const std::vector<DefaultSetting>& settings,
                                            const std::function<bool(const std::string& name)>& exists);

// Reads the "CONFIG" resource of a module (empty: the own executable) and writes it into
// "Software\Norvane" (the key is made and opened to every user first, so that the tray and
// the center of each user can write their settings). False when the resource cannot be read.
bool WriteDefaultSettings(const std::string& module = {});
// The same from a text.
void WriteDefaultSettingsText(const std::string& text);

}  // namespace nv
