/*
 * Checks ParseCenterCommandLine against a table of arguments: the action, the page to open, the
 * page number to send to a running center, and a URL. Only the first argument picks the action,
 * matched without regard to case once leading slashes and dashes are stripped. A showurl without
 * an http or https address gives Nothing, and so do the registration switches. IsWindowless is
 * true for every action except ShowWindow.
 */
#include "center/logic/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nv::CenterAction;
using nv::CenterPage;

// pageToPost is kNoPage when no page is asked for; otherwise it is the number forwarded: 2 for
// Custom, 3 for Update and 4 for Settings.
struct Row {
    std::vector<std::string> arguments;
    CenterAction action;
    CenterPage page;
    int pageToPost;
    std::string url;
};

// "showmode" is not a page switch and falls back to the center page; unknown, empty or slash-only
// arguments still show the window.
TEST(CenterCommandLine, EveryArgumentOfTheTable) {
    const Row rows[] = {
        {{}, CenterAction::ShowWindow, CenterPage::Center, nv::kNoPage, ""},
        {{"showcustom"}, CenterAction::ShowWindow, CenterPage::Custom, 2, ""},
        {{"showsettings"}, CenterAction::ShowWindow, CenterPage::Settings, 4, ""},
        {{"SHOWSETTINGS"}, CenterAction::ShowWindow, CenterPage::Settings, 4, ""},
        {{"/showsettings"}, CenterAction::ShowWindow, CenterPage::Settings, 4, ""},
        {{"--ShowSettings"}, CenterAction::ShowWindow, CenterPage::Settings, 4, ""},
        {{"-/-showupdate"}, CenterAction::ShowWindow, CenterPage::Update, 3, ""},
        {{"showurl", "http://example.org/a"}, CenterAction::ShowUrl, CenterPage::Center, nv::kNoPage, "http://example.org/a"},
        {{"/ShowUrl", "HTTPS://Example.org/"}, CenterAction::ShowUrl, CenterPage::Center, nv::kNoPage, "HTTPS://Example.org/"},
        {{"showurl", "ftp://example.org/"}, CenterAction::Nothing, CenterPage::Center, nv::kNoPage, ""},
        {{"showurl", "file:///etc/passwd"}, CenterAction::Nothing, CenterPage::Center, nv::kNoPage, ""},
        {{"showurl"}, CenterAction::Nothing, CenterPage::Center, nv::kNoPage, ""},
        {{"autoupdate"}, CenterAction::AutoUpdate, CenterPage::Center, nv::kNoPage, ""},
        {{"/update"}, CenterAction::Update, CenterPage::Center, nv::kNoPage, ""},
        {{"Install"}, CenterAction::Install, CenterPage::Center, nv::kNoPage, ""},
        {{"-uninstall"}, CenterAction::Uninstall, CenterPage::Center, nv::kNoPage, ""},
        {{"/service"}, CenterAction::Service, CenterPage::Center, nv::kNoPage, ""},
        {{"/startsrv"}, CenterAction::StartService, CenterPage::Center, nv::kNoPage, ""},
        {{"regserver"}, CenterAction::Nothing, CenterPage::Center, nv::kNoPage, ""},
        {{"/RegSrv"}, CenterAction::Nothing, CenterPage::Center, nv::kNoPage, ""},
        {{"showmode"}, CenterAction::ShowWindow, CenterPage::Center, nv::kNoPage, ""},
        {{"bogus", "showsettings"}, CenterAction::ShowWindow, CenterPage::Center, nv::kNoPage, ""},
        {{"//"}, CenterAction::ShowWindow, CenterPage::Center, nv::kNoPage, ""},
        {{""}, CenterAction::ShowWindow, CenterPage::Center, nv::kNoPage, ""},
    };
    // The first argument labels each failure, since several rows differ only in how the switch is
    // spelled.
    for (const Row& row : rows) {
        const std::string label = row.arguments.empty() ? "(none)" : row.arguments[0];
        const nv::CenterCommandLine line = nv::ParseCenterCommandLine(row.arguments);
        EXPECT_EQ(line.action, row.action) << label;
        EXPECT_EQ(line.page, row.page) << label;
        EXPECT_EQ(line.pageToPost, row.pageToPost) << label;
        EXPECT_EQ(line.url, row.url) << label;
        EXPECT_EQ(nv::IsWindowless(line.action), row.action != CenterAction::ShowWindow) << label;
    }
}

// The argc/argv overload skips argv[0] and stores the argument lower-cased with its slash removed;
// with argc 1 there is no argument, so the center page is chosen.
TEST(CenterCommandLine, ArgvSkipsTheProgramName) {
    const char* argv[] = {"Norvane.exe", "/SHOWCUSTOM", nullptr};
    const nv::CenterCommandLine line = nv::ParseCenterCommandLine(2, argv);
    EXPECT_EQ(line.page, CenterPage::Custom);
    EXPECT_EQ(line.argument, "showcustom");
    EXPECT_EQ(nv::ParseCenterCommandLine(1, argv).page, CenterPage::Center);
}

}  // namespace
