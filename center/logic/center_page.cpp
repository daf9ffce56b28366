/*
 * Computes what the Center and Mode pages show, without window code. The kModes table, indexed by
 * mode 0 to 3, gives each mode's button text, mode line, status text and colour. RowOf falls back
 * to the Ask row for any other value. BuildCenterSummary adds the item count, password state and
 * update state. TModePage keeps the shown mode, the chosen mode and the Save flag, and its Save
 * writes "ProtectionMode" and sets the tray's refresh event. The leave and closing helpers only
 * decide, except CloseDialogDone, which writes "CloseApp".
 */
#include "center/logic/center_page.h"

#include "common/log/log.h"
#include "common/settings/settings.h"
#include "center/logic/center_events.h"

namespace nv {
namespace {

struct ModeRow {
    const char* button;
    const char* line;
    const char* status;
    SummaryLook look;
};

// Rows are in mode order 0 to 3, since RowOf indexes by mode. The button texts keep their leading
// spaces and doubled ampersand.
constexpr ModeRow kModes[] = {
    {"   Protection Disabled", "Protection Disabled",
     "Protection is disabled. Your system and important files will not be protected.", SummaryLook::Red},
    {"   Ask Mode", "Ask Mode", "We recommend changing the Protection Mode to enhance your protection.",
     SummaryLook::Red},
    {"   Deny && Report Mode (Default)", "Deny & Report Mode", "Your protection is at the recommended level.",
     SummaryLook::Green},
    {"   Deny Mode", "Deny Mode", "Your protection is set to a high level.", SummaryLook::Green},
};

// Falls back to the Ask row without logging; mode 7, for example, shows "Ask Mode".
const ModeRow& RowOf(int mode) { return kModes[mode >= 0 && mode <= 3 ? mode : kModeAsk]; }

}  // namespace

// Mode 5, for example, is logged and becomes kModeAsk; 0 to 3 pass unchanged.
int ValidMode(long long mode) {
    if (mode >= kModeDisabled && mode <= kModeDeny) return static_cast<int>(mode);
    LogWarning("Center protection mode " + std::to_string(mode) + " is out of range; Ask Mode is shown");
    return kModeAsk;
}

std::string CustomItemsText(size_t count) {
    std::string text = "%n Items";
    // With a count of 3, "%n Items" becomes "3 Items". The literal always contains "%n", so the
    // find succeeds.
    return text.replace(text.find("%n"), 2, std::to_string(count));
}

const char* ModeButtonText(int mode) { return RowOf(mode).button; }
const char* ModeLine(int mode) { return RowOf(mode).line; }

CenterSummary BuildCenterSummary(const SummaryInput& input) {
    const ModeRow& row = RowOf(input.mode);
    CenterSummary s;
    s.look = row.look;
    s.modeLine = row.line;
    s.statusText = row.status;
    s.customItems = CustomItemsText(input.customItems);
    s.passwordValue = input.passwordSet ? "Yes" : "No";
    s.updateLook = input.upToDate ? SummaryLook::Green : SummaryLook::Red;
    s.updateLine = input.upToDate ? "The application and database are fully up-to-date."
                                  : "Your Norvane needs to be updated.";
    // A "LastUpdate" of 0 means never, so today's date is shown instead.
    s.lastUpdateDate = input.lastUpdate != 0 ? input.lastUpdate : input.today;
    return s;
}

bool ClosingDialogShown(bool forcedClose, bool closeAppSetting) { return !forcedClose && !closeAppSetting; }

void CloseDialogDone(bool dontShowAgain) {
    if (dontShowAgain) WriteString(kValCloseApp, "1");
}

bool LeaveNeedsQuestion(CenterPage leaving, bool saveEnabled) {
    // Only the Mode and Settings pages have a Save button, so leaving any other page never asks.
    return saveEnabled && (leaving == CenterPage::Mode || leaving == CenterPage::Settings);
}

LeaveOutcome LeaveOutcomeOf(LeaveAnswer answer) {
    switch (answer) {
        case LeaveAnswer::Yes: return LeaveOutcome::SaveThenLeave;
        case LeaveAnswer::No: return LeaveOutcome::Leave;
        case LeaveAnswer::Cancel: break;
    }
    // Cancel, and any value outside the enum, keeps the user on the page.
    return LeaveOutcome::Stay;
}

void TModePage::Enter(int currentMode) {
    // Entering the page discards an unsaved choice.
    shownMode_ = chosenMode_ = ValidMode(currentMode);
    saveEnabled_ = false;
}

void TModePage::Choose(int mode) {
    chosenMode_ = ValidMode(mode);
    saveEnabled_ = true;
}

// Replaces the chosen mode but leaves the Save flag as it is.
void TModePage::ShowMode(int mode) { shownMode_ = chosenMode_ = ValidMode(mode); }

bool TModePage::Save(const std::function<bool()>& passwordCheck, TCenterEvents& events) {
    // An empty check means no password is asked. A refusal changes nothing.
    if (passwordCheck && !passwordCheck()) return false;
    shownMode_ = chosenMode_;
    // The mode is written before the tray is signalled, so the tray re-reads the new value.
    WriteInt(kValProtectionMode, shownMode_);
    events.RefreshTray();
    saveEnabled_ = false;
    return true;
}

}  // namespace nv
