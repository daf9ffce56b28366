// A text the tray shows: its translation key and its English form. The windows side passes
// both to the translator at display time, so the language can change while the tray runs.
#pragma once

#include <string>

namespace nv {

struct TrText {
    std::string key;      // "NotifyForm.lblAskCaption.DeleteCustom"; empty: keyed by Hash32
    std::string english;  // also the result when no translation exists
    // Replaced by the windows side after translation: "%s" etc. stay in both forms.
    bool operator==(const TrText&) const = default;
    bool Empty() const { return english.empty(); }
};

}  // namespace nv
