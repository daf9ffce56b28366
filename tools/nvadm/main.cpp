// nvadm: drives a machine root ($NORVANE_ROOT) from the command line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/root/machine_root.h"
#include "tools/nvadm/commands.h"

namespace nvadm {
namespace {

struct Command {
    const char* name;
    CommandFn run;
    const char* usage;
};

// A function-local static is built on first use, so Registration objects in other files can append
// to it during their static initialization whatever order those files are initialized in.
std::vector<Command>& Commands() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

// Runs once per command file at static initialization. The order across files is unspecified,
// which is why Usage sorts a copy.
Registration::Registration(const char* name, CommandFn run, const char* usage) {
    Commands().push_back({name, run, usage});
}

int Fail(const std::string& message, int status) {
    std::fprintf(stderr, "nvadm: %s\n", message.c_str());
    return status;
}

}  // namespace nvadm

namespace {

int Usage(FILE* out) {
    // A copy, so sorting for the help text leaves the registration order that main searches
    // untouched.
    auto commands = nvadm::Commands();
    std::sort(commands.begin(), commands.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
    std::fprintf(out, "usage: nvadm COMMAND ...   (machine root: $NORVANE_ROOT)\n");
    for (const auto& c : commands) std::fprintf(out, "  nvadm %s\n", c.usage);
    // Help that was asked for goes to stdout with status 0; usage printed after an error goes to
    // stderr with status 2.
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(stderr);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) return Usage(stdout);
    nvadm::Args args(argv + 2, argv + argc);
    // The first registration with a matching name runs; a later one with the same name is never
    // reached.
    for (const auto& c : nvadm::Commands()) {
        if (std::strcmp(argv[1], c.name) != 0) continue;
        // Every command but these works on an existing machine root.
        bool needsRoot = std::strcmp(c.name, "init") != 0 && std::strcmp(c.name, "sid") != 0;
        // The error_code overload makes a failed check count as a missing root instead of
        // throwing.
        std::error_code ec;
        if (needsRoot && !std::filesystem::is_directory(win::MachineRoot(), ec)) {
            return nvadm::Fail("machine root " + win::MachineRoot().string() +
                               " does not exist (make one with nvadm init)");
        }
        try {
            return c.run(args);
        } catch (const std::exception& e) {
            return nvadm::Fail(e.what());
        }
    }
    // The status Fail returns is dropped; Usage(stderr) supplies the 2.
    nvadm::Fail(std::string("unknown command ") + argv[1], 2);
    return Usage(stderr);
}
