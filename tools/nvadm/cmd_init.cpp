// nvadm init: makes a new machine root (or completes one).
#include <cstdio>

#include "platform/machine/machine.h"
#include "platform/root/machine_root.h"
#include "tools/nvadm/commands.h"

namespace nvadm {
namespace {

int RunInit(const Args& args) {
    if (!args.empty()) return Fail("usage: nvadm init", 2);
    win::InitMachineRoot();
    std::printf("machine root %s is ready\n", win::MachineRoot().c_str());
    return 0;
}

Registration reg{"init", RunInit, "init                  make a new machine root"};

}  // namespace
}  // namespace nvadm
