// The nvadm sub-commands, one file each (cmd_<name>.cpp). A command file registers itself:
//   static nvadm::Registration reg{"event", RunEvent, "event set|reset NAME | wait NAME MS"};
// Every command gets the arguments after its own name, prints its result on standard
// output, its error on standard error, and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace nvadm {

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

struct Registration {
    Registration(const char* name, CommandFn run, const char* usage);
};

// Prints "nvadm: " + message to standard error and returns status (2 = bad usage).
int Fail(const std::string& message, int status = 1);

}  // namespace nvadm
