// The texts of the plug-in's buttons and option pages: the add-on, tray and Brenvick menus
// and the option-page list. Captions pass through the translation first (translate).
#pragma once

#include <functional>
#include <string>

namespace mrg {

using Translate = std::function<std::string(const std::string&)>;

// Items "caption=COMMAND" each followed by LF CR; the separator is LF CR "-" LF CR.
std::string AddonMenu(const Translate& translate);
std::string TrayMenu(const Translate& translate);
// One line per item ended by CR LF; "+" opens a submenu and "<" closes it.
std::string BrenvickMenu(const Translate& translate, bool brenvickInstalled);
// "caption=address" lines ended by CR LF: the three option pages of the module.
std::string OptionPages(const Translate& translate, const std::string& modulePath);

}  // namespace mrg
