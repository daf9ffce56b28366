// Which page the information pane shows, how "res:" addresses are read, and where a
// navigation goes after the first page.
#include <gtest/gtest.h>

#include "center/logic/info_page.h"
#include "center/logic/test/center_fixture.h"

namespace {

using centertest::CenterMachineTest;
using centertest::kProgramFolder;
using nv::PaneNavigation;

// The module path from which the built-in page's res: address is built.
const std::filesystem::path kProgram = "/opt/norvane/Norvane.exe";
// Folder for downloaded pages, in the Windows form the program uses; Host maps it onto the test's
// file system.
const std::string kInfoFolder = std::string(kProgramFolder) + "Info\\";

class InfoPageTest : public CenterMachineTest {};

TEST_F(InfoPageTest, InfoFileComesFirstThenTheInfoFolderThenTheBuiltInPage) {
    // Nothing on disk: the program's own page.
    auto choice = nv::ChooseInfoPage("", kInfoFolder, kProgram);
    EXPECT_TRUE(choice.builtIn);
    EXPECT_EQ(choice.address, "res:///opt/norvane/Norvane.exe/app_fp");

    // "InfoFile" names a file that is gone: still the built-in page.
    choice = nv::ChooseInfoPage("C:\\Program Files\\Norvane\\Info\\gone.htm", kInfoFolder, kProgram);
    EXPECT_TRUE(choice.builtIn);

    // The downloaded page in "Info\" (the address's last path part, stored as ".htm").
    std::filesystem::create_directories(Host(kInfoFolder));
    WriteBytes(Host(kInfoFolder + "app_fp.htm"), "<p>downloaded</p>");
    choice = nv::ChooseInfoPage("", kInfoFolder, kProgram);
    ASSERT_FALSE(choice.builtIn);
    EXPECT_EQ(choice.file, Host(kInfoFolder + "app_fp.htm"));

    // "InfoFile" wins over the folder.
    WriteBytes(Host(std::string(kProgramFolder) + "mine.htm"), "<p>mine</p>");
    choice = nv::ChooseInfoPage(std::string(kProgramFolder) + "mine.htm", kInfoFolder, kProgram);
    ASSERT_FALSE(choice.builtIn);
    EXPECT_EQ(choice.file, Host(std::string(kProgramFolder) + "mine.htm"));
}

// In the folder, the name with ".htm" is tried first, and then the name exactly as the address
// gives it, so app_fp.aspx is used only when no app_fp.htm exists.
TEST_F(InfoPageTest, PageNamedAsTheAddressIsTakenWhenNoHtmCopyExists) {
    std::filesystem::create_directories(Host(kInfoFolder));
    WriteBytes(Host(kInfoFolder + "app_fp.aspx"), "<p>as named</p>");
    const auto choice = nv::ChooseInfoPage("", kInfoFolder, kProgram);
    ASSERT_FALSE(choice.builtIn);
    EXPECT_EQ(choice.file.filename(), "app_fp.aspx");
}

// Only regular files count: a directory with the page's name falls back to builtIn, whether it is
// found in the folder or named as InfoFile.
TEST_F(InfoPageTest, AFolderNamedLikeThePageIsNoPage) {
    std::filesystem::create_directories(Host(kInfoFolder + "app_fp.htm"));
    EXPECT_TRUE(nv::ChooseInfoPage("", kInfoFolder, kProgram).builtIn);
    EXPECT_TRUE(nv::ChooseInfoPage(kInfoFolder + "app_fp.htm", kInfoFolder, kProgram).builtIn);
}

// Takes what follows the last slash and drops everything from "?" or "#"; an address ending in a
// slash gives an empty part.
TEST(InfoPageAddress, LastPathPartDropsQueryAndFragment) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.norvane.com/app_fp.aspx?lng=%lng", "app_fp.aspx"},
        {"https://h/a/b/page.htm#top", "page.htm"},
        {"https://h/dir/", ""},
        {"page", "page"},
        {"", ""},
    };
    for (const auto& [address, part] : cases) EXPECT_EQ(nv::LastPathPart(address), part) << address;
}

// The last component becomes the resource, upper-cased, and everything before it, lexically
// normalised, becomes the module.
TEST(InfoPageAddress, ResPathNamesModuleAndUpperCaseResource) {
    auto target = nv::ParseResPath("/opt/norvane/Norvane.exe/app_fp");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->module, "/opt/norvane/Norvane.exe");
    EXPECT_EQ(target->resource, "APP_FP");
    // A ".." climbs out of the module's folder only on paper: the path is normalised so the
    // caller compares the real module.
    target = nv::ParseResPath("/opt/norvane/x/../Norvane.exe/logo.png");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->module, "/opt/norvane/Norvane.exe");
    EXPECT_EQ(target->resource, "LOGO.PNG");
    // Refused: empty or relative paths, paths with no module or no resource, and resource names
    // holding a space or a percent escape.
    for (const char* bad : {"", "/", "app_fp", "/Norvane.exe/", "relative/Norvane.exe/app_fp",
                            "/opt/Norvane.exe/app fp", "/opt/Norvane.exe/a%2fb", "/opt/Norvane.exe/..%00"}) {
        EXPECT_FALSE(nv::ParseResPath(bad)) << bad;
    }
}

// Before the first page loads, any main-frame load is allowed. After that, http and https
// main-frame addresses open outside in any letter case, and sub-frames, file:, res: and
// javascript: addresses are refused.
TEST(InfoPageNavigation, FirstPageLoadsThenWebAddressesGoOutsideAndTheRestIsRefused) {
    struct Case {
        bool firstLoaded, mainFrame;
        const char* address;
        PaneNavigation expected;
    };
    const Case cases[] = {
        {false, true, "res:///opt/Norvane.exe/app_fp", PaneNavigation::Load},
        {false, true, "file:///x/app_fp.htm", PaneNavigation::Load},
        {true, true, "https://www.norvane.com/buy?lng=%lng", PaneNavigation::OpenOutside},
        {true, true, "HTTP://www.norvane.com/", PaneNavigation::OpenOutside},
        {true, false, "https://ads.example/frame", PaneNavigation::Refuse},
        {true, true, "file:///etc/passwd", PaneNavigation::Refuse},
        {true, true, "res:///opt/Norvane.exe/app_fp", PaneNavigation::Refuse},
        {true, true, "javascript:alert(1)", PaneNavigation::Refuse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nv::JudgeNavigation(c.firstLoaded, c.mainFrame, c.address), c.expected) << c.address;
}

}  // namespace
