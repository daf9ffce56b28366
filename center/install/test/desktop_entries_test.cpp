// The boot, login and elevation entries: their places and their texts.
#include "center/install/desktop_entries.h"

#include <gtest/gtest.h>

#include "testing/file_text.h"
#include "testing/temp_root.h"

namespace nv {
namespace {
namespace fs = std::filesystem;

// The programs sit below the root's drive_c, and the nvadm path holds a space, so each text has to
// quote it.
DesktopEntryInputs InputsFor(const fs::path& root) {
    const fs::path program = root / "drive_c/Program Files/Norvane";
    return {root, program / "Norvane.exe", program / "Norvane_Tray.exe", "/opt/nv tools/nvadm"};
}

// This root counts as the machine root: its entries go to the system's own /etc, and the policy
// goes to /usr/share. EntriesBase gives "/" for it even with a trailing slash.
TEST(DesktopEntries, TheMachineRootsGoWhereSystemdTheDesktopsAndPolkitReadThem) {
    const auto entries = MakeDesktopEntries(InputsFor("/var/lib/norvane"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].file, "/etc/systemd/system/norvane.service");
    EXPECT_EQ(entries[1].file, "/etc/xdg/autostart/norvane-tray.desktop");
    EXPECT_EQ(entries[2].file, "/usr/share/polkit-1/actions/com.norvane.center.run.policy");
    EXPECT_EQ(EntriesBase("/var/lib/norvane/"), "/");
    // The tray of the machine root needs no root named.
    EXPECT_NE(entries[1].text.find("\nExec=\"/var/lib/norvane/drive_c/Program Files/Norvane/Norvane_Tray.exe\"\n"),
              std::string::npos) << entries[1].text;
}

TEST(DesktopEntries, TextsNameTheRootAndItsPrograms) {
    // Any other root gets every entry below its own etc/, the policy included; the "$" in this
    // root shows how each format escapes it.
    const auto entries = MakeDesktopEntries(InputsFor("/tmp/r$1"));
    EXPECT_EQ(entries[0].file, "/tmp/r$1/etc/systemd/system/norvane.service");
    EXPECT_EQ(entries[1].file, "/tmp/r$1/etc/xdg/autostart/norvane-tray.desktop");
    EXPECT_EQ(entries[2].file, "/tmp/r$1/etc/polkit-1/actions/com.norvane.center.run.policy");
    const std::string& unit = entries[0].text;
    EXPECT_NE(unit.find("Environment=\"NORVANE_ROOT=/tmp/r$1\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=\"/opt/nv tools/nvadm\" sc autostart\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStop=\"/opt/nv tools/nvadm\" sc autostop\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos) << unit;
    // In the desktop file a "$" inside a quoted Exec argument is escaped, and that backslash is
    // escaped again in the string value, so the text holds two backslashes before "$". The unit
    // and the policy keep it plain.
    EXPECT_NE(entries[1].text.find(
                  "Exec=env \"NORVANE_ROOT=/tmp/r\\\\$1\" \"/tmp/r\\\\$1/drive_c/Program Files/Norvane/Norvane_Tray.exe\"\n"),
              std::string::npos) << entries[1].text;
    EXPECT_NE(entries[2].text.find("<annotate key=\"org.freedesktop.policykit.exec.path\">"
                                   "/tmp/r$1/drive_c/Program Files/Norvane/Norvane.exe</annotate>"),
              std::string::npos) << entries[2].text;
    // An address that would break the XML is escaped.
    auto odd = InputsFor("/tmp/a&b");
    EXPECT_NE(MakeDesktopEntries(odd)[2].text.find("/tmp/a&amp;b/drive_c"), std::string::npos);
}

// Writes into a temporary root and checks each file's text and mode 0644 against
// MakeDesktopEntries; RemoveDesktopEntries then needs only the root.
TEST(DesktopEntries, WrittenBelowTheRootsEtcAndRemoved) {
    nvtest::TempRoot root;
    const auto inputs = InputsFor(root.path());
    WriteDesktopEntries(inputs);
    for (const auto& entry : MakeDesktopEntries(inputs)) {
        EXPECT_EQ(nvtest::ReadFileText(entry.file), entry.text) << entry.file;
        EXPECT_EQ(fs::status(entry.file).permissions(), fs::perms(0644)) << entry.file;
    }
    RemoveDesktopEntries(root.path());
    for (const auto& entry : MakeDesktopEntries(inputs)) EXPECT_FALSE(fs::exists(entry.file)) << entry.file;
}

}  // namespace
}  // namespace nv
