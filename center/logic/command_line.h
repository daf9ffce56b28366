// The command line of Norvane.exe: the first argument (leading "-" and "/" removed, letter
// case ignored) chooses what the program does, and for the window which page it opens.
#pragma once

#include <string>
#include <vector>

namespace nv {

// The pages of the main window, in tab order; the values are the pages' tags.
enum class CenterPage : int { Center = 0, Mode = 1, Custom = 2, Update = 3, Settings = 4 };
inline constexpr int kCenterPageCount = 5;
// The page a running center is told to show when the argument names none.
inline constexpr int kNoPage = -1;

enum class CenterAction {
    ShowWindow,     // open the window (or bring the running one to the front)
    ShowUrl,        // open `url` in the default browser; no window
    AutoUpdate,     // silent update check and installation; no window
    Update,         // reinstall the components after an application update; no window
    Install,        // no window
    Uninstall,      // no window
    Service,        // register the service; no window
    StartService,   // start the service; no window
    Nothing,        // "regserver", "regsrv", and "showurl" without an address
};

struct CenterCommandLine {
    CenterAction action = CenterAction::ShowWindow;
    CenterPage page = CenterPage::Center;  // the page the window opens on
    int pageToPost = kNoPage;              // the page a running center is told to show
    std::string url;                       // with ShowUrl
    std::string argument;                  // the first argument as understood ("showsettings")
};

// The first argument without its leading "-" and "/" characters, in lower case.
std::string NormalizeCenterArgument(const std::string& argument);

// `arguments` are the words after the program's name.
CenterCommandLine ParseCenterCommandLine(const std::vector<std::string>& arguments);
CenterCommandLine ParseCenterCommandLine(int argc, const char* const* argv);

// True when the action shows no window.
bool IsWindowless(CenterAction action);

}  // namespace nv
