// nvadm drive: the drive map of the root.
#include <cstdio>

#include "platform/drives/drives.h"
#include "tools/nvadm/commands.h"

namespace nvadm {
namespace {

// Accepts exactly a letter and a colon, such as "d:" or "D:". The letter keeps the case it was
// given, and "D:\" or "DD:" is rejected.
bool ParseLetter(const std::string& text, char& letter) {
    if (text.size() != 2 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    letter = text[0];
    return true;
}

int RunDrive(const Args& args) {
    char letter = 0;
    if (args.size() == 1 && args[0] == "list") {
        for (const auto& d : win::ListDrives()) {
            // Prints one TAB-separated line per drive: the letter with a colon, the device name
            // and the host directory.
            std::printf("%c:\t%s\t%s\n", d.letter, d.deviceName.c_str(), d.hostDir.c_str());
        }
        return 0;
    }
    if (args.size() == 3 && args[0] == "add" && ParseLetter(args[1], letter)) {
        win::AddDrive(letter, args[2]);
        return 0;
    }
    if (args.size() == 2 && args[0] == "remove" && ParseLetter(args[1], letter)) {
        // An unknown drive fails with Fail's default status; a wrong argument form falls through
        // below.
        return win::RemoveDrive(letter) ? 0 : Fail("no drive " + args[1]);
    }
    // Any argument form not matched above ends here with exit status 2.
    return Fail("usage: nvadm drive list | add X: HOSTDIR | remove X:", 2);
}

Registration reg{"drive", RunDrive, "drive list | add X: HOSTDIR | remove X:"};

}  // namespace
}  // namespace nvadm
