// nvadm sid: the SID of a uid.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/process/process.h"
#include "tools/nvadm/commands.h"

namespace nvadm {
namespace {

// With no argument the effective uid of this process is used. std::stoul throws when there are no
// digits or the number is out of range; the catch turns that into used = 0. The size check also
// rejects trailing text: "12x" parses 12 with used 2, so it exits 2.
int RunSid(const Args& args) {
    if (args.size() > 1) return Fail("usage: nvadm sid [UID]", 2);
    uid_t uid = geteuid();
    if (args.size() == 1) {
        size_t used = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(args[0], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != args[0].size()) return Fail("not a uid: " + args[0], 2);
        uid = static_cast<uid_t>(value);
    }
    std::printf("%s\n", win::SidOfUid(uid).c_str());
    return 0;
}

Registration reg{"sid", RunSid, "sid [UID]"};

}  // namespace
}  // namespace nvadm
