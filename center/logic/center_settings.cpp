/*
 * Loads the center's settings from one registry key under the local machine hive into a
 * CenterSettings value. Load creates a SettingsReader that writes into the result's problem list,
 * then reads each field in a fixed order. The reader turns an unreadable, mistyped or out-of-range
 * value into that field's fallback, and logs a line that it also stores in problems. The key is
 * opened once, in the reader's constructor. Two reads write back: an absent protection mode is
 * stored as the default, and the password reset value is replaced with "0". The proxy password
 * comes from ReadProxyPassword, not from this key.
 */
#include "center/logic/center_settings.h"

#include <charconv>
#include <cstring>
#include <optional>

#include "center/logic/proxy_secret.h"
#include "common/log/log.h"
#include "common/password/password.h"
#include "common/settings/settings.h"
#include "platform/registry/registry.h"

namespace nv {
namespace {

// Parses the whole text as a signed decimal number. It gives nullopt for empty text, for overflow,
// or when characters are left over; for example, "12a" stops at 'a', so end falls short. "-5"
// parses; "+5" does not.
std::optional<int64_t> ToInt(const std::string& text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads the values of one open key and notes every value that falls back.
class SettingsReader {
public:
    // A failure to open the key is recorded once, here. key_ then stays empty, and every later
    // read falls back without adding another problem line.
    explicit SettingsReader(std::vector<std::string>& problems) : problems_(problems) {
        try {
            key_ = win::RegistryKey::Open(win::Hive::LocalMachine, kSettingsKey);
        } catch (const win::RegistryError& e) {
            Problem(std::string("the settings key cannot be read: ") + e.what());
        }
    }

    // The REG_SZ text; nullopt when absent or of another type (noted).
    std::optional<std::string> Text(const char* name) {
        std::optional<win::RegValue> value;
        try {
            if (key_) value = key_->Read(name);
        } catch (const win::RegistryError& e) {
            Problem(std::string(name) + " cannot be read: " + e.what());
            return std::nullopt;
        }
        // An absent value is not a problem; the caller's default applies silently.
        if (!value) return std::nullopt;
        if (value->type != win::RegType::Sz) {
            Problem(std::string(name) + " is a " + win::RegTypeName(value->type) + ", not a REG_SZ; its default is used");
            return std::nullopt;
        }
        std::string text(value->data.begin(), value->data.end());
        // REG_SZ data normally carries a terminating NUL, so only the text before the first NUL is
        // kept.
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        return text;
    }

    std::string String(const char* name) { return Text(name).value_or(""); }

    bool Flag(const char* name) {
        auto text = Text(name);
        // Only "1" means on. Any other present text, such as "yes" or "true", is recorded and
        // reads as off.
        if (text && *text != "1" && *text != "0") Problem(std::string(name) + " holds \"" + *text + "\"; off is used");
        return text && *text == "1";
    }

    int Mode() {
        auto text = Text(kValProtectionMode);
        if (!text) {
            // An absent mode is written back as the default, so the key holds it afterwards. A bad
            // mode is only reported, not rewritten.
            WriteInt(kValProtectionMode, kUserModeDefault);
            return kUserModeDefault;
        }
        auto mode = ToInt(*text);
        // The range is checked before the narrowing cast, so values like "99" or one beyond int
        // never reach static_cast.
        if (!mode || *mode < kModeDisabled || *mode > kModeDeny) {
            Problem(std::string(kValProtectionMode) + " holds \"" + *text + "\"; Ask Mode is used");
            return kUserModeDefault;
        }
        return static_cast<int>(*mode);
    }

    uint64_t Password() {
        auto text = Text(kValPassword);
        if (!text) return 0;
        if (!ToInt(*text)) {
            Problem(std::string(kValPassword) + " is not a number; no password is used");
            return 0;
        }
        // The reset value clears the stored password to "0", and the center then runs with no
        // password.
        if (*ToInt(*text) == kPasswordResetValue) {
            WriteString(kValPassword, "0");
            return 0;
        }
        // 0 means no password (see PasswordSet). Any other number is turned into the stored hash
        // by PasswordHashFromText.
        return PasswordHashFromText(*text);
    }

    std::string Port() {
        std::string port = String(kValProxyPort);
        auto number = ToInt(port);
        // ToInt accepts a minus sign, so the digits-only test also rejects text like "-0", which
        // parses as 0 and is in range. An empty port passes with no problem and means no port.
        if (!port.empty() && (!number || *number < 0 || *number > 65535 || port.find_first_not_of("0123456789") != std::string::npos)) {
            Problem(std::string(kValProxyPort) + " holds \"" + port + "\"; no port is used");
            return {};
        }
        return port;
    }

    double DateTime(const char* name) {
        std::optional<win::RegValue> value;
        try {
            if (key_) value = key_->Read(name);
        } catch (const win::RegistryError& e) {
            Problem(std::string(name) + " cannot be read: " + e.what());
        }
        if (!value) return 0;
        // A date is the raw 8 bytes of a double. A failed read also ends up here with no value and
        // returns 0.
        if (value->type != win::RegType::Binary || value->data.size() != 8) {
            Problem(std::string(name) + " is not an 8-byte REG_BINARY date; never is used");
            return 0;
        }
        double when = 0;
        // memcpy copies the bytes in machine order into the double without casting the buffer's
        // pointer.
        std::memcpy(&when, value->data.data(), 8);
        return when;
    }

private:
    void Problem(const std::string& text) {
        LogWarning("CenterSettings.Load " + text);
        problems_.push_back(text);
    }

    std::vector<std::string>& problems_;
    std::optional<win::RegistryKey> key_;
};

}  // namespace

CenterSettings CenterSettings::Load() {
    CenterSettings s;
    // The reader appends to s.problems, so s must exist first. Problems appear in the order of the
    // reads below.
    SettingsReader r(s.problems);
    s.protectionMode = r.Mode();
    s.password = r.Password();
    s.showStartupScreen = r.Flag(kValShowStartupScreen);
    s.autoUpdate = r.Flag(kValAutoUpdate);
    s.sendStats = r.Flag(kValSendStats);
    s.useProxy = r.Flag(kValUseProxy);
    s.proxy.server = r.String(kValProxyServer);
    s.proxy.port = r.Port();
    s.proxy.user = r.String(kValProxyUser);
    s.proxy.password = ReadProxyPassword();
    s.language = r.String(kValLanguage);
    s.helpUrl = r.String(kValHelpUrl);
    s.aboutUrl = r.String(kValAboutUrl);
    s.referUrl = r.String(kValReferUrl);
    s.configUrl = r.String(kValConfigUrl);
    s.moreInfoUrl = r.String(kValMoreInfoUrl);
    s.installUrl = r.String(kValInstallUrl);
    s.learnModifyUrl = r.String(kValLearnModifyUrl);
    s.learnDeleteUrl = r.String(kValLearnDeleteUrl);
    s.dbCountUrl = r.String(kValDbCountUrl);
    // distId is the only string with a non-empty fallback: "1" when the value is absent or
    // mistyped.
    s.distId = r.Text(kValDistId).value_or("1");
    s.infoFile = r.String(kValInfoFile);
    s.lastPath = r.String(kValLastPath);
    s.closeApp = r.Flag(kValCloseApp);
    s.installed = r.Flag(kValInstalled);
    s.lastUpdate = r.DateTime(kValLastUpdate);
    s.lastFPCheck = r.DateTime(kValLastFPCheck);
    return s;
}

}  // namespace nv
