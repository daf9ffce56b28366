// Removing the program folder never follows a link a user put in a download folder.
#include "center/install/removal.h"

#include <gtest/gtest.h>

#include "testing/file_text.h"
#include "testing/temp_root.h"

namespace nv {
namespace {
namespace fs = std::filesystem;

// The tree holds a nested download, a link out of Update, and a link named "deep" under Info, the
// same name as a real folder under Update. Removal therefore cannot go by names alone, and must
// delete links without entering them.
TEST(Removal, TheProgramFolderGoesWithItsFoldersButNothingALinkNames) {
    nvtest::TempRoot root;
    const fs::path program = root.path() / "Norvane";
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(program / "Update" / "deep");
    fs::create_directories(program / "Info");
    fs::create_directories(elsewhere);
    nvtest::WriteFileText(elsewhere / "keep.txt", "keep");
    nvtest::WriteFileText(program / "Update" / "deep" / "APP.cab", "x");
    fs::create_directory_symlink(elsewhere, program / "Update" / "link");
    fs::create_directory_symlink(elsewhere, program / "Info" / "deep");
    for (const char* name : {"Norvane.exe", "Norvane_srv.exe", "Norvane_Tray.exe", "BIN_NVDATA.HCF",
                             "USER_NVDATA.TXT", "USER_PROCDATA.TXT"})
        nvtest::WriteFileText(program / name, name);
    const fs::path driver = root.path() / "nv_prot.sys";
    nvtest::WriteFileText(driver, "driver");

    // An empty list means nothing was left behind. The driver file outside the folder goes too.
    EXPECT_TRUE(RemoveProgramFiles(program, driver).empty());
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(driver));
    // The file the links point at survives, so no link was followed.
    EXPECT_EQ(nvtest::ReadFileText(elsewhere / "keep.txt"), "keep");
}

TEST(Removal, AFolderWithFilesNotOursStaysAndIsNamed) {
    nvtest::TempRoot root;
    const fs::path program = root.path() / "Norvane";
    fs::create_directories(program);
    nvtest::WriteFileText(program / "Norvane.exe", "x");
    nvtest::WriteFileText(program / "notes.txt", "someone's");
    // The driver file does not exist here, and only the folder is reported as left.
    const auto left = RemoveProgramFiles(program, root.path() / "nv_prot.sys");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], program.string());
    // The product's file is removed even though the folder stays for the foreign file.
    EXPECT_FALSE(fs::exists(program / "Norvane.exe"));
    EXPECT_TRUE(fs::exists(program / "notes.txt"));
}

}  // namespace
}  // namespace nv
