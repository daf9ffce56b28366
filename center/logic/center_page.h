// What the Center and Mode pages show and how leaving a page with unsaved changes goes. Texts
// are the English forms; the window passes them through the translator when it shows them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "center/logic/command_line.h"

namespace nv {
class TCenterEvents;
}

namespace nv {

enum class SummaryLook { Red, Green };

// The protection summary of the Center page.
struct CenterSummary {
    SummaryLook look = SummaryLook::Red;  // header colour and picture; a red mode line
    std::string modeLine;                 // "Deny & Report Mode"
    std::string statusText;               // "Your protection is at the recommended level."
    std::string customLabel = "Custom Protection:";
    std::string customItems;              // "%n Items" with the count
    std::string passwordLabel = "Password Protected:";
    std::string passwordValue;            // "Yes" or "No"
    SummaryLook updateLook = SummaryLook::Green;
    std::string updateLine;               // up to date, or needs an update
    std::string lastUpdateLabel = "Last update:";
    double lastUpdateDate = 0;            // date-time to show in the short date format
};

struct SummaryInput {
    int mode = 1;
    size_t customItems = 0;
    bool passwordSet = false;
    bool upToDate = true;     // from the version check
    double lastUpdate = 0;    // "LastUpdate"; 0: never
    double today = 0;         // the date shown when "LastUpdate" was never set
};

CenterSummary BuildCenterSummary(const SummaryInput& input);
// "%n Items" with %n replaced.
std::string CustomItemsText(size_t count);

// The mode radio buttons' texts by tag 0..3 ("&&" is one ampersand when shown).
const char* ModeButtonText(int mode);
// The mode line of a mode 0..3 ("Ask Mode"); modes outside are shown as mode 1.
const char* ModeLine(int mode);

// Leaving the Mode or the Settings page while its "Save" is enabled asks "Save changes?".
enum class LeaveAnswer { Yes, No, Cancel };
enum class LeaveOutcome { Leave, SaveThenLeave, Stay };
inline constexpr const char* kSaveChangesTitle = "Save changes?";
inline constexpr const char* kSaveChangesText = "Changes have not been saved yet. Do you want to save them now?";
bool LeaveNeedsQuestion(CenterPage leaving, bool saveEnabled);
LeaveOutcome LeaveOutcomeOf(LeaveAnswer answer);

// The Mode page: a clicked mode waits in "Save" until saved.
class TModePage {
public:
    // Entering the page shows the current mode again and disables "Save".
    void Enter(int currentMode);
    // A mode was clicked: remembered, "Save" enabled.
    void Choose(int mode);
    // wParam 2 of "wmNorvaneCenter": shows a mode without writing it.
    void ShowMode(int mode);
    // "Save": after the password check (false: nothing happens), writes "ProtectionMode",
    // sets the session event "evNorvaneRefreshConfigTray" and disables "Save". False when
    // the check refused.
    bool Save(const std::function<bool()>& passwordCheck, TCenterEvents& events);

    int shownMode() const { return shownMode_; }
    int chosenMode() const { return chosenMode_; }
    bool saveEnabled() const { return saveEnabled_; }

private:
    int shownMode_ = 1;
    int chosenMode_ = 1;
    bool saveEnabled_ = false;
};

// Closing the main window: the closing dialog is shown unless the program closes its own
// window (the forced-close flag) or "CloseApp" is "1". Closing never stops the protection.
bool ClosingDialogShown(bool forcedClose, bool closeAppSetting);
// The dialog's box "Don't show this message again" ticked: "CloseApp" becomes "1".
void CloseDialogDone(bool dontShowAgain);
inline constexpr const char* kClosingTitle = "Closing Application Window";
inline constexpr const char* kClosingText =
    "Norvane will continue to protect your files even after you close the Norvane Center window.";
inline constexpr const char* kClosingDontShow = "Don't show this message again";

// A mode value as the center takes it: 0..3, anything else 1 (logged).
int ValidMode(long long mode);

}  // namespace nv
