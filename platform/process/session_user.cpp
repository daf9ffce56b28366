/*
 * Decides which uid owns a logon session, using only files that root alone can change: logind's
 * per-session state file first, else a "<session> <uid>" record that SetConsoleSessionUser writes
 * as root. Both the writer and the fallback reader get that record's path from ConsoleUserRecord,
 * so they always agree on it. FindDesktopProcess narrows a process snapshot to one uid and
 * session. It then reads a candidate's environment between two uid checks, while a pidfd pins that
 * process. CredentialsOfUser turns a uid into its primary and supplementary groups from the user
 * database.
 */
#include "platform/process/session_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/process/process.h"
#include "platform/process/root_only_file.h"
#include "platform/root/machine_root.h"
#include "platform/text/char_case.h"

namespace win {
namespace {

namespace fs = std::filesystem;

fs::path ConsoleUserRecord() { return RunDir() / "console-user"; }

// The text of a file only root can change; empty when it is not such a file.
std::string RootOnlyText(const fs::path& path) {
    std::string why;
    // The refusal reason is dropped, so any file that cannot be opened as root-only yields empty
    // text. Empty text has no "UID=" line and no record.
    UniqueFd fd = OpenRootOnlyFile(path, why);
    if (!fd.IsOpen()) return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (text.size() < 65536 && (n = read(fd.Get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

template <class T>
std::optional<T> Number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // All of the text must parse: "12x" stops at 'x' and " 5" fails on the space, because
    // from_chars skips no whitespace and allows no trailing characters.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// logind's "UID=" line of the session's state file.
std::optional<uid_t> LogindSessionUser(uint32_t session) {
    std::istringstream lines(RootOnlyText(fs::path("/run/systemd/sessions") / std::to_string(session)));
    std::string line;
    while (std::getline(lines, line)) {
        // The first "UID=" line decides. If its value does not parse, the result is nothing, and
        // no later line is tried.
        if (line.rfind("UID=", 0) == 0) return Number<uid_t>(std::string_view(line).substr(4));
    }
    return std::nullopt;
}

// Every uid of the process (real, effective, saved, file system) is `user`.
bool AllUidsAre(pid_t pid, uid_t user) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream values(line.substr(4));
        int count = 0;
        std::string v;
        while (values >> v) {
            // A field that does not parse gives nullopt, which never equals `user`, so it fails
            // the check like a wrong uid.
            if (Number<uid_t>(v) != user) return false;
            ++count;
        }
        // The status line must carry exactly four uids, all equal to `user`.
        return count == 4;
    }
    return false;
}

bool NamesDisplay(const std::vector<std::string>& environment) {
    for (const auto& entry : environment) {
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) return true;
    }
    return false;
}

// The environment of a process of `user`, read while a pidfd holds the process: afterwards
// the pidfd tells that the pid is still that process, and its uids are checked again.
std::optional<std::vector<std::string>> EnvironmentOfUser(pid_t pid, uid_t user) {
    // The pidfd refers to whatever process holds the pid at this moment, before anything is
    // checked.
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.IsOpen() || !AllUidsAre(pid, user)) return std::nullopt;
    std::vector<std::string> environment = ProcessEnvironment(pid);
    // Signal 0 sends nothing and only tests liveness. Once the pinned process has exited this
    // fails, even if the pid number has since been reused, so the environment read above came from
    // the pinned process.
    if (syscall(SYS_pidfd_send_signal, pidfd.Get(), 0, nullptr, 0) != 0) return std::nullopt;  // gone
    // The uids are read again so that a process whose uids changed while its environment was read
    // is rejected.
    if (!AllUidsAre(pid, user)) return std::nullopt;
    return environment;
}

}  // namespace

std::optional<uid_t> SessionUser(uint32_t session) {
    // The console record is consulted only when logind yields no parseable uid.
    if (auto user = LogindSessionUser(session)) return user;
    // "<session> <uid>": the console session's user, as root recorded it.
    std::istringstream record(RootOnlyText(ConsoleUserRecord()));
    std::string recordedSession, uid;
    // A record for another session never answers. For example, the record "3 1000" asked about
    // session 2 gives nothing.
    if (!(record >> recordedSession >> uid) || Number<uint32_t>(recordedSession) != session) return std::nullopt;
    return Number<uid_t>(uid);
}

bool SetConsoleSessionUser(uint32_t session, uid_t uid) {
    if (geteuid() != 0 || !MakeDirs(RunDir(), 0755)) return false;
    const fs::path record = ConsoleUserRecord();
    const fs::path temporary = record.string() + ".new";
    // A leftover temporary is removed so that O_EXCL can create the file anew; O_NOFOLLOW refuses
    // a link at that name.
    unlink(temporary.c_str());
    UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.IsOpen()) return false;
    const std::string text = std::to_string(session) + " " + std::to_string(uid) + "\n";
    const bool written = write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // rename swaps the finished record in at once, so readers see the old text or the new, never a
    // partial one.
    return written && rename(temporary.c_str(), record.c_str()) == 0;
}

std::optional<DesktopProcess> FindDesktopProcess(uint32_t session, uid_t user, std::string_view imageName) {
    std::vector<ProcessEntry> candidates;
    for (auto& p : ProcessSnapshot()) {
        if (p.uid == user && p.sessionId == session) candidates.push_back(std::move(p));
    }
    // By name first, as Windows finds the shell; then the user's processes there that name a
    // display.
    for (const auto& p : candidates) {
        if (!EqualsIgnoreCase(p.imageName, imageName)) continue;
        // A name match that fails the environment checks is skipped, and the search goes on to the
        // next candidate.
        if (auto environment = EnvironmentOfUser(p.pid, user)) return DesktopProcess{p.pid, std::move(*environment)};
    }
    for (const auto& p : candidates) {
        auto environment = EnvironmentOfUser(p.pid, user);
        if (environment && NamesDisplay(*environment)) return DesktopProcess{p.pid, std::move(*environment)};
    }
    return std::nullopt;
}

ProcessCredentials CredentialsOfUser(uid_t user) {
    // These values are the fallback when the user database has no entry: the uid's own number as
    // gid and no supplementary groups.
    ProcessCredentials credentials{user, static_cast<gid_t>(user), {}};
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return credentials;
    credentials.gid = entry.pw_gid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When the user has more than `count` groups, getgrouplist returns -1 and sets `count` to the
    // number it needs, so the second call gets a large enough vector. If that fails too, no groups
    // are kept.
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) count = 0;
    }
    // Trims unused slots. For example, a user in 3 groups leaves `count` at 3, shrinking the
    // vector from 64 to 3.
    groups.resize(static_cast<size_t>(count));
    credentials.groups = std::move(groups);
    return credentials;
}

}  // namespace win
