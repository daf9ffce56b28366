// The information pane of the Center page: which page it shows, how the program's own pages
// are addressed ("res://" + program path + "/app_fp"), and where a navigation goes once the
// first page is up (the default browser, never the pane).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nv {

// The information page on the product's web site; "%lng" becomes the language code.
inline constexpr const char* kInfoPageAddress = "https://www.norvane.com/app_fp.aspx?lng=%lng";
// The built-in page among the program's resources (type HTML).
inline constexpr const char* kInfoPageResource = "APP_FP";
inline constexpr const char* kResScheme = "res";

// The last path part of an address without its query or fragment ("app_fp.aspx").
std::string LastPathPart(std::string_view address);

// The page the pane shows, in this order: the file "InfoFile" names, the page in "Info\"
// named after the address's last path part (as downloaded, with the extension ".htm", or
// as named), else the built-in page.
struct InfoPageChoice {
    bool builtIn = false;
    std::filesystem::path file;  // host path of the page file when !builtIn
    std::string address;         // the address the pane loads for the built-in page
};
// infoFile and infoFolder are drive paths (the folder with a trailing backslash); program is
// the host path of the running program.
InfoPageChoice ChooseInfoPage(const std::string& infoFile, const std::string& infoFolder,
                              const std::filesystem::path& program, std::string_view address = kInfoPageAddress);

// "res://" + program path + "/" + lower-case resource name.
std::string ResAddress(const std::filesystem::path& program, std::string_view resource);

// The parts of a "res://" address's path: the module file and the resource name.
struct ResTarget {
    std::filesystem::path module;
    std::string resource;  // upper case
};
// From the path of a "res:" address ("/opt/x/Norvane.exe/app_fp"); nullopt when it names no
// module or no resource, or the name holds characters resource names never have.
std::optional<ResTarget> ParseResPath(std::string_view path);

// What becomes of a navigation in the pane.
enum class PaneNavigation {
    Load,         // the first page: load it in the pane
    OpenOutside,  // after the first page: the default browser opens it instead
    Refuse,       // after the first page: not a web address (or a frame's), so nothing opens
};
PaneNavigation JudgeNavigation(bool firstPageLoaded, bool mainFrame, std::string_view address);
// True for "http:" and "https:" addresses (any letter case).
bool IsWebAddress(std::string_view address);

}  // namespace nv
