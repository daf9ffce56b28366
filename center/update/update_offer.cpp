/*
 * Turns check-thread results into the Update page's state: versions, highlighting, button and
 * checkbox states, and the status line. Checked and UpdateFinished derive everything from a
 * CheckResult. PressUpdate reads the stored offer and the definitions-only checkbox to choose the
 * parts.
 */
#include "center/update/update_offer.h"

#include "common/version/version_text.h"

namespace nv {

void TUpdateOffer::ShowVersions(const CheckResult& result) {
    state_.currentApp = result.currentApp.empty() ? kNoVersion : result.currentApp;
    state_.currentDef = result.currentDef.empty() ? kNoVersion : result.currentDef;
    // An available version is shown only when an address came with it, else kNoVersion.
    state_.availableApp = result.appUrl.empty() ? kNoVersion : result.appVersion;
    state_.availableDef = result.defUrl.empty() ? kNoVersion : result.defVersion;
    state_.appNewer = result.AppNewer();
    state_.defNewer = result.DefNewer();
}

void TUpdateOffer::Checked(const CheckResult& result) {
    ShowVersions(result);
    // Bit 1 is the application, bit 2 the definitions; both newer gives 3.
    state_.offer = (state_.appNewer ? 1 : 0) + (state_.defNewer ? 2 : 0);
    state_.updateEnabled = state_.offer > 0;
    // The checkbox is ticked when only definitions are offered, and can be changed only when both
    // are.
    state_.definitionsOnlyChecked = state_.offer == 2;
    state_.definitionsOnlyEnabled = state_.offer == 3;
    if (state_.offer == 0) {
        state_.status = kNoNewVersions;
        state_.statusLook = StatusLook::Green;
    } else {
        state_.status = kNewVersionsAvailable;
        state_.statusLook = StatusLook::Red;
    }
}

void TUpdateOffer::CheckFailed(const std::string& text) {
    state_.status = text;
    state_.statusLook = StatusLook::Red;
}

void TUpdateOffer::StatusLine(const std::string& text, bool red) {
    state_.status = text;
    state_.statusLook = red ? StatusLook::Red : StatusLook::Plain;
}

void TUpdateOffer::UpdateFinished(const CheckResult& result) {
    state_.currentApp = result.currentApp.empty() ? kNoVersion : result.currentApp;
    state_.currentDef = result.currentDef.empty() ? kNoVersion : result.currentDef;
    // Newness is compared against the versions shown earlier, and an unavailable kNoVersion offer
    // never counts.
    state_.appNewer = IsNewer(state_.currentApp, state_.availableApp) && state_.availableApp != kNoVersion;
    state_.defNewer = IsNewer(state_.currentDef, state_.availableDef) && state_.availableDef != kNoVersion;
    state_.offer = (state_.appNewer ? 1 : 0) + (state_.defNewer ? 2 : 0);
    state_.definitionsOnlyEnabled = false;
    if (result.failure.empty()) {
        state_.status = kUpdateCompleted;
        state_.statusLook = StatusLook::Green;
    } else {
        state_.status = result.failure;
        state_.statusLook = StatusLook::Red;
    }
}

TUpdateOffer::Request TUpdateOffer::PressUpdate() {
    int n = state_.offer;
    // A ticked definitions-only box drops the application bit: offer 3 becomes 2, and offer 1
    // becomes 0, which returns an empty request.
    if (state_.definitionsOnlyChecked) n &= 2;
    if (n == 0) return {};
    state_.updateEnabled = false;
    state_.definitionsOnlyEnabled = false;
    return {(n & 1) != 0, (n & 2) != 0};
}

}  // namespace nv
