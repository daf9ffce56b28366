/*
 * Moves values between CenterSettings and the SettingsForm that the Settings page edits.
 * LoadSettingsForm fills the form, the handlers change it and enable "Save", and SaveSettingsForm
 * writes through WriteString and StoreProxyPassword and copies the form back into settings. A
 * stored password is never shown: both boxes hold kPasswordPlaceholder, and PasswordHashToSave
 * turns it back into the stored hash.
 */
#include "center/logic/settings_page.h"

#include "center/logic/proxy_secret.h"
#include "common/password/password.h"
#include "common/settings/settings.h"

namespace nv {

SettingsForm LoadSettingsForm(const CenterSettings& settings) {
    SettingsForm form;
    form.language = settings.language;
    form.showStartupScreen = settings.showStartupScreen;
    form.autoUpdate = settings.autoUpdate;
    form.sendStats = settings.sendStats;
    form.passwordTicked = settings.PasswordSet();
    // Both boxes get the same placeholder, so LeaveSecondPasswordBox sees them as equal and does
    // not clear them.
    if (settings.PasswordSet()) form.password1 = form.password2 = std::string(kPasswordPlaceholder);
    form.useProxy = settings.useProxy;
    return form;
}

void TickPassword(SettingsForm& form, bool ticked) {
    form.passwordTicked = ticked;
    // Unticking leaves saveEnabled as it was.
    if (ticked) form.saveEnabled = true;
}

void EnterPasswordBox(std::string& box) {
    // Only the exact placeholder is cleared; text the user typed stays.
    if (box == kPasswordPlaceholder) box.clear();
}

PasswordMatch LeaveSecondPasswordBox(SettingsForm& form) {
    if (form.password1 != form.password2) {
        form.password1.clear();
        form.password2.clear();
        return PasswordMatch{false, kPasswordsDifferTitle, kPasswordsDifferText};
    }
    // Two equal empty boxes do not enable "Save".
    if (!form.password1.empty()) form.saveEnabled = true;
    return {};
}

uint64_t PasswordHashToSave(const SettingsForm& form, uint64_t storedHash) {
    // Unticked, or ticked with an empty first box, both give 0, which clears the stored password.
    if (!form.passwordTicked || form.password1.empty()) return 0;
    if (form.password1 == kPasswordPlaceholder) return storedHash;
    return Hash64(form.password1);
}

ProxyDialogState OpenProxyDialog(const SettingsForm& form, const CenterSettings& settings) {
    ProxyDialogState state;
    // Values confirmed earlier in this visit take precedence over the stored ones.
    state.values = form.enteredProxy.value_or(settings.proxy);
    state.authentication = !state.values.user.empty() || !state.values.password.empty();
    return state;
}

void ConfirmProxyDialog(SettingsForm& form, const ProxyValues& values) {
    form.enteredProxy = values;
    form.enteredProxy->port = FilterPortText(values.port);
    form.useProxy = true;
    form.saveEnabled = true;
}

bool UseProxyOpensDialog(const SettingsForm& form, const CenterSettings& settings) {
    const std::string& host = form.enteredProxy ? form.enteredProxy->server : settings.proxy.server;
    return host.empty();
}

bool PortKeyAccepted(char32_t key) {
    // Control codes below 0x20 and DEL always pass. For example, 'a' is refused, '7' accepted and
    // Backspace (0x08) passes.
    const bool printable = key >= 0x20 && key != 0x7F;
    return !printable || (key >= U'0' && key <= U'9');
}

std::string FilterPortText(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Non-digits are dropped and digits past six are ignored: "80a80 123" becomes "808012".
        if (c >= '0' && c <= '9' && out.size() < kPortMaxLength) out += c;
    }
    return out;
}

SettingsSaveResult SaveSettingsForm(SettingsForm& form, CenterSettings& settings, TPasswordCheck& passwordFlag,
                                    const std::function<bool()>& passwordCheck) {
    SettingsSaveResult result;
    // An empty function object skips the check; a check that returns false leaves both saved and
    // languageChanged false.
    if (passwordCheck && !passwordCheck()) return result;
    // An empty language never counts as a change.
    result.languageChanged = !form.language.empty() && form.language != settings.language;
    if (result.languageChanged) settings.language = form.language;

    WriteString(kValShowStartupScreen, form.showStartupScreen ? "1" : "0");
    WriteString(kValAutoUpdate, form.autoUpdate ? "1" : "0");
    WriteString(kValSendStats, form.sendStats ? "1" : "0");
    settings.showStartupScreen = form.showStartupScreen;
    settings.autoUpdate = form.autoUpdate;
    settings.sendStats = form.sendStats;

    settings.password = PasswordHashToSave(form, settings.password);
    // The flag is set on every save that passes the check, even when the hash written is 0.
    passwordFlag.SetEntered();
    WriteString(kValPassword, PasswordValueText(settings.password));

    WriteString(kValUseProxy, form.useProxy ? "1" : "0");
    settings.useProxy = form.useProxy;
    // Proxy server, port, user and password are written only when the dialog was confirmed since
    // loading.
    if (form.enteredProxy) {
        WriteString(kValProxyServer, form.enteredProxy->server);
        WriteString(kValProxyPort, form.enteredProxy->port);
        WriteString(kValProxyUser, form.enteredProxy->user);
        StoreProxyPassword(form.enteredProxy->password);
        settings.proxy = *form.enteredProxy;
    }
    form.saveEnabled = false;
    result.saved = true;
    return result;
}

}  // namespace nv
