/*
 * Turns the program's arguments into a CenterCommandLine. Only the first argument chooses, after
 * NormalizeCenterArgument strips leading dashes and slashes and lowers it. "showurl" alone also
 * reads the second argument; every other word is looked up in a fixed table that gives the action
 * and, for the show words, the page. An unknown or missing first argument keeps the defaults: show
 * the window on the Center page.
 */
#include "center/logic/command_line.h"

#include "platform/text/char_case.h"

namespace nv {
namespace {

struct ArgumentRow {
    const char* argument;
    CenterAction action;
    int page;
};

// "showurl" is handled apart: it needs the second argument.
constexpr ArgumentRow kArguments[] = {
    {"showcustom", CenterAction::ShowWindow, static_cast<int>(CenterPage::Custom)},
    {"showsettings", CenterAction::ShowWindow, static_cast<int>(CenterPage::Settings)},
    {"showupdate", CenterAction::ShowWindow, static_cast<int>(CenterPage::Update)},
    {"autoupdate", CenterAction::AutoUpdate, kNoPage},
    {"update", CenterAction::Update, kNoPage},
    {"install", CenterAction::Install, kNoPage},
    {"uninstall", CenterAction::Uninstall, kNoPage},
    {"service", CenterAction::Service, kNoPage},
    {"startsrv", CenterAction::StartService, kNoPage},
    {"regserver", CenterAction::Nothing, kNoPage},
    {"regsrv", CenterAction::Nothing, kNoPage},
};

bool BeginsWithHttp(const std::string& text) {
    return text.size() >= 4 && win::AsciiLowerCase(text.substr(0, 4)) == "http";
}

}  // namespace

std::string NormalizeCenterArgument(const std::string& argument) {
    size_t start = argument.find_first_not_of("-/");
    // An argument made only of dashes and slashes, such as "--", becomes "" and matches no row.
    if (start == std::string::npos) return {};
    return win::AsciiLowerCase(argument.substr(start));
}

CenterCommandLine ParseCenterCommandLine(const std::vector<std::string>& arguments) {
    CenterCommandLine line;
    if (arguments.empty()) return line;
    line.argument = NormalizeCenterArgument(arguments[0]);
    if (line.argument == "showurl") {
        // A missing second argument counts as an empty URL, which gives Nothing rather than
        // ShowUrl.
        const std::string url = arguments.size() > 1 ? arguments[1] : std::string();
        line.action = BeginsWithHttp(url) ? CenterAction::ShowUrl : CenterAction::Nothing;
        if (line.action == CenterAction::ShowUrl) line.url = url;
        return line;
    }
    for (const ArgumentRow& row : kArguments) {
        if (line.argument != row.argument) continue;
        line.action = row.action;
        line.pageToPost = row.page;
        // Rows without a page leave page at Center and pageToPost at kNoPage. Only the three show
        // rows set both.
        if (row.page != kNoPage) line.page = static_cast<CenterPage>(row.page);
        return line;
    }
    return line;  // anything else: like no argument
}

CenterCommandLine ParseCenterCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // argv[0], the program name, is skipped. A null entry becomes an empty word.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    return ParseCenterCommandLine(arguments);
}

// Every action but ShowWindow runs without a window, including Nothing and ShowUrl.
bool IsWindowless(CenterAction action) { return action != CenterAction::ShowWindow; }

}  // namespace nv
