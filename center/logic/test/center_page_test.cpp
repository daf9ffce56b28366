/*
 * Tests the center's summary and page logic. BuildCenterSummary maps the protection mode and other
 * inputs to display lines and colours. LeaveNeedsQuestion and LeaveOutcomeOf decide what happens
 * when leaving a page with unsaved changes. TModePage holds a chosen mode until Save passes its
 * password check, and the closing dialog keeps showing until its setting is stored. The mode-page
 * tests run on the machine fixture because they read and write settings and signal the tray's
 * event.
 */
#include "center/logic/center_page.h"

#include <gtest/gtest.h>

#include "center/logic/center_events.h"
#include "center/logic/center_settings.h"
#include "common/settings/settings.h"
#include "common/sys/sync.h"
#include "center/logic/test/center_fixture.h"

namespace {

// Modes 0 and 1 look red and modes 2 and 3 look green; each mode has its own mode line and status
// text.
TEST(CenterSummary, EachModeHasItsLinesAndLook) {
    struct Row {
        int mode;
        const char* line;
        const char* status;
        nv::SummaryLook look;
    } rows[] = {
        {0, "Protection Disabled", "Protection is disabled. Your system and important files will not be protected.",
         nv::SummaryLook::Red},
        {1, "Ask Mode", "We recommend changing the Protection Mode to enhance your protection.", nv::SummaryLook::Red},
        {2, "Deny & Report Mode", "Your protection is at the recommended level.", nv::SummaryLook::Green},
        {3, "Deny Mode", "Your protection is set to a high level.", nv::SummaryLook::Green},
    };
    for (const Row& row : rows) {
        nv::SummaryInput in;
        in.mode = row.mode;
        const nv::CenterSummary s = nv::BuildCenterSummary(in);
        EXPECT_EQ(s.modeLine, row.line);
        EXPECT_EQ(s.statusText, row.status);
        EXPECT_EQ(s.look, row.look) << row.mode;
    }
}

// A lastUpdate of 0 means never updated, so the date reported is today's; a nonzero value passes
// through unchanged. Whether the update look is red or green follows only upToDate.
TEST(CenterSummary, OtherLinesFollowTheirInputs) {
    nv::SummaryInput in;
    in.mode = 2;
    in.customItems = 17;
    in.passwordSet = true;
    in.upToDate = false;
    in.lastUpdate = 0;
    in.today = 46000.0;
    nv::CenterSummary s = nv::BuildCenterSummary(in);
    EXPECT_EQ(s.customItems, "17 Items");
    EXPECT_EQ(s.passwordValue, "Yes");
    EXPECT_EQ(s.updateLine, "Your Norvane needs to be updated.");
    EXPECT_EQ(s.updateLook, nv::SummaryLook::Red);
    EXPECT_EQ(s.lastUpdateDate, 46000.0);  // never updated: today
    in.passwordSet = false;
    in.upToDate = true;
    in.lastUpdate = 45000.5;
    s = nv::BuildCenterSummary(in);
    EXPECT_EQ(s.passwordValue, "No");
    EXPECT_EQ(s.updateLine, "The application and database are fully up-to-date.");
    EXPECT_EQ(s.updateLook, nv::SummaryLook::Green);
    EXPECT_EQ(s.lastUpdateDate, 45000.5);
    in.mode = 9;  // out of range: shown as Ask Mode
    EXPECT_EQ(nv::BuildCenterSummary(in).modeLine, "Ask Mode");
}

// A question is needed only on the Mode or Settings page, and only while Save is enabled. Yes
// saves then leaves, No leaves without saving, and Cancel stays.
TEST(CenterPages, OnlyModeAndSettingsWithSaveEnabledAskBeforeLeaving) {
    EXPECT_TRUE(nv::LeaveNeedsQuestion(nv::CenterPage::Mode, true));
    EXPECT_TRUE(nv::LeaveNeedsQuestion(nv::CenterPage::Settings, true));
    EXPECT_FALSE(nv::LeaveNeedsQuestion(nv::CenterPage::Mode, false));
    EXPECT_FALSE(nv::LeaveNeedsQuestion(nv::CenterPage::Custom, true));
    EXPECT_EQ(nv::LeaveOutcomeOf(nv::LeaveAnswer::Yes), nv::LeaveOutcome::SaveThenLeave);
    EXPECT_EQ(nv::LeaveOutcomeOf(nv::LeaveAnswer::No), nv::LeaveOutcome::Leave);
    EXPECT_EQ(nv::LeaveOutcomeOf(nv::LeaveAnswer::Cancel), nv::LeaveOutcome::Stay);
}

class ModePageTest : public centertest::CenterMachineTest {};

// Choosing a mode other than the entered one enables Save. Save runs the password callback first;
// when it returns false, the setting, the tray event and the enabled Save button stay as they
// were. A passing check writes the mode as a string, signals the tray and disables Save again.
TEST_F(ModePageTest, SaveWritesTheModeAndTellsTheTrayOnlyAfterThePasswordCheck) {
    nv::TCenterEvents events;
    nv::TEvent trayWaits(nv::kEvRefreshConfigTray);
    nv::TModePage page;
    page.Enter(2);
    EXPECT_FALSE(page.saveEnabled());
    page.Choose(3);
    EXPECT_TRUE(page.saveEnabled());
    EXPECT_TRUE(nv::LeaveNeedsQuestion(nv::CenterPage::Mode, page.saveEnabled()));

    EXPECT_FALSE(page.Save([] { return false; }, events));  // the password prompt was cancelled
    EXPECT_TRUE(page.saveEnabled());
    EXPECT_EQ(nv::ReadString(nv::kValProtectionMode, "absent"), "absent");
    EXPECT_FALSE(trayWaits.Wait(0));

    EXPECT_TRUE(page.Save([] { return true; }, events));
    EXPECT_FALSE(page.saveEnabled());
    EXPECT_EQ(page.shownMode(), 3);
    EXPECT_EQ(nv::ReadString(nv::kValProtectionMode, ""), "3");
    EXPECT_TRUE(trayWaits.Wait(0));

    page.ShowMode(0);  // wParam 2: shown, not written, nothing to save
    EXPECT_EQ(page.shownMode(), 0);
    EXPECT_FALSE(page.saveEnabled());
    EXPECT_EQ(nv::ReadString(nv::kValProtectionMode, ""), "3");
}

// A true first argument marks a close the program starts itself, which never shows the dialog.
// Otherwise the stored closeApp setting decides: CloseDialogDone(false) keeps the dialog showing,
// and CloseDialogDone(true) stores "1", which hides it.
TEST_F(ModePageTest, TheClosingDialogIsShownUntilTheUserTicksItsBox) {
    EXPECT_TRUE(nv::ClosingDialogShown(false, nv::CenterSettings::Load().closeApp));
    EXPECT_FALSE(nv::ClosingDialogShown(true, false));  // the program closes its own window
    nv::CloseDialogDone(false);
    EXPECT_TRUE(nv::ClosingDialogShown(false, nv::CenterSettings::Load().closeApp));
    nv::CloseDialogDone(true);
    EXPECT_EQ(nv::ReadString(nv::kValCloseApp, ""), "1");
    EXPECT_FALSE(nv::ClosingDialogShown(false, nv::CenterSettings::Load().closeApp));
}

}  // namespace
