/*
 * Tests the settings page logic against the registry of the test machine. LoadSettingsForm turns
 * CenterSettings into a form, and the Enter, Leave, Tick and Confirm helpers change that form the
 * way the page's controls do. SaveSettingsForm then writes the form back after a password check
 * and reports whether it saved and whether the language changed. Results are checked both in the
 * stored registry text and through CenterSettings::Load, so each rule is seen from form to
 * registry and back. Load is also fed values of the wrong type or out of range, which fall back to
 * defaults and add one problem line per bad value.
 */
#include "center/logic/settings_page.h"

#include <gtest/gtest.h>

#include "center/logic/test/center_fixture.h"
#include "common/password/password.h"
#include "common/settings/settings.h"
#include "platform/registry/registry.h"

namespace {

class SettingsPageTest : public centertest::CenterMachineTest {
protected:
    // Reads a stored value as text; "(absent)" marks a value that was never written, so a test can
    // tell a missing value from an empty one.
    static std::string Stored(const char* name) { return nv::ReadString(name, "(absent)"); }
    // Saves the form as the page does, with a password check that allows.
    nv::SettingsSaveResult Save(nv::SettingsForm& form, nv::CenterSettings& settings) {
        // The lambda is the prompt's answer, and true lets the check pass so the save goes
        // through; flag_ is the same check object for every Save in one test.
        return nv::SaveSettingsForm(form, settings, flag_, [] { return true; });
    }
    nv::TPasswordCheck flag_;
};

TEST_F(SettingsPageTest, LoadingShowsThePlaceholderOnlyWhileAPasswordIsSet) {
    nv::CenterSettings settings;
    // Any nonzero hash counts as a set password; the 0 set further down means no password.
    settings.password = nv::Hash64("Secret");
    settings.useProxy = true;
    nv::SettingsForm form = nv::LoadSettingsForm(settings);
    EXPECT_TRUE(form.passwordTicked);
    EXPECT_TRUE(form.PasswordBoxesEnabled());
    // The boxes show the placeholder, never the stored hash, so a later save can tell an untouched
    // box from newly typed text.
    EXPECT_EQ(form.password1, nv::kPasswordPlaceholder);
    EXPECT_EQ(form.password2, nv::kPasswordPlaceholder);
    EXPECT_EQ(nv::kPasswordPlaceholder.size(), 8u);
    EXPECT_TRUE(form.useProxy);
    // A freshly loaded form has nothing to save until a control changes it.
    EXPECT_FALSE(form.saveEnabled);
    EXPECT_FALSE(form.enteredProxy.has_value());
    nv::EnterPasswordBox(form.password1);  // entering a box that holds the placeholder empties it
    EXPECT_EQ(form.password1, "");
    std::string typed = "abc";
    nv::EnterPasswordBox(typed);
    EXPECT_EQ(typed, "abc");

    settings.password = 0;
    form = nv::LoadSettingsForm(settings);
    EXPECT_FALSE(form.passwordTicked);
    EXPECT_EQ(form.password1, "");
    // Ticking the box is itself a change, so Save becomes enabled even though both boxes are still
    // empty.
    nv::TickPassword(form, true);
    EXPECT_TRUE(form.saveEnabled);
}

TEST_F(SettingsPageTest, LeavingTheSecondBoxComparesBothBoxes) {
    nv::SettingsForm form;
    form.passwordTicked = true;
    form.password1 = "one";
    form.password2 = "One";
    // Only the letter case differs, and that still counts as a mismatch: both boxes are emptied
    // and the title and text for the warning are returned.
    nv::PasswordMatch match = nv::LeaveSecondPasswordBox(form);
    EXPECT_FALSE(match.match);
    EXPECT_EQ(match.title, "Entered passwords must match.");
    EXPECT_EQ(match.text, "Please enter the same password into each field.");
    EXPECT_EQ(form.password1, "");
    EXPECT_EQ(form.password2, "");
    EXPECT_FALSE(form.saveEnabled);
    EXPECT_TRUE(nv::LeaveSecondPasswordBox(form).match);  // both empty: nothing to save yet
    EXPECT_FALSE(form.saveEnabled);
    form.password1 = form.password2 = "same";
    EXPECT_TRUE(nv::LeaveSecondPasswordBox(form).match);
    EXPECT_TRUE(form.saveEnabled);
}

TEST_F(SettingsPageTest, EverySavePasswordRule) {
    const uint64_t old = nv::Hash64("OldPass");
    // One case per row: the tick state, the text put into both boxes before saving, and the hash
    // expected afterwards in settings and in the registry.
    struct Row {
        const char* label;
        bool ticked;
        std::string first;
        uint64_t expected;
    } rows[] = {
        {"placeholder untouched keeps the old hash", true, std::string(nv::kPasswordPlaceholder), old},
        {"ticked with an empty first box removes it", true, "", 0},
        {"unticked removes it", false, "New", 0},
        {"unticked with the placeholder removes it", false, std::string(nv::kPasswordPlaceholder), 0},
        {"a new text gives its hash, letter case kept", true, "NewPass", nv::Hash64("NewPass")},
    };
    for (const Row& row : rows) {
        // Each row starts again from the stored old password, so no row depends on what the row
        // before it saved.
        nv::WriteString(nv::kValPassword, nv::PasswordValueText(old));
        nv::CenterSettings settings = nv::CenterSettings::Load();
        ASSERT_EQ(settings.password, old);
        nv::TPasswordCheck flag;
        nv::SettingsForm form = nv::LoadSettingsForm(settings);
        form.passwordTicked = row.ticked;
        // Both boxes get the same text, so the match rule never stands in the way of the save rule
        // being tested.
        form.password1 = form.password2 = row.first;
        const nv::SettingsSaveResult result = nv::SaveSettingsForm(form, settings, flag, [] { return true; });
        EXPECT_TRUE(result.saved) << row.label;
        EXPECT_EQ(settings.password, row.expected) << row.label;
        EXPECT_EQ(Stored(nv::kValPassword), nv::PasswordValueText(row.expected)) << row.label;
        EXPECT_EQ(nv::CenterSettings::Load().password, row.expected) << row.label;
        EXPECT_TRUE(flag.Entered()) << row.label;  // saving sets the password-entered flag
        EXPECT_FALSE(form.saveEnabled) << row.label;
    }
    // The hash is case sensitive, which is what makes the "letter case kept" row a real check.
    EXPECT_NE(nv::Hash64("newpass"), nv::Hash64("NewPass"));
}

TEST_F(SettingsPageTest, AHashWithTheTopBitSetIsStoredNegativeAndReadBackTheSame) {
    std::string password;
    // Tries pw0, pw1 and so on, and stops at the first text whose hash has bit 63 set.
    for (int i = 0; password.empty(); ++i) {
        if (nv::Hash64("pw" + std::to_string(i)) >> 63) password = "pw" + std::to_string(i);
    }
    nv::CenterSettings settings;
    nv::SettingsForm form = nv::LoadSettingsForm(settings);
    form.passwordTicked = true;
    form.password1 = form.password2 = password;
    Save(form, settings);
    // The hash is stored as signed decimal text, so a top-bit hash starts with '-', and Load must
    // turn it back into the same unsigned value.
    EXPECT_EQ(Stored(nv::kValPassword).front(), '-');
    EXPECT_EQ(nv::CenterSettings::Load().password, nv::Hash64(password));
}

TEST_F(SettingsPageTest, OptionsProxyAndLanguageAreWrittenAsSaveSays) {
    nv::CenterSettings settings = nv::CenterSettings::Load();
    settings.language = "en";
    nv::SettingsForm form = nv::LoadSettingsForm(settings);
    form.showStartupScreen = true;
    form.autoUpdate = false;
    form.sendStats = true;
    form.useProxy = true;  // chosen without confirming the dialog: no proxy values written
    form.language = "de";
    nv::SettingsSaveResult result = Save(form, settings);
    // The language goes from en to de, so the result reports a language change.
    EXPECT_TRUE(result.languageChanged);
    EXPECT_EQ(Stored(nv::kValShowStartupScreen), "1");
    EXPECT_EQ(Stored(nv::kValAutoUpdate), "0");
    EXPECT_EQ(Stored(nv::kValSendStats), "1");
    EXPECT_EQ(Stored(nv::kValUseProxy), "1");
    // Ticking Use proxy alone stores the flag but writes no server.
    EXPECT_EQ(Stored(nv::kValProxyServer), "(absent)");

    form = nv::LoadSettingsForm(settings);
    // With no host stored or entered, ticking Use proxy opens the dialog; once values have been
    // confirmed in this visit it no longer does.
    EXPECT_TRUE(nv::UseProxyOpensDialog(form, settings));  // no host stored or entered yet
    nv::ProxyDialogState dialog = nv::OpenProxyDialog(form, settings);
    // Nothing has been entered yet, so the dialog opens without authentication; after values with
    // a user are confirmed it opens with it.
    EXPECT_FALSE(dialog.authentication);
    nv::ConfirmProxyDialog(form, nv::ProxyValues{"proxy.lan", "8080", "bob", "pw"});
    EXPECT_TRUE(form.useProxy);
    EXPECT_TRUE(form.saveEnabled);
    EXPECT_FALSE(nv::UseProxyOpensDialog(form, settings));
    dialog = nv::OpenProxyDialog(form, settings);  // the values entered in this visit
    EXPECT_EQ(dialog.values.server, "proxy.lan");
    EXPECT_TRUE(dialog.authentication);
    result = Save(form, settings);
    // The first save already put de into settings.language, so this save reports no change.
    EXPECT_FALSE(result.languageChanged);
    EXPECT_EQ(Stored(nv::kValProxyServer), "proxy.lan");
    EXPECT_EQ(Stored(nv::kValProxyPort), "8080");
    EXPECT_EQ(Stored(nv::kValProxyUser), "bob");

    nv::CenterSettings reread = nv::CenterSettings::Load();
    EXPECT_EQ(reread.proxy, (nv::ProxyValues{"proxy.lan", "8080", "bob", "pw"}));
    form = nv::LoadSettingsForm(reread);  // entering the page forgets values not saved
    // These values are confirmed but never saved, so loading the page again drops them and the
    // dialog shows the saved server.
    nv::ConfirmProxyDialog(form, nv::ProxyValues{"other", "1", "", ""});
    form = nv::LoadSettingsForm(reread);
    EXPECT_EQ(nv::OpenProxyDialog(form, reread).values.server, "proxy.lan");
}

TEST_F(SettingsPageTest, ARefusedPasswordCheckWritesNothing) {
    nv::CenterSettings settings;
    nv::SettingsForm form = nv::LoadSettingsForm(settings);
    form.autoUpdate = true;
    // Forced on so the test can check that a refused save leaves it on.
    form.saveEnabled = true;
    // The prompt refuses: nothing is written, the flag is not set and the form keeps its unsaved
    // state.
    const nv::SettingsSaveResult result = nv::SaveSettingsForm(form, settings, flag_, [] { return false; });
    EXPECT_FALSE(result.saved);
    EXPECT_TRUE(form.saveEnabled);
    EXPECT_FALSE(flag_.Entered());
    EXPECT_EQ(Stored(nv::kValAutoUpdate), "(absent)");
}

TEST(SettingsPortBox, RefusesLettersAndPunctuationButTakesDigits) {
    // Letters, punctuation, space and non-ASCII digits are refused; ASCII digits and the three
    // listed control codes pass.
    for (char32_t key : {U'a', U'Z', U':', U'-', U' ', U'.', U'\u00E9', U'\u0661'}) EXPECT_FALSE(nv::PortKeyAccepted(key)) << static_cast<uint32_t>(key);
    for (char32_t key : {U'0', U'5', U'9', U'\b', U'\x7F', U'\x16'}) EXPECT_TRUE(nv::PortKeyAccepted(key)) << static_cast<uint32_t>(key);
    EXPECT_EQ(nv::FilterPortText("80a80:-x"), "8080");
    // Filtering also cuts the text to kPortMaxLength digits, so 9 digits become the first 6.
    EXPECT_EQ(nv::FilterPortText("123456789"), "123456");
    EXPECT_EQ(nv::kPortMaxLength, 6u);
}

TEST_F(SettingsPageTest, ValuesOfTheWrongTypeOrOutOfRangeFallBackWithALine) {
    auto key = win::RegistryKey::Create(win::Hive::LocalMachine, nv::kSettingsKey);
    key.WriteDword(nv::kValProtectionMode, 2);      // a number, but not text
    key.WriteString(nv::kValAutoUpdate, "true");    // only "1" is on
    key.WriteString(nv::kValPassword, "12ab");
    key.WriteString(nv::kValProxyPort, "80a");
    key.WriteString(nv::kValLastUpdate, "yesterday");
    key.WriteString(nv::kValSendStats, "1");
    nv::CenterSettings s = nv::CenterSettings::Load();
    // Each bad value gives its default: mode 1, auto update off, no password, an empty port and a
    // time of 0.
    EXPECT_EQ(s.protectionMode, 1);
    EXPECT_FALSE(s.autoUpdate);
    EXPECT_EQ(s.password, 0u);
    EXPECT_EQ(s.proxy.port, "");
    EXPECT_EQ(s.lastUpdate, 0.0);
    EXPECT_TRUE(s.sendStats);
    // One problem line for each bad value: there are five of them, because the SendStats value is
    // valid.
    EXPECT_EQ(s.problems.size(), 5u);
    for (const char* name : {"ProtectionMode", "AutoUpdate", "Password", "ProxyPort", "LastUpdate"}) {
        bool named = false;
        // rfind(name, 0) == 0 checks whether the line starts with the value's name.
        for (const auto& line : s.problems) named = named || line.rfind(name, 0) == 0;
        EXPECT_TRUE(named) << name;
    }

    // 7 and -1 are out of range and "two" is not a number; each falls back to 1 with a problem
    // line.
    for (const char* mode : {"7", "-1", "two"}) {
        key.WriteString(nv::kValProtectionMode, mode);
        s = nv::CenterSettings::Load();
        EXPECT_EQ(s.protectionMode, 1) << mode;
        EXPECT_FALSE(s.problems.empty()) << mode;
    }
    // 3 is in range, but 99999 is too large for a port even though it is a number, so the port
    // comes back empty.
    key.WriteString(nv::kValProtectionMode, "3");
    key.WriteString(nv::kValProxyPort, "99999");
    EXPECT_EQ(nv::CenterSettings::Load().protectionMode, 3);
    EXPECT_EQ(nv::CenterSettings::Load().proxy.port, "");

    key.DeleteValue(nv::kValProtectionMode);  // absent: 1, and written
    EXPECT_EQ(nv::CenterSettings::Load().protectionMode, 1);
    // Load writes the default back when the value is missing.
    EXPECT_EQ(nv::ReadString(nv::kValProtectionMode, ""), "1");
    key.WriteString(nv::kValPassword, std::to_string(nv::kPasswordResetValue));  // the reset value
    EXPECT_EQ(nv::CenterSettings::Load().password, 0u);
    // The reset value is read as no password and is stored again as 0.
    EXPECT_EQ(nv::ReadString(nv::kValPassword, ""), "0");
}

}  // namespace
