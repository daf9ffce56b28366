// Runs a program as a real child process for a test and collects its output.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nvtest {

struct ProcessResult {
    int exitCode = -1;  // the exit status, or 128 + signal when killed
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the given arguments and waits for it. With `uid`, the child
// drops to that uid (and gid, no supplementary groups) before exec; the caller must be root.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::optional<uid_t> uid = std::nullopt);

// Starts argv[0] (a path, or a name looked up in PATH) with its standard output and error
// appended to `output`, and with `env` in front of this process's environment; its pid, or
// -1 when it could not start.
pid_t SpawnToFile(const std::vector<std::string>& argv, const std::string& output,
                  std::vector<std::string> env = {});

// The exit status of a child of SpawnToFile (128 + signal when killed; `pid` is then 0), or -1
// while it still runs after `ms` milliseconds.
int WaitExit(pid_t& pid, int ms);

// Kills a child of SpawnToFile and collects it; nothing when `pid` is 0.
void KillChild(pid_t& pid);

// The unprivileged account tests switch to ("nobody").
inline constexpr uid_t kNobody = 65534;

// Drops the calling process (a forked child) to nobody's uid and gid with no supplementary
// groups; false when that fails.
bool BecomeNobody();

// True when the test process runs as root; tests that need it fail with this message.
bool IsRoot();
inline constexpr const char* kNeedsRoot =
    "this test switches to another user and must run as root (CI runs it as root)";

}  // namespace nvtest
