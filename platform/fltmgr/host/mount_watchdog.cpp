/*
 * Forks a watchdog child joined to the host by a pipe, and sends it one line per mount event: "M
 * type path" when a mount is added and "U type path" when it is cleanly removed. The child keeps
 * the set of mounts still live. When its read hits end-of-file because the host is gone, it lazily
 * unmounts each remaining entry that mountinfo still shows, then exits. Tell is a no-op until
 * StartMountWatchdog succeeds.
 */
#include "platform/fltmgr/host/mount_watchdog.h"

#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/fltmgr/kernel/flt_core.h"

namespace win::flt {
namespace {

std::mutex writeLock;  // guards watchdogFd writes
int watchdogFd = -1;

// The whole line goes out in one write under the lock, so lines from concurrent threads never
// interleave in the pipe.
void Tell(char verb, const std::string& type, const std::string& path) {
    std::lock_guard guard(writeLock);
    if (watchdogFd < 0) return;
    std::string line = std::string(1, verb) + " " + type + " " + path + "\n";
    if (write(watchdogFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        Log("the mount watchdog does not listen: %s", std::strerror(errno));
    }
}

// Whether a mount of that type is at that place now.
bool Mounted(const std::string& type, const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field, mountPoint;
        // The fifth whitespace field of a mountinfo line is the mount point.
        for (int i = 0; i < 5 && fields >> field; ++i) mountPoint = field;
        size_t dash = line.find(" - ");
        if (dash == std::string::npos || mountPoint != path) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string fsType;
        rest >> fsType;
        if (fsType == type) return true;
    }
    return false;
}

[[noreturn]] void Watch(int input) {
    std::set<std::pair<std::string, std::string>> mounts;  // (type, path)
    std::string pending;
    char buffer[4096];
    while (true) {
        // End-of-file comes only once the host's write end closes, since the child holds no copy
        // of it.
        ssize_t n = read(input, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the host has gone
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // For "M fuse.x /a b" the type is "fuse.x" and the path is the rest, "/a b", so a path
            // may contain spaces.
            size_t space = line.find(' ', 2);
            if (line.size() < 3 || space == std::string::npos) continue;
            auto entry = std::make_pair(line.substr(2, space - 2), line.substr(space + 1));
            if (line[0] == 'M') mounts.insert(entry);
            if (line[0] == 'U') mounts.erase(entry);
        }
    }
    for (const auto& [type, path] : mounts) {
        // Only this host's own mount (its type is unique to it) is taken away.
        if (Mounted(type, path) && umount2(path.c_str(), MNT_DETACH) == 0) {
            std::fprintf(stderr, "fltmgr watchdog: unmounted %s after the host ended\n", path.c_str());
        }
    }
    _exit(0);
}

}  // namespace

bool StartMountWatchdog() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        // Keep only the pipe and the log: no lock, socket or device of the host.
        dup2(fds[0], 0);
        // Closing everything from 3 up also drops the child's copy of the pipe's write end;
        // without that it would never see end-of-file.
        syscall(SYS_close_range, 3u, ~0u, 0u);
        // A new session keeps the host's terminal signals from reaching the watchdog.
        setsid();
        Watch(0);
    }
    close(fds[0]);
    watchdogFd = fds[1];
    return true;
}

void WatchMount(const std::string& type, const std::string& path) { Tell('M', type, path); }
void ForgetMount(const std::string& type, const std::string& path) { Tell('U', type, path); }

}  // namespace win::flt
