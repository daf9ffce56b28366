// The toolbar host program (tvtoolbar): Chromium with the toolbar's plug-ins.
//
//   tvtoolbar [--headless] [--profile DIR] [--data DATADIR] [--host-rules RULES]
//             [--snapshot OUTDIR] [--plugin FILE=CLSID]... URL
//
// Every tab is a toolbar instance (client id "TAB" and a number, also set as the tab's
// browser property "TOOLBAR_CLIENT_ID") made before the tab's first navigation; the current
// tab is the one opened last. DATADIR is the toolbar's program folder as plug-ins see it (their
// data and the "update" folder for downloads; the environment variable NV_TOOLBAR_DATA names it
// to them); by default the program's own folder. The plug-ins are Morrigal.dll in the program's
// folder, or those given with --plugin (then only those).
//
// With --snapshot, once the current tab has loaded its page and the plug-ins are quiet, OUTDIR
// gets page.html (the document as the browser holds it), url.txt (the address), button.txt (the
// current tab's first button: colour name, picture resource name, caption, tooltip, one a line),
// windows.txt (one line per window the plug-ins have open in this process: its class and its
// title, as they registered it with the window messages) and screenshot.png; then the program
// ends with status 0.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolbar/toolbar_host.h"

namespace win {

struct ToolbarAppOptions {
    bool headless = false;
    std::filesystem::path profile;
    std::filesystem::path data;
    std::string hostRules;
    std::optional<std::filesystem::path> snapshot;
    std::vector<PluginModule> plugins;  // empty: Morrigal.dll beside the program
    std::string url;
};

// Nothing, with a reason in error, for a command line that is not the program's.
std::optional<ToolbarAppOptions> ParseToolbarArgs(const std::vector<std::string>& args, std::string& error);

// Runs the program; its exit status.
int RunToolbarApp(const ToolbarAppOptions& options);

// The class id of Morrigal's plug-in object.
inline constexpr CLSID CLSID_MorrigalPlugin{0xDBDB6FAA, 0x1F5F, 0x4A18, {0xB6, 0x0B, 0x7A, 0x90, 0x5C, 0x7F, 0xF8, 0x3F}};

}  // namespace win
