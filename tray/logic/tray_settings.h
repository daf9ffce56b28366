// The tray's copy of its settings ("Software\Norvane"), read at start and on every
// configuration refresh.
#pragma once

#include <cstdint>
#include <string>

namespace nv {

struct TraySettings {
    int protectionMode = 1;  // "ProtectionMode"
    std::string helpUrl, aboutUrl, referUrl, configUrl, moreInfoUrl, installUrl;
    std::string learnModifyUrl, learnDeleteUrl, dbCountUrl, distId;
    int64_t password = 0;    // "Password": the Hash64 of the password, 0 = none
    bool showStartupScreen = false;
    bool autoUpdate = false;

    // Reads every value (missing ones give the defaults; "ProtectionMode" is written back
    // when absent).
    static TraySettings Load();
};

// An address as the tray opens it: "%lng" replaced by the language code ("en" when empty).
std::string WithLanguage(const std::string& url, const std::string& languageCode);
// "Refer a Friend »": "t=N" appended after "&" when the address has a "?", else after "?".
std::string ReferAddress(const std::string& referUrl, int linkNumber, const std::string& languageCode);
// "MoreInfoURL" with "%lng" and "%search" (the percent-encoded name) replaced.
std::string MoreInfoAddress(const std::string& moreInfoUrl, const std::string& name,
                            const std::string& languageCode);
// Letters, digits and ! ' ( ) * - . _ ~ stay; every other byte becomes "%XX" (upper case).
std::string PercentEncode(const std::string& text);

}  // namespace nv
