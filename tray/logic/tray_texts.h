// Every text the tray shows, with its translation key: what the language packs translate.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tray/logic/file_details.h"
#include "tray/logic/tr_text.h"
#include "tray/logic/tray_settings.h"

namespace nv {

// The menu of the tray icon, in menu order (the mode items carry their mode in `mode`).
struct MenuItemText {
    std::string name;  // "mnuOpen", "mnuMode3", ...
    TrText text;
    int mode = -1;     // the mode items: 3, 2, 1, 0
};
std::vector<MenuItemText> TrayMenuTexts();

// TEnterPwd, shared with the center.
struct PasswordPromptTexts {
    TrText title, text, invalidText, label, okButton, cancelButton;
};
PasswordPromptTexts MakePasswordPromptTexts();

// TDetailForm: the caption with the name, one row per field, the "More info" address.
struct DetailModel {
    TrText caption;  // "Information about %s", "%s" replaced in the English form
    std::string name;
    std::string iconPath;  // the full path whose shell icon is shown
    bool folderIcon = false;
    std::vector<std::pair<TrText, std::string>> rows;  // label, value
    TrText moreInfo;
    std::string moreInfoUrl;
    TrText closeButton;
};
DetailModel MakeDetailModel(const TFileDetailedInfo& info, const TraySettings& settings, const std::string& language);

// Every text of the windows, menus and dialogs once per key, in a stable order.
std::vector<TrText> AllTrayTexts();

}  // namespace nv
