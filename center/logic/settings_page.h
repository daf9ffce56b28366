// The Settings page: what its controls hold between loading and "Save", the password boxes'
// rules, the proxy dialog's values and the port box's filter, and what "Save" writes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "center/logic/center_settings.h"

namespace nv {

class TPasswordCheck;

// Both password boxes show this while a password is set; saving it unchanged keeps the hash.
inline constexpr std::string_view kPasswordPlaceholder{"\x01\x02\x03\x04\x05\x06\x08\x09", 8};

// The controls of the page.
struct SettingsForm {
    std::string language;
    bool showStartupScreen = false;
    bool autoUpdate = false;
    bool sendStats = false;
    bool passwordTicked = false;
    std::string password1, password2;
    bool useProxy = false;
    std::optional<ProxyValues> enteredProxy;  // confirmed in the proxy dialog since loading
    bool saveEnabled = false;

    bool PasswordBoxesEnabled() const { return passwordTicked; }
};

// Loading the page (at creation and every time it is entered): the settings' values, the
// placeholder in both boxes when a password is set, proxy values entered earlier forgotten,
// "Save" disabled.
SettingsForm LoadSettingsForm(const CenterSettings& settings);

// Ticking the password box enables "Save" (and the window puts the focus into the first box).
void TickPassword(SettingsForm& form, bool ticked);
// Entering a box that holds the placeholder empties it.
void EnterPasswordBox(std::string& box);

// Leaving the second box compares the two boxes.
struct PasswordMatch {
    bool match = true;
    std::string title, text;  // the dialog when they differ
};
inline constexpr const char* kPasswordsDifferTitle = "Entered passwords must match.";
inline constexpr const char* kPasswordsDifferText = "Please enter the same password into each field.";
// When the boxes differ: both are emptied (focus back to the first box) and the dialog is
// returned; when they match and are not empty, "Save" is enabled.
PasswordMatch LeaveSecondPasswordBox(SettingsForm& form);

// The password hash "Save" stores: the ticked box with a first box that is not empty gives
// the hash of its text, or the old hash for the placeholder; otherwise 0.
uint64_t PasswordHashToSave(const SettingsForm& form, uint64_t storedHash);

// The proxy dialog opens with the values entered in this visit, else the stored ones.
struct ProxyDialogState {
    ProxyValues values;
    bool authentication = false;  // ticked when a user name or password is present
};
ProxyDialogState OpenProxyDialog(const SettingsForm& form, const CenterSettings& settings);
// OK of the dialog: the values wait for "Save"; "Use Proxy" is selected, "Save" enabled.
void ConfirmProxyDialog(SettingsForm& form, const ProxyValues& values);
// Choosing "Use Proxy" opens the dialog when no proxy host is stored or entered yet.
bool UseProxyOpensDialog(const SettingsForm& form, const CenterSettings& settings);

// The port box: at most this many characters; printable characters other than 0..9 are
// refused, control keys (Backspace, ...) pass.
inline constexpr size_t kPortMaxLength = 6;
bool PortKeyAccepted(char32_t key);
// A whole text pasted or typed into the box as the box keeps it: refused letters dropped,
// cut to kPortMaxLength.
std::string FilterPortText(std::string_view text);

// "Save" after the password check (false: nothing is written). Writes the options, the
// password hash (and sets the password-entered flag), "UseProxy", and the proxy values only
// when the dialog was confirmed since loading; "ProxyPassword" goes to the user's own hive.
// Updates `settings` to what was written and disables "Save". languageChanged is true when
// the window must switch the translator and translate itself again.
struct SettingsSaveResult {
    bool saved = false;
    bool languageChanged = false;
};
SettingsSaveResult SaveSettingsForm(SettingsForm& form, CenterSettings& settings, TPasswordCheck& passwordFlag,
                                    const std::function<bool()>& passwordCheck);

}  // namespace nv
