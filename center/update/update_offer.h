// What the Update page shows after each step of the check thread, and what its "Update"
// button asks for. Texts are the English forms; the window translates them.
#pragma once

#include <string>

#include "center/update/update_check.h"

namespace nv {

inline constexpr const char* kNoNewVersions = "There are no new versions available.";
inline constexpr const char* kNewVersionsAvailable = "New versions are now available.";
inline constexpr const char* kUpdateCompleted = "Update has been successfully completed.";
inline constexpr const char* kUpdateDefinitionsOnly = "Update definition files only";

enum class StatusLook { Plain, Green, Red };

struct UpdatePageState {
    std::string currentApp = "N/A", currentDef = "N/A";
    std::string availableApp = "N/A", availableDef = "N/A";
    bool appNewer = false, defNewer = false;  // shown in red bold
    int offer = 0;                            // n: 1 application, 2 definitions, 3 both
    bool updateEnabled = false;
    bool definitionsOnlyChecked = false;
    bool definitionsOnlyEnabled = false;
    std::string status;
    StatusLook statusLook = StatusLook::Plain;
};

class TUpdateOffer {
public:
    const UpdatePageState& State() const { return state_; }

    // Message 3: the check's result.
    void Checked(const CheckResult& result);
    // Message 4.
    void CheckFailed(const std::string& text);
    // Copy-data kind 5: a progress text or why a package was refused.
    void StatusLine(const std::string& text, bool red);
    // Message 6: the current versions again, and the outcome.
    void UpdateFinished(const CheckResult& result);
    // "Update definition files only" clicked.
    void SetDefinitionsOnly(bool checked) { state_.definitionsOnlyChecked = checked; }

    struct Request {
        bool application = false;
        bool definitions = false;
    };
    // "Update" pressed: the parts to install; nothing (both false) when none is left. The
    // button is disabled when something was asked for.
    Request PressUpdate();

private:
    void ShowVersions(const CheckResult& result);
    UpdatePageState state_;
};

}  // namespace nv
