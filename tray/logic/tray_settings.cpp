/*
 * Reads the tray's settings into a TraySettings and builds the addresses the tray opens, filling
 * in the language code, the refer link number and the percent-encoded search name.
 */
#include "tray/logic/tray_settings.h"

#include <cctype>

#include "common/password/password.h"
#include "common/settings/settings.h"

namespace nv {

TraySettings TraySettings::Load() {
    TraySettings s;
    s.protectionMode = static_cast<int>(ReadInt(kValProtectionMode, kUserModeDefault));
    s.helpUrl = ReadString(kValHelpUrl, "");
    s.aboutUrl = ReadString(kValAboutUrl, "");
    s.referUrl = ReadString(kValReferUrl, "");
    s.configUrl = ReadString(kValConfigUrl, "");
    s.moreInfoUrl = ReadString(kValMoreInfoUrl, "");
    s.installUrl = ReadString(kValInstallUrl, "");
    s.learnModifyUrl = ReadString(kValLearnModifyUrl, "");
    s.learnDeleteUrl = ReadString(kValLearnDeleteUrl, "");
    s.dbCountUrl = ReadString(kValDbCountUrl, "");
    s.distId = ReadString(kValDistId, "");
    // A missing password reads as "0"; the struct keeps only the hash of the text.
    std::string password = ReadString(kValPassword, "0");
    s.password = static_cast<int64_t>(PasswordHashFromText(password));
    // A stored reset value is written back as "0", yet this load still keeps the hash of the reset
    // text.
    if (password == std::to_string(kPasswordResetValue)) WriteString(kValPassword, "0");
    s.showStartupScreen = ReadFlag(kValShowStartupScreen);
    s.autoUpdate = ReadFlag(kValAutoUpdate);
    return s;
}

std::string WithLanguage(const std::string& url, const std::string& languageCode) {
    const std::string code = languageCode.empty() ? "en" : languageCode;
    std::string out = url;
    // Scanning resumes after the inserted code, so each "%lng" is replaced once; "x/%lng/y" with
    // an empty code gives "x/en/y".
    for (size_t at = out.find("%lng"); at != std::string::npos; at = out.find("%lng", at + code.size())) {
        out.replace(at, 4, code);
    }
    return out;
}

std::string ReferAddress(const std::string& referUrl, int linkNumber, const std::string& languageCode) {
    std::string url = WithLanguage(referUrl, languageCode);
    // "a?b=1" with link 3 gives "a?b=1&t=3"; "a" gives "a?t=3".
    url += url.find('?') != std::string::npos ? "&" : "?";
    return url + "t=" + std::to_string(linkNumber);
}

std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // The c < 0x80 test keeps only ASCII letters and digits whatever the locale; an unsigned
        // char keeps isalnum defined for high bytes.
        bool keep = std::isalnum(c) != 0 && c < 0x80;
        keep = keep || std::string_view("!'()*-._~").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            // Upper-case hex of each byte: a space becomes "%20", the bytes C3 A9 become "%C3%A9".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string MoreInfoAddress(const std::string& moreInfoUrl, const std::string& name,
                            const std::string& languageCode) {
    // The language goes in first, then every "%search" takes the encoded name.
    std::string url = WithLanguage(moreInfoUrl, languageCode);
    const std::string encoded = PercentEncode(name);
    for (size_t at = url.find("%search"); at != std::string::npos; at = url.find("%search", at + encoded.size())) {
        url.replace(at, 7, encoded);
    }
    return url;
}

}  // namespace nv
