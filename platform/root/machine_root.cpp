/*
 * Derives the machine root and its subfolders from the environment on every call, works out logon
 * session numbers, keeps the console session in a file under run, and creates folders with exact
 * modes. Session numbers come from the environment, then the logind cgroup path, else 1, all
 * through one strict decimal parser. MakeDirs gives the asked mode to the leaf only.
 * EnsureRootFolder, for root, also replaces an entry of another owner that stands where root's
 * folder belongs.
 */
#include "platform/root/machine_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace win {
namespace fs = std::filesystem;

namespace {

// Only a whole, non-empty decimal passes: "7" gives 7, but "7x", "-1" and a value past uint32_t
// give nullopt, since from_chars must consume every character.
std::optional<uint32_t> ParseSession(std::string_view text) {
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// logind puts each session's processes below ".../session-<id>.scope".
std::optional<uint32_t> SessionFromCgroup(const std::string& cgroupFile) {
    std::ifstream in(cgroupFile);
    std::string line;
    while (std::getline(in, line)) {
        auto pos = line.find("/session-");
        if (pos == std::string::npos) continue;
        // Nine is the length of "/session-"; in "0::/user.slice/session-3.scope" the text "3"
        // before ".scope" is parsed, and a line with no number there is skipped.
        auto start = pos + 9;
        auto end = line.find(".scope", start);
        if (end == std::string::npos) continue;
        if (auto id = ParseSession(std::string_view(line).substr(start, end - start))) return id;
    }
    return std::nullopt;
}

std::optional<uint32_t> SessionFromEnviron(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        // Entries end in NUL and 16 is the prefix length. The first matching entry decides, and an
        // unparsable value gives nullopt, so the caller falls back to the cgroup.
        if (entry.rfind("NORVANE_SESSION=", 0) == 0) return ParseSession(entry.substr(16));
    }
    return std::nullopt;
}

}  // namespace

fs::path MachineRoot() {
    const char* env = std::getenv("NORVANE_ROOT");
    if (env != nullptr && *env != '\0') return fs::path(env);
    return fs::path("/var/lib/norvane");
}

fs::path RegistryDir() { return MachineRoot() / "registry"; }
fs::path RunDir() { return MachineRoot() / "run"; }
fs::path GlobalObjectsDir() { return RunDir() / "global"; }
fs::path SessionObjectsDir(uint32_t session) {
    return RunDir() / "session" / std::to_string(session);
}
fs::path DosDevicesDir() { return MachineRoot() / "dosdevices"; }

uint32_t CurrentSessionId() {
    if (const char* env = std::getenv("NORVANE_SESSION"); env != nullptr && *env != '\0') {
        if (auto id = ParseSession(env)) return *id;
    }
    return SessionFromCgroup("/proc/self/cgroup").value_or(1);
}

uint32_t SessionIdOfProcess(pid_t pid) {
    // /proc/<pid>/environ shows the environment a process started with, so for this process getenv
    // is asked instead, and a later setenv is honoured.
    if (pid == getpid()) return CurrentSessionId();
    if (auto id = SessionFromEnviron(pid)) return *id;
    return SessionFromCgroup("/proc/" + std::to_string(pid) + "/cgroup").value_or(1);
}

uint32_t ConsoleSessionId() {
    std::ifstream in(RunDir() / "console-session");
    std::string text;
    if (in >> text) {
        if (auto id = ParseSession(text)) return *id;
    }
    return 1;
}

void SetConsoleSessionId(uint32_t session) {
    if (geteuid() == 0) {
        EnsureRootFolder(RunDir(), 0755);
    } else {
        MakeDirs(RunDir(), 0755);
    }
    // The pid in the temporary name keeps concurrent writers apart. The rename replaces the record
    // in one step, so a reader sees the old number or the new one, never a partial line.
    fs::path tmp = RunDir() / ("console-session.tmp" + std::to_string(getpid()));
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << session << '\n';
    }
    fs::rename(tmp, RunDir() / "console-session");
}

bool MakeDirs(const fs::path& dir, mode_t mode) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        // Parents are plain folders: a mode meant for a shared leaf (1777) is not theirs.
        if (!MakeDirs(dir.parent_path(), 0755)) return false;
    }
    if (mkdir(dir.c_str(), mode) != 0) return errno == EEXIST;
    // mkdir applies the umask; the mode asked for is the mode meant.
    chmod(dir.c_str(), mode);
    return true;
}

namespace {

bool IsRootFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == 0;
}

}  // namespace

bool EnsureRootFolder(const fs::path& dir, mode_t mode) {
    if (geteuid() != 0) {
        errno = EPERM;
        return false;
    }
    if (dir.has_parent_path() && dir.parent_path() != dir && !MakeDirs(dir.parent_path(), 0755)) {
        return false;
    }
    // Each pass creates the folder, accepts or fixes root's own folder, or moves a foreign entry
    // aside and tries again; an entry that vanishes before lstat also retries. With a planted
    // symlink, mkdir fails with EEXIST, lstat sees a link, the link is renamed away and the second
    // mkdir succeeds. Three failed passes give EACCES.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (mkdir(dir.c_str(), mode) == 0) return chmod(dir.c_str(), mode) == 0;
        if (errno != EEXIST) return false;
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return false;
        }
        if (IsRootFolder(st)) {
            if ((st.st_mode & 07777) == mode) return true;
            std::fprintf(stderr, "machine root: %s had mode %04o, set to %04o\n", dir.c_str(),
                         static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(mode));
            return chmod(dir.c_str(), mode) == 0;
        }
        fs::path aside = dir;
        aside += ".untrusted." + std::to_string(getpid());
        std::fprintf(stderr, "machine root: %s is not root's own folder (owner %u); moved to %s\n",
                     dir.c_str(), static_cast<unsigned>(st.st_uid), aside.c_str());
        if (rename(dir.c_str(), aside.c_str()) != 0 && errno != ENOENT) return false;
    }
    errno = EACCES;
    return false;
}

}  // namespace win
