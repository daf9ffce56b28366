/*
 * Exercises the tray core without its main thread: icon choice, mode changes, password checks,
 * install-mode timing, turn-off outcomes, auto-update timing, tray messages and the debug
 * command-line check. The fixture builds a debug-mode core with a clock the tests can advance. It
 * also uses a fake view that records posted icons, prompts, windows, balloons and center starts.
 * Most tests call one public core method and then check its effects together: the stored settings
 * value, the named kernel events it sets, and what reached the view.
 */
#include "tray/logic/tray_core.h"

#include <gtest/gtest.h>

#include "common/password/password.h"
#include "common/settings/settings.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/registry/registry.h"
#include "tray/logic/test/fake_view.h"

namespace {

constexpr double kNow = 45000.5;
// One minute as a fraction of a day, because the clock counts days. Install and turn-off periods
// are checked in these units.
constexpr double kMinute = 1.0 / (24 * 60);

class CoreTest : public ::testing::Test {
protected:
    CoreTest() {
        nv::TrayOptions o;
        o.debug = true;
        o.trayPath = "C:\\Program Files\\Norvane\\Norvane_Tray.exe";
        o.now = [this] { return now; };
        o.sid = "S-1-5-18";
        core = std::make_unique<nv::TTrayCore>(view, o);
        // Settings are loaded once here. Tests that write settings afterwards call ReloadSettings
        // again before relying on them.
        core->ReloadSettings();
    }
    // Gives an empty optional when the Run key cannot be opened, so the turn-off cases can tell a
    // removed value from a kept one.
    static std::optional<std::string> RunValue() {
        auto key = win::RegistryKey::Open(win::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        if (!key) return std::nullopt;
        return key->ReadString("Norvane");
    }
    traytest::TrayRoot root;
    traytest::FakeView view;
    double now = kNow;
    std::unique_ptr<nv::TTrayCore> core;
};

TEST(IconState, FirstMatchWins) {
    struct Case {
        bool notInstalled, notRunning, install;
        int mode;
        bool hints;
        std::string icon, hint;
    };
    // The checks run in order. Not installed gives TRAY_ERR, then not running gives TRAY_WARN,
    // then install mode or mode 0 gives TRAY_DIS, and otherwise TRAY_ICON. Service hint texts
    // replace the default active hint only when supplied, so the not-installed row without hints
    // still reports active. checkedMode echoes the input mode in every case, and the install menu
    // text follows the install flag alone.
    std::vector<Case> cases = {
        {true, true, true, 1, true, "TRAY_ERR", "Deletion prevention service is not installed!"},
        {true, false, false, 1, false, "TRAY_ERR", "Norvane is active"},
        {false, true, true, 0, true, "TRAY_WARN", "Deletion prevention service is not running!"},
        {false, true, false, 2, false, "TRAY_WARN", "Norvane is active"},
        {false, false, true, 3, true, "TRAY_DIS", "Norvane is in Install/Modify mode - file protection is temporarily disabled"},
        {false, false, false, 1, true, "TRAY_ICON", "Norvane is active"},
        {false, false, false, 3, false, "TRAY_ICON", "Norvane is active"},
        {false, false, false, 0, true, "TRAY_DIS", "Protection of system and custom files is disabled"},
    };
    for (const auto& c : cases) {
        nv::IconInputs in{c.notInstalled, c.notRunning, c.install, c.mode, {}, {}};
        if (c.hints) {
            in.notInstalledHint = {"k1", "Deletion prevention service is not installed!"};
            in.notRunningHint = {"k2", "Deletion prevention service is not running!"};
        }
        nv::TrayIconState s = nv::ChooseIconState(in);
        EXPECT_EQ(s.icon, c.icon) << c.hint;
        EXPECT_EQ(s.hint.english, c.hint);
        EXPECT_EQ(s.checkedMode, c.mode);
        EXPECT_EQ(s.installModeItem.english, c.install ? "Re-enable Protection" : "Switch to Install/Modify Mode");
    }
}

TEST_F(CoreTest, ChoosingAModeSavesItSignalsAndEmptiesTheCache) {
    win::Event center("evNorvaneRefreshConfigCenter");
    win::Event service("Global\\evNorvaneRefreshConfigService");
    // An entry for p and f is stored first. The check below expects its fileState to read 0 once
    // ChooseMode has run.
    core->Desk().CacheGet("p", "");
    core->Desk().CacheSet("p", "f", -1, 0, -1);
    ASSERT_TRUE(core->ChooseMode(3));
    EXPECT_EQ(nv::ReadInt("ProtectionMode", -1), 3);
    EXPECT_TRUE(center.IsSet());
    EXPECT_TRUE(service.IsSet());
    EXPECT_EQ(core->Desk().CacheGet("p", "f").fileState, 0);
    EXPECT_EQ(view.icons.back().checkedMode, 3);
    // The same mode again writes and signals again.
    center.Reset();
    service.Reset();
    // The stored value is overwritten with 9, so reading 3 again proves that the repeated choice
    // wrote it.
    nv::WriteInt("ProtectionMode", 9);
    ASSERT_TRUE(core->ChooseMode(3));
    EXPECT_EQ(nv::ReadInt("ProtectionMode", -1), 3);
    EXPECT_TRUE(center.IsSet() && service.IsSet());
    // Modes outside 0..3 are ignored.
    core->RefreshMode(7, true);
    EXPECT_EQ(core->Mode(), 3);
}

TEST_F(CoreTest, ARefusedPasswordChangesAndSignalsNothing) {
    // The stored password value is PasswordValueText of Hash64 of the plain text. Settings are
    // reloaded so the core sees it.
    nv::WriteString("Password", nv::PasswordValueText(nv::Hash64("right")));
    core->ReloadSettings();
    win::Event service("Global\\evNorvaneRefreshConfigService");
    const int before = core->Mode();
    // The fake view hands out these answers in turn. The wrong password brings a second prompt
    // that is marked invalid, and the empty answer then ends the attempt.
    view.passwords = {std::string("wrong"), std::nullopt};
    EXPECT_FALSE(core->ChooseMode(0));
    EXPECT_EQ(core->Mode(), before);
    EXPECT_FALSE(service.IsSet());
    EXPECT_EQ(view.promptsInvalid, (std::vector<bool>{false, true}));
    // TurnOff prompts once more, this time with the queue empty, and is refused, so no quit
    // follows.
    EXPECT_EQ(core->TurnOff(), nv::TurnOffOutcome::Refused);
    EXPECT_EQ(view.Quits(), 0);
    // The right one once, then no more prompts.
    view.passwords = {std::string("right")};
    EXPECT_TRUE(core->ChooseMode(0));
    EXPECT_TRUE(core->ChooseMode(2));
    // Four prompts in all: two for the refused choice, one for TurnOff and one for the accepted
    // choice.
    EXPECT_EQ(view.promptsInvalid.size(), 4u);
}

TEST_F(CoreTest, InstallModeStartsWithTheChosenPeriodAndEndsByItself) {
    // Service state 0 marks the service as installed and running, so the icon is not held at
    // TRAY_ERR or TRAY_WARN and TRAY_DIS can show.
    core->OnTrayMessage(nv::kTrayServiceState, 0);  // the service runs
    view.installChoice = 0;  // "In 1 minute"
    core->ToggleInstallMode();
    EXPECT_TRUE(core->InstallMode());
    EXPECT_NEAR(core->InstallModeEnd(), kNow + kMinute, 1e-9);
    EXPECT_EQ(view.icons.back().icon, "TRAY_DIS");
    // Install mode is not due at the start, nor half a minute in. At 1.1 minutes the one-minute
    // period has passed, and the call ends install mode and posts the current mode.
    EXPECT_FALSE(core->EndInstallModeIfDue());
    now += 0.5 * kMinute;
    EXPECT_FALSE(core->EndInstallModeIfDue());
    now += 0.6 * kMinute;
    EXPECT_TRUE(core->EndInstallModeIfDue());
    EXPECT_FALSE(core->InstallMode());
    EXPECT_TRUE(view.WasPosted(nv::kTrayShowMode, core->Mode()));
    // Cancel leaves it off; switching off needs no dialog.
    view.installChoice.reset();
    core->ToggleInstallMode();
    EXPECT_FALSE(core->InstallMode());
    // Choice 8 sets an end 1000 days after the current time, which by now is kNow plus 1.1
    // minutes.
    view.installChoice = 8;  // "After restart"
    core->ToggleInstallMode();
    EXPECT_NEAR(core->InstallModeEnd(), kNow + 1.1 * kMinute + 1000, 1e-6);
    core->ToggleInstallMode();
    EXPECT_FALSE(core->InstallMode());
    // Choice 6 is a 15-minute period, and 9 lies past the list and gives 0.
    EXPECT_NEAR(nv::InstallPeriodDays(6), 15 * kMinute, 1e-12);
    EXPECT_EQ(nv::InstallPeriodDays(9), 0);
}

TEST_F(CoreTest, MenuItemsOpenTheCenterWithoutElevation) {
    core->OpenCenter();
    core->OpenSettings();
    core->CheckForUpdate();
    EXPECT_EQ(view.centerStarts, (std::vector<std::string>{"", "/showsettings", "/showupdate"}));
    EXPECT_EQ(view.centerElevations, std::vector<nv::Elevation>(3, nv::Elevation::Never));
}

TEST_F(CoreTest, TheDailyAutoUpdateStartsOnlyADayAfterTheLastUpdateOrCheck) {
    struct Case {
        bool on;
        double lastUpdate, lastAuto;
        bool starts;
    };
    // A start is due only when the option is on and a day has passed since both LastUpdate and
    // LastAutoUpdate. Half a day since an update, or 0.9 days since a check, blocks it; 3 and 1.01
    // days allow it, and zero stamps count as never. A start writes kNow to LastAutoUpdate;
    // otherwise the stored stamp stays as it was.
    std::vector<Case> cases = {
        {false, 0, 0, false},
        {true, kNow - 0.5, 0, false},
        {true, 0, kNow - 0.9, false},
        {true, kNow - 3, kNow - 1.01, true},
        {true, 0, 0, true},
    };
    for (const auto& c : cases) {
        nv::WriteString("AutoUpdate", c.on ? "1" : "0");
        nv::WriteDateTime("LastUpdate", c.lastUpdate);
        nv::WriteDateTime("LastAutoUpdate", c.lastAuto);
        core->ReloadSettings();
        // Cleared each round so that only this call's center start is compared.
        view.centerStarts.clear();
        EXPECT_EQ(core->AutoUpdateIfDue(), c.starts);
        EXPECT_EQ(view.centerStarts, c.starts ? std::vector<std::string>{"/autoupdate"} : std::vector<std::string>{});
        EXPECT_DOUBLE_EQ(nv::ReadDateTime("LastAutoUpdate", -1), c.starts ? kNow : c.lastAuto);
    }
}

TEST_F(CoreTest, TurnOffOutcomes) {
    win::Event trayStart("Global\\evNorvaneRefreshTrayStart");
    struct Case {
        nv::WindowState state;
        nv::TurnOffOutcome outcome;
        bool runValueKept;
        double runTrayNext;  // 0: not written
    };
    using C = nv::WindowClose;
    // Each state is {choice, time index, tick, close}. Cancel, or the close button, cancels and
    // keeps everything, and choice 0 asks for a reboot. Choice 1 with time index 6 writes
    // RunTrayNext 20 minutes ahead and sets the tray-start event, and choice 2 removes the Run
    // value. Every outcome except Cancelled quits the view once.
    std::vector<Case> cases = {
        {{0, 0, false, C::Cancel}, nv::TurnOffOutcome::Cancelled, true, 0},
        {{1, 3, false, C::CloseButton}, nv::TurnOffOutcome::Cancelled, true, 0},
        {{0, 0, false, C::Ok}, nv::TurnOffOutcome::Reboot, true, 0},
        {{1, 6, false, C::Ok}, nv::TurnOffOutcome::Timed, true, kNow + 20 * kMinute},
        {{2, 0, false, C::Ok}, nv::TurnOffOutcome::UserRequest, false, 0},
    };
    for (const auto& c : cases) {
        core->Start();  // writes the Run value (and starts the main thread in debug mode)
        ASSERT_EQ(RunValue(), "C:\\Program Files\\Norvane\\Norvane_Tray.exe");
        // RunTrayNext and the tray-start event are reset each round, so values left by the timed
        // case cannot carry into the next one.
        nv::WriteDateTime("RunTrayNext", 0);
        trayStart.Reset();
        const int quits = view.Quits();
        // The fake view answers the turn-off window by applying ResultOf to the case's state.
        view.onWindow = [&](const nv::WindowModel& m) { return nv::ResultOf(m, c.state); };
        EXPECT_EQ(core->TurnOff(), c.outcome);
        core->Stop();
        EXPECT_EQ(RunValue().has_value(), c.runValueKept);
        EXPECT_NEAR(nv::ReadDateTime("RunTrayNext", -1), c.runTrayNext, 1e-9);
        EXPECT_EQ(trayStart.IsSet(), c.runTrayNext != 0);
        EXPECT_EQ(view.Quits() - quits, c.outcome == nv::TurnOffOutcome::Cancelled ? 0 : 1);
    }
    EXPECT_EQ(view.windows.back().kind, nv::WindowKind::TurnOff);
}

TEST_F(CoreTest, TrayMessagesAnswerOneAndActOnTheirCode) {
    // Each handled message returns 1. The recorded balloons are title, text and a number joined
    // with bars.
    EXPECT_EQ(core->OnTrayMessage(nv::kTrayUpdateInstalling, 0), 1);
    EXPECT_EQ(core->OnTrayMessage(nv::kTrayUpdateInstalled, 0), 1);
    EXPECT_EQ(view.balloons, (std::vector<std::string>{
                                 "Norvane Update|Norvane will now install application and database updates.|3000",
                                 "Norvane Update|Norvane has been successfully updated.|3000"}));
    // After storing with true, the not-installed state shows its own hint, while the not-running
    // state below still shows the active one.
    core->StoreServiceHint(true);
    EXPECT_EQ(core->OnTrayMessage(nv::kTrayServiceState, nv::kServiceNotInstalled), 1);
    EXPECT_EQ(view.icons.back().icon, "TRAY_ERR");
    EXPECT_EQ(view.icons.back().hint.english, "Deletion prevention service is not installed!");
    core->OnTrayMessage(nv::kTrayServiceState, nv::kServiceNotRunning);
    EXPECT_EQ(view.icons.back().icon, "TRAY_WARN");
    EXPECT_EQ(view.icons.back().hint.english, "Norvane is active");  // no not-running text stored
    core->OnTrayMessage(nv::kTrayServiceState, 0);
    // Service state 0 clears the warning first. kTrayShowMode with wParam 0 then sets mode 0,
    // giving TRAY_DIS, but the stored ProtectionMode keeps its earlier 1.
    core->OnTrayMessage(nv::kTrayShowMode, 0);
    EXPECT_EQ(view.icons.back().icon, "TRAY_DIS");
    EXPECT_EQ(core->Mode(), 0);
    EXPECT_EQ(nv::ReadInt("ProtectionMode", -1), 1) << "wParam 1 does not write the mode";
    core->OnTrayMessage(nv::kTrayEnd, 0);
    EXPECT_EQ(view.Quits(), 1);
}

TEST_F(CoreTest, TheStartupWindowIsDueOncePerSession) {
    nv::WriteString("ShowStartupScreen", "1");
    core->ReloadSettings();
    // The first call finds no mark on the desktop window, places it and answers true; the second
    // call finds it and answers false.
    EXPECT_TRUE(core->StartupWindowDue());
    EXPECT_FALSE(core->StartupWindowDue());  // "propNorvaneStartup" is on the desktop window now
    EXPECT_EQ(win::GetProp(win::GetDesktopWindow(), "propNorvaneStartup"), 1);
}

// The match is exact: argument count 2 and "/DEBUG" in that letter case. Lower case fails, as does
// an extra argument or a count of 1 that leaves the argument out.
TEST(CommandLine, OnlyTheExactDebugArgument) {
    const char* debug[] = {"tray", "/DEBUG"};
    const char* lower[] = {"tray", "/debug"};
    const char* two[] = {"tray", "/DEBUG", "x"};
    EXPECT_TRUE(nv::IsDebugCommandLine(2, debug));
    EXPECT_FALSE(nv::IsDebugCommandLine(2, lower));
    EXPECT_FALSE(nv::IsDebugCommandLine(3, two));
    EXPECT_FALSE(nv::IsDebugCommandLine(1, debug));
}

}  // namespace
