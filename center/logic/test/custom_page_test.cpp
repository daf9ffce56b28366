/*
 * Tests TCustomPage, which edits a TCustomList through user actions. Each add or remove saves the
 * list file at once and, when an events object is given, signals the service. The page also sets
 * which buttons are enabled and which start folder the dialogs open at. It refuses files and
 * folders that fail the local-drive check, and its optional password callback decides whether the
 * user may go on. SetUp writes the current user's and the all-users desktop paths, so adding the
 * desktop can bring its all-users twin along.
 */
#include "center/logic/custom_page.h"

#include <gtest/gtest.h>

#include "center/logic/center_events.h"
#include "center/logic/local_drive.h"
#include "center/logic/test/center_fixture.h"
#include "common/settings/settings.h"
#include "common/sys/sync.h"
#include "platform/registry/registry.h"

namespace {

using centertest::kListFile;

class CustomPageTest : public centertest::CenterMachineTest {
protected:
    void SetUp() override {
        CenterMachineTest::SetUp();
        win::RegistryKey::Create(win::Hive::CurrentUser, nv::kShellFoldersKey).WriteString("Desktop", "C:\\Users\\bob\\Desktop");
        win::RegistryKey::Create(win::Hive::LocalMachine, nv::kShellFoldersKey)
            .WriteString("Common Desktop", "C:\\Users\\Public\\Desktop");
    }
    std::string FileBytes() { return ReadBytes(Host(kListFile)); }
};

// Buttons stay off until the list loads; removeAll needs entries and removeSelected needs a
// selection. StartFolder is "C:\" before anything is added and then follows the folder of the last
// item added.
TEST_F(CustomPageTest, AddingAndRemovingSavesEachTimeAndTellsTheService) {
    nv::TCenterEvents events;
    nv::TEvent serviceWaits(std::string("Global\\") + nv::kEvRefreshUserData);
    nv::TCustomList list(kListFile);
    nv::TCustomPage page(list, &events, {});
    EXPECT_FALSE(page.Buttons(false).addFile);  // nothing until the list is loaded
    ASSERT_TRUE(list.Load().loaded);
    EXPECT_TRUE(page.Buttons(false).addFolder);
    EXPECT_FALSE(page.Buttons(false).removeAll);
    EXPECT_EQ(nv::TCustomPage::StartFolder(), "C:\\");

    // The file dialog keeps a file of the network drive out.
    auto refusal = nv::TCustomPage::RefusalOfFile("Z:\\tmp\\x.txt");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->title, "This File Cannot Be Selected");
    EXPECT_EQ(refusal->text, std::string("This file cannot be selected because it is not located on your local drive.\n") +
                                 "Please move it to your local drive or select another file.");
    EXPECT_FALSE(nv::TCustomPage::RefusalOfFile("C:\\Users\\bob\\a.txt").has_value());

    // The third path repeats the first in another case, so only 2 are added and saved.
    EXPECT_EQ(page.AddFiles({"C:\\Users\\bob\\a.txt", "C:\\Users\\bob\\B.txt", "c:\\users\\bob\\A.TXT"}), 2u);
    EXPECT_EQ(nv::TCustomPage::StartFolder(), "C:\\Users\\bob\\");
    EXPECT_TRUE(serviceWaits.Wait(0));
    EXPECT_EQ(FileBytes(), "C:\\Users\\bob\\a.txt\r\nC:\\Users\\bob\\B.txt\r\n");
    EXPECT_TRUE(page.Buttons(true).removeSelected);
    EXPECT_TRUE(page.Buttons(false).removeAll);

    // The user's desktop brings the all-users desktop along.
    EXPECT_FALSE(page.AddFolder("C:\\Users\\bob\\Desktop").has_value());
    EXPECT_EQ(nv::TCustomPage::StartFolder(), "C:\\Users\\bob\\Desktop\\");
    EXPECT_EQ(FileBytes(), "C:\\Users\\bob\\a.txt\r\nC:\\Users\\bob\\B.txt\r\n"
                           "C:\\Users\\bob\\Desktop\\\r\nC:\\Users\\Public\\Desktop\\\r\n");

    // Folders off the local drives, and drive roots, are refused and change nothing.
    for (const char* folder : {"Z:\\tmp", "C:\\", "D:"}) {
        // Reset before each try, so the check below proves the refusal signalled nothing.
        serviceWaits.Reset();
        auto error = page.AddFolder(folder);
        ASSERT_TRUE(error.has_value()) << folder;
        EXPECT_EQ(error->title, "Error");
        EXPECT_EQ(error->text, std::string("This folder cannot be selected because it is not located on your local drive.\n") +
                                   "Please select another one.");
        EXPECT_FALSE(serviceWaits.Wait(0));
    }
    EXPECT_FALSE(nv::TCustomPage::FolderMayBeChosen("Z:\\tmp"));
    EXPECT_EQ(list.size(), 4u);

    serviceWaits.Reset();
    // Removal matches the way the list does, so the lower-case desktop path is removed; the
    // unlisted path is skipped, which gives a count of 2.
    EXPECT_EQ(page.RemoveSelected({"c:\\users\\bob\\desktop\\", "C:\\Users\\bob\\a.txt", "C:\\not\\listed"}), 2u);
    EXPECT_TRUE(serviceWaits.Wait(0));
    EXPECT_EQ(FileBytes(), "C:\\Users\\bob\\B.txt\r\nC:\\Users\\Public\\Desktop\\\r\n");
    // RemoveAll also saves, which leaves an empty file and turns removeAll off.
    page.RemoveAll();
    EXPECT_EQ(FileBytes(), "");
    EXPECT_FALSE(page.Buttons(false).removeAll);
}

// The callback runs on each Allowed call and its answer is not kept: here it refuses the first
// time and accepts the second. An empty callback always allows.
TEST_F(CustomPageTest, ThePasswordCheckIsThePages) {
    nv::TCustomList list(kListFile);
    int asked = 0;
    nv::TCustomPage page(list, nullptr, [&] { return ++asked > 1; });
    EXPECT_FALSE(page.Allowed());
    EXPECT_TRUE(page.Allowed());
    EXPECT_EQ(asked, 2);
    nv::TCustomPage open(list, nullptr, {});
    EXPECT_TRUE(open.Allowed());
}

}  // namespace
