// nvadm path: converts between host paths and drive paths.
#include <cstdio>

#include "platform/drives/drives.h"
#include "tools/nvadm/commands.h"

namespace nvadm {
namespace {

// "win" maps a host path to a drive path and "host" does the reverse, each printing one line on
// success.
int RunPath(const Args& args) {
    if (args.size() == 2 && args[0] == "win") {
        auto win = win::HostToDrivePath(args[1]);
        // An empty result from the conversion means no drive maps the path. It fails with Fail's
        // default status, while wrong arguments below exit with 2.
        if (!win) return Fail("no drive holds " + args[1]);
        std::printf("%s\n", win->c_str());
        return 0;
    }
    if (args.size() == 2 && args[0] == "host") {
        auto host = win::DrivePathToHost(args[1]);
        if (!host) return Fail("not a path on a drive of this root: " + args[1]);
        std::printf("%s\n", host->c_str());
        return 0;
    }
    return Fail("usage: nvadm path win HOSTPATH | host WINPATH", 2);
}

Registration reg{"path", RunPath, "path win HOSTPATH | host WINPATH"};

}  // namespace
}  // namespace nvadm
