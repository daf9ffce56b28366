// The menu and option-page texts the toolbar reads from the plug-in.
#include <gtest/gtest.h>

#include "addon/browser/plugin/plugin_menus.h"

namespace {

// Identity translation, so each caption comes out exactly as the plug-in spells it.
std::string Same(const std::string& s) { return s; }

TEST(PluginMenus, AddonMenuWithItsSeparatorForm) {
    EXPECT_EQ(mrg::AddonMenu(Same),
              "View Brief Website Info=VIEW_SIT\n\r"
              "View Detailed Info & Rate This Website=RATE_SITE\n\r"
              "Never Warn on This Website=NEVER_WARN\n\r"
              "Update Database=UPDATE_SIG\n\r\n\r-\n\r"
              "Settings=SETTINGS\n\r"
              "Support Center=SUPP_CENTER\n\r");
    // The tray menu is the add-on menu's tail from the update item on, with the same blank line
    // and "-" line before the settings item.
    EXPECT_EQ(mrg::TrayMenu(Same), "Update Database=UPDATE_SIG\n\r\n\r-\n\rSettings=SETTINGS\n\rSupport Center=SUPP_CENTER\n\r");
}

TEST(PluginMenus, CaptionsAreTranslated) {
    // Translates only "Settings"; the assertion shows that a translated caption keeps its
    // untranslated command after "=".
    auto german = [](const std::string& s) { return s == "Settings" ? std::string("Einstellungen") : s; };
    EXPECT_NE(mrg::AddonMenu(german).find("Einstellungen=SETTINGS\n\r"), std::string::npos);
}

TEST(PluginMenus, BrenvickMenuByWhetherItIsInstalled) {
    // Unlike the add-on menu, these items end with "\r\n" rather than "\n\r".
    EXPECT_EQ(mrg::BrenvickMenu(Same, false), "Install Brenvick=BK_INSTALL\r\n");
    const std::string installed = mrg::BrenvickMenu(Same, true);
    // rfind from position 0 can only match at the start, so this checks a prefix; the streamed
    // text prints the whole menu on failure.
    EXPECT_EQ(installed.rfind("Open Brenvick Center=BK\r\n-\r\nRun Scan=STARTTEST\r\n-\r\nHomepage=HOMEPAGE\r\n+Spyware Info\r\n", 0), 0u)
        << installed;
    EXPECT_NE(installed.find("Eicar:LINK_https://www.eicar.org/\r\n<\r\n-\r\nHelp=HELP\r\nAbout=ABOUT\r\n"), std::string::npos)
        << installed;
}

TEST(PluginMenus, OptionPages) {
    EXPECT_EQ(mrg::OptionPages(Same, "C:\\Program Files\\Morrigal.dll"),
              "Morrigal=res://C:\\Program Files\\Morrigal.dll/OPTIONS\r\n"
              "Classification Settings=res://C:\\Program Files\\Morrigal.dll/OPTIONSTAB2\r\n"
              "Search Settings=res://C:\\Program Files\\Morrigal.dll/OPTIONSTAB3\r\n");
}

}  // namespace
