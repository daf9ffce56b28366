// The center's copy of its settings ("Software\Norvane"), read at start and whenever the
// Settings page is entered. A value of the wrong registry type or out of range falls back to
// its default with a log line; the problems are kept so the window (and tests) can see them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

struct ProxyValues {
    std::string server, port, user, password;
    bool operator==(const ProxyValues&) const = default;
};

struct CenterSettings {
    int protectionMode = 1;        // "ProtectionMode" 0..3 (written as "1" when absent)
    uint64_t password = 0;         // "Password": the Hash64, 0 = none
    bool showStartupScreen = false;
    bool autoUpdate = false;
    bool sendStats = false;
    bool useProxy = false;
    ProxyValues proxy;             // "ProxyPassword" from the user's own hive (proxy_secret.h)
    std::string language;          // "Language"
    std::string helpUrl, aboutUrl, referUrl, configUrl, moreInfoUrl, installUrl;
    std::string learnModifyUrl, learnDeleteUrl, dbCountUrl, distId, infoFile, lastPath;
    bool closeApp = false;         // "CloseApp": no closing dialog
    bool installed = false;
    double lastUpdate = 0;         // "LastUpdate"
    double lastFPCheck = 0;        // "LastFPCheck"

    std::vector<std::string> problems;  // one line per value that fell back

    bool PasswordSet() const { return password != 0; }
    static CenterSettings Load();
};

}  // namespace nv
