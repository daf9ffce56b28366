/*
 * Builds the texts the plug-in hands to the toolbar for its menus and option pages: flat strings
 * of translated captions joined to command ids. The add-on and tray menus share one builder that
 * ends items with LF CR. The install-dependent menu and the option pages end their lines with CR
 * LF and have their own markers for separators, submenus and links.
 */
#include "addon/browser/plugin/plugin_menus.h"

#include <utility>
#include <vector>

namespace mrg {
namespace {

using Items = std::vector<std::pair<const char*, const char*>>;  // caption, command; "-" separates

// Example: after "Update Database=UPDATE_SIG" LF CR, the separator adds LF CR "-" LF CR, so the
// text holds an empty line before the dash; separators are never translated.
std::string LfCrMenu(const Translate& translate, const Items& items) {
    std::string text;
    for (const auto& [caption, command] : items) {
        // caption is a const char*, so it is copied into a std::string to compare text; comparing
        // the pointer with "-" would not compare the characters.
        if (std::string(caption) == "-") text += "\n\r-\n\r";
        else text += translate(caption) + "=" + command + "\n\r";
    }
    return text;
}

}  // namespace

std::string AddonMenu(const Translate& translate) {
    return LfCrMenu(translate, {{"View Brief Website Info", "VIEW_SIT"},
                               {"View Detailed Info & Rate This Website", "RATE_SITE"},
                               {"Never Warn on This Website", "NEVER_WARN"},
                               {"Update Database", "UPDATE_SIG"},
                               {"-", ""},
                               {"Settings", "SETTINGS"},
                               {"Support Center", "SUPP_CENTER"}});
}

std::string TrayMenu(const Translate& translate) {
    return LfCrMenu(translate,
                    {{"Update Database", "UPDATE_SIG"}, {"-", ""}, {"Settings", "SETTINGS"}, {"Support Center", "SUPP_CENTER"}});
}

std::string BrenvickMenu(const Translate& translate, bool brenvickInstalled) {
    // When the product is not installed, the whole menu is a single install item.
    if (!brenvickInstalled) return translate("Install Brenvick") + "=BK_INSTALL\r\n";
    const Items items = {{"Open Brenvick Center", "BK"},
                         {"-", ""},
                         {"Run Scan", "STARTTEST"},
                         {"-", ""},
                         {"Homepage", "HOMEPAGE"},
                         {"+Spyware Info", ""},
                         {"Secunia", ":LINK_https://secunia.com/"},
                         {"Spyware Warrior", ":LINK_https://www.spywarewarrior.com/"},
                         {"Castlecops", ":LINK_https://www.castlecops.com/"},
                         {"Virus Bulletin", ":LINK_https://www.virusbulletin.com/"},
                         {"Eicar", ":LINK_https://www.eicar.org/"},
                         {"<", ""},
                         {"-", ""},
                         {"Help", "HELP"},
                         {"About", "ABOUT"}};
    std::string text;
    for (const auto& [caption, command] : items) {
        const std::string c = caption;
        // "-" and "<" are written untranslated; a "+" item translates only the text after the sign
        // and carries no command; a command starting with ':' is appended straight after the
        // caption with no '='.
        if (c == "-" || c == "<") text += c + "\r\n";
        else if (c[0] == '+') text += "+" + translate(c.substr(1)) + "\r\n";
        else if (command[0] == ':') text += translate(c) + command + "\r\n";
        else text += translate(c) + "=" + command + "\r\n";
    }
    return text;
}

std::string OptionPages(const Translate& translate, const std::string& modulePath) {
    return "Morrigal=res://" + modulePath + "/OPTIONS\r\n" + translate("Classification Settings") + "=res://" +
           modulePath + "/OPTIONSTAB2\r\n" + translate("Search Settings") + "=res://" + modulePath + "/OPTIONSTAB3\r\n";
}

}  // namespace mrg
