/*
 * Presents Linux processes in Windows terms. Processes are listed from /proc with their parent,
 * owner, session and executable, read afresh on each call. Uids are mapped to SID strings, account
 * names and privilege lists, and the OS version is read from the registry. Windows command lines
 * are split into argv and started with fork and execve. The result is a ProcessHandle that watches
 * the child through a pidfd and reaps it. Only the SID parts taken from /etc/machine-id are
 * cached.
 */
#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"
#include "platform/text/char_case.h"

// The process's own environment, copied for the child when the caller gives none.
extern char** environ;

namespace win {
namespace {

std::string ProcFile(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// An unreadable file, such as one from a process that has gone, yields an empty string.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fields of /proc/<pid>/stat after the command name (which may hold blanks and parentheses).
std::vector<std::string> StatFields(pid_t pid) {
    std::string stat = ReadWhole(ProcFile(pid, "stat"));
    // The last ')' ends the command name, so a name holding ')' or blanks cannot shift the fields.
    auto close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    while (rest >> field) fields.push_back(field);
    return fields;  // fields[0] is the state, [1] the parent id, [19] the start time
}

std::vector<std::string> StatusLine(pid_t pid, const std::string& key) {
    std::ifstream in(ProcFile(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        // This is a prefix test, so the key must start the line and be followed directly by ':'.
        if (line.rfind(key + ":", 0) != 0) continue;
        std::istringstream values(line.substr(key.size() + 1));
        std::vector<std::string> out;
        std::string v;
        while (values >> v) out.push_back(v);
        // Only the first matching line counts. For "Uid" and "Gid" the values are real, effective,
        // saved and filesystem ids, so index 1 is the effective one.
        return out;
    }
    return {};
}

std::string HostExe(pid_t pid) {
    std::error_code ec;
    // With an error_code, a link that cannot be read (kernel threads, other users' processes)
    // gives an empty path instead of throwing.
    std::string exe = std::filesystem::read_symlink(ProcFile(pid, "exe"), ec).string();
    const std::string deleted = " (deleted)";
    // The kernel appends " (deleted)" when the running executable has been removed; it is cut off
    // to leave the bare path.
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
        exe.resize(exe.size() - deleted.size());
    }
    return exe;
}

std::array<uint32_t, 3> MachineSidParts() {
    // Computed once. Each of the first three 8-character groups of the machine id is parsed as hex
    // into one part. A short or missing file leaves the remaining parts 0.
    static const std::array<uint32_t, 3> parts = [] {
        std::array<uint32_t, 3> p{0, 0, 0};
        std::string id = ReadWhole("/etc/machine-id");
        for (size_t i = 0; i < 3 && id.size() >= (i + 1) * 8; ++i) {
            std::from_chars(id.data() + i * 8, id.data() + (i + 1) * 8, p[i], 16);
        }
        return p;
    }();
    return parts;
}

std::string HostNameUpper() {
    char name[256] = {};
    // The buffer is zeroed and one byte is kept back, so the name stays terminated even if
    // truncated.
    gethostname(name, sizeof name - 1);
    return UpperCase(name);
}

// Gives -1 when the pidfd cannot be opened.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

uint64_t StartTime(pid_t pid) {
    auto fields = StatFields(pid);
    // Field 19 after the command name is the start time in clock ticks since boot. It is 0 when
    // the stat file cannot be read.
    return fields.size() > 19 ? std::stoull(fields[19]) : 0;
}

bool NamesDisplay(pid_t pid) {
    // An environment that cannot be read, as with another user's process, gives no entries and so
    // false.
    for (const auto& entry : ProcessEnvironment(pid)) {
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) return true;
    }
    return false;
}

}  // namespace

std::optional<ProcessEntry> QueryProcess(pid_t pid) {
    auto fields = StatFields(pid);
    // Fewer than two fields means the stat file could not be read, usually because the process has
    // ended.
    if (fields.size() < 2) return std::nullopt;
    ProcessEntry e;
    e.pid = pid;
    e.parentPid = static_cast<pid_t>(std::stol(fields[1]));
    auto uids = StatusLine(pid, "Uid");
    // The effective uid, or 0 when the Uid line cannot be read.
    e.uid = uids.size() > 1 ? static_cast<uid_t>(std::stoul(uids[1])) : 0;
    e.sessionId = SessionIdOfProcess(pid);
    e.hostExe = HostExe(pid);
    if (!e.hostExe.empty()) {
        // The drive-letter form when a drive maps the host path; otherwise the host path itself.
        e.exePath = HostToDrivePath(e.hostExe).value_or(e.hostExe);
        e.imageName = std::filesystem::path(e.hostExe).filename().string();
    }
    return e;
}

std::vector<ProcessEntry> ProcessSnapshot() {
    std::vector<ProcessEntry> list;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return list;
    // Only entries made entirely of digits are processes. "self" and the other entries fail the
    // end check. Processes that end while this loop runs are dropped by QueryProcess.
    while (dirent* d = readdir(dir)) {
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(d->d_name, d->d_name + strlen(d->d_name), pid);
        if (ec != std::errc() || *end != '\0') continue;
        if (auto e = QueryProcess(pid)) list.push_back(std::move(*e));
    }
    closedir(dir);
    // Sorted by pid, so searches of the snapshot find the lowest matching pid first.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return list;
}

uint32_t ProcessSessionId(pid_t pid) { return SessionIdOfProcess(pid); }

pid_t FindProcessInSession(std::string_view imageName, int64_t sessionId) {
    // A negative session id stands for the console session.
    uint32_t session = sessionId < 0 ? ConsoleSessionId() : static_cast<uint32_t>(sessionId);
    auto snapshot = ProcessSnapshot();
    for (const auto& p : snapshot) {
        if (p.sessionId == session && EqualsIgnoreCase(p.imageName, imageName)) return p.pid;
    }
    // Only for explorer.exe is there a second search, used when no process of that name exists in
    // the session.
    if (!EqualsIgnoreCase(imageName, "explorer.exe")) return -1;
    pid_t best = -1;
    uint64_t bestStart = UINT64_MAX;
    for (const auto& p : snapshot) {
        // Among the session's processes that pass the uid test and have DISPLAY or WAYLAND_DISPLAY
        // set, the one started earliest wins. On a tie, the lower pid stays because the comparison
        // is strict.
        if (p.sessionId != session || p.uid < 1000 || p.uid == 65534 || !NamesDisplay(p.pid)) continue;
        uint64_t start = StartTime(p.pid);
        if (start < bestStart) {
            best = p.pid;
            bestStart = start;
        }
    }
    return best;
}

std::string SidOfUid(uid_t uid) {
    // Root has this fixed SID. Every other uid gets the machine parts followed by the uid, e.g.
    // uid 1000 gives "S-1-5-21-<p0>-<p1>-<p2>-1000".
    if (uid == 0) return "S-1-5-18";
    auto p = MachineSidParts();
    return "S-1-5-21-" + std::to_string(p[0]) + "-" + std::to_string(p[1]) + "-" + std::to_string(p[2]) + "-" +
           std::to_string(uid);
}

std::optional<uid_t> UidOfSid(std::string_view sid) {
    if (sid == "S-1-5-18") return 0;
    auto p = MachineSidParts();
    std::string prefix = "S-1-5-21-" + std::to_string(p[0]) + "-" + std::to_string(p[1]) + "-" +
                         std::to_string(p[2]) + "-";
    // The string must be longer than the prefix, so at least one digit follows it.
    if (sid.size() <= prefix.size() || sid.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    uid_t uid = 0;
    auto rest = sid.substr(prefix.size());
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
    // Trailing characters are refused. So is uid 0 in the long form, so root maps back only from
    // its fixed SID.
    if (ec != std::errc() || end != rest.data() + rest.size() || uid == 0) return std::nullopt;
    return uid;
}

std::string AccountNameOfUid(uid_t uid) {
    if (uid == 0) return "SYSTEM";
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    // When there is no passwd entry or the lookup fails, the decimal uid stands in as the name.
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) return pw.pw_name;
    return std::to_string(uid);
}

std::string AccountDomainOfUid(uid_t uid) { return uid == 0 ? "NT AUTHORITY" : HostNameUpper(); }

std::vector<std::string> PrivilegesOfUid(uid_t uid) {
    // The list depends only on whether the uid is root; root gets the long list.
    if (uid == 0) {
        return {"SeAssignPrimaryTokenPrivilege", "SeLockMemoryPrivilege", "SeIncreaseQuotaPrivilege",
                "SeTcbPrivilege", "SeSecurityPrivilege", "SeTakeOwnershipPrivilege", "SeLoadDriverPrivilege",
                "SeSystemProfilePrivilege", "SeSystemtimePrivilege", "SeProfileSingleProcessPrivilege",
                "SeIncreaseBasePriorityPrivilege", "SeCreatePagefilePrivilege", "SeBackupPrivilege",
                "SeRestorePrivilege", "SeShutdownPrivilege", "SeDebugPrivilege", "SeAuditPrivilege",
                "SeSystemEnvironmentPrivilege", "SeChangeNotifyPrivilege", "SeUndockPrivilege",
                "SeManageVolumePrivilege", "SeImpersonatePrivilege", "SeCreateGlobalPrivilege",
                "SeIncreaseWorkingSetPrivilege", "SeTimeZonePrivilege", "SeCreateSymbolicLinkPrivilege"};
    }
    return {"SeShutdownPrivilege", "SeChangeNotifyPrivilege", "SeUndockPrivilege", "SeIncreaseWorkingSetPrivilege",
            "SeTimeZonePrivilege"};
}

bool HoldsPrivilege(uid_t uid, std::string_view privilege) {
    auto list = PrivilegesOfUid(uid);
    // Privilege names match ignoring case.
    return std::any_of(list.begin(), list.end(), [&](const std::string& p) { return EqualsIgnoreCase(p, privilege); });
}

std::optional<OsVersion> GetVersionEx() {
    OsVersion v;
    // A RegistryError anywhere drops the whole result. A value that is simply missing leaves its
    // field at the OsVersion default.
    try {
        if (auto key = RegistryKey::Open(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion")) {
            if (auto text = key->ReadString("CurrentVersion")) {
                unsigned major = 0, minor = 0;
                // Major and minor are set only when both numbers parse.
                if (std::sscanf(text->c_str(), "%u.%u", &major, &minor) == 2) {
                    v.major = major;
                    v.minor = minor;
                }
            }
            // A build string that is not a number gives 0.
            if (auto build = key->ReadString("CurrentBuildNumber")) v.build = static_cast<uint32_t>(std::atoi(build->c_str()));
            if (auto sp = key->ReadString("CSDVersion")) v.servicePack = *sp;
            if (auto platform = key->ReadDword("PlatformId")) v.platformId = *platform;
        }
        if (auto key = RegistryKey::Open(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions")) {
            // Only "ServerNT" and "LanmanNT" change productType; any other value keeps the
            // default.
            if (auto type = key->ReadString("ProductType")) {
                if (EqualsIgnoreCase(*type, "ServerNT")) v.productType = 3;
                if (EqualsIgnoreCase(*type, "LanmanNT")) v.productType = 2;
            }
        }
    } catch (const RegistryError&) {
        return std::nullopt;
    }
    return v;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    skipBlanks();
    if (i >= line.size()) return args;
    // The program name: quotes group, backslashes are plain characters.
    std::string first;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        // An unquoted blank ends the program name. So "\"C:\Program Files\a.exe\" -x" gives
        // C:\Program Files\a.exe, with its backslashes kept.
        if (!quoted && (c == ' ' || c == '\t')) break;
        first += c;
    }
    args.push_back(first);
    while (true) {
        skipBlanks();
        if (i >= line.size()) break;
        std::string arg;
        bool inQuotes = false;
        while (i < line.size()) {
            char c = line[i];
            // For arguments, backslashes matter only before a quote. 2n of them give n backslashes
            // and the quote then toggles quoting; 2n+1 give n backslashes and a literal quote. So
            // x\\\"y becomes x\"y.
            if (c == '\\') {
                size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';  // "" inside quotes is one quote
                    i += 2;
                    continue;
                }
                inQuotes = !inQuotes;
                ++i;
                continue;
            }
            // Outside quotes a blank or tab ends the argument. Quotes may start or stop in the
            // middle of one, as in a"b c"d, which gives ab cd.
            if (!inQuotes && (c == ' ' || c == '\t')) break;
            arg += c;
            ++i;
        }
        args.push_back(arg);
    }
    return args;
}

ProcessHandle::ProcessHandle(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), exitCode_(other.exitCode_) {
    other.pid_ = 0;
    other.pidfd_ = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    // Taking from other first keeps a self-move harmless: the values go into taken and come back
    // by the swaps.
    ProcessHandle taken(std::move(other));
    std::swap(pid_, taken.pid_);
    std::swap(pidfd_, taken.pidfd_);
    std::swap(exitCode_, taken.exitCode_);
    return *this;  // `taken` now holds what this handle had, and lets it go
}

ProcessHandle::~ProcessHandle() {
    if (pidfd_ < 0) return;
    // A known exit code means ExitCode already reaped the child, so only the descriptor is left to
    // close.
    if (exitCode_) {
        close(pidfd_);
        return;
    }
    // The process runs on; whoever ends first, it must not stay a zombie of ours.
    siginfo_t info{};
    // With WNOHANG, si_pid stays 0 while the child still runs.
    if (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) {
        close(pidfd_);
        return;
    }
    int fd = pidfd_;
    // The child is still running. A detached thread blocks until it exits and reaps it, and owns
    // the descriptor from then on.
    std::thread([fd] {
        siginfo_t done{};
        while (waitid(P_PIDFD, static_cast<id_t>(fd), &done, WEXITED) != 0 && errno == EINTR) {
        }
        close(fd);
    }).detach();
}

bool ProcessHandle::Wait(uint32_t timeoutMs) {
    if (pidfd_ < 0 || exitCode_) return true;
    pollfd p{pidfd_, POLLIN, 0};
    // 0xFFFFFFFF means wait forever (-1 for poll). Other values are capped to fit poll's int.
    int timeout = timeoutMs == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<uint32_t>(timeoutMs, INT32_MAX));
    int rc;
    while ((rc = poll(&p, 1, timeout)) < 0 && errno == EINTR) {
    }
    // A pidfd becomes readable when its process exits. 0 means the time-out passed and a negative
    // value is a poll error; both give false.
    if (rc <= 0) return false;
    // Reaps the child and caches its code, so later calls need not wait.
    ExitCode();
    return true;
}

uint32_t ProcessHandle::ExitCode() {
    if (exitCode_) return *exitCode_;
    if (pidfd_ < 0) return 259;
    siginfo_t info{};
    if (waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) {
        return 259;  // STILL_ACTIVE
    }
    // A normal exit keeps its status. Death by a signal gives 128 plus the signal number, e.g. 137
    // for signal 9.
    exitCode_ = info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status)
                                           : 128u + static_cast<uint32_t>(info.si_status);
    return *exitCode_;
}

ProcessHandle CreateProcess(std::string_view commandLine, const LaunchOptions& options) {
    auto args = SplitCommandLine(commandLine);
    if (args.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty command line");
    std::string program = args[0];
    // A program like "C:\x.exe" is turned into a host path through the drives. execve does no PATH
    // search, so other names are used as they stand.
    if (program.size() >= 2 && program[1] == ':') {
        auto host = DrivePathToHost(program);
        if (!host) throw std::system_error(ENOENT, std::generic_category(), "no drive holds " + program);
        program = host->string();
    }
    std::vector<std::string> env;
    if (options.environment) {
        env = *options.environment;
    } else {
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    }
    if (options.sessionId) {
        // Any inherited session variable is replaced, so the child sees exactly one.
        std::erase_if(env, [](const std::string& e) { return e.rfind("NORVANE_SESSION=", 0) == 0; });
        env.push_back("NORVANE_SESSION=" + std::to_string(*options.sessionId));
    }
    // Everything the child needs is prepared before fork: only async-signal-safe calls after.
    std::vector<char*> argv, envp;
    // argv and envp point into args and env, which must not change until execve.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int report[2];
    // Both ends close on a successful execve. The parent then reads end-of-file, while a failing
    // child writes its errno first.
    if (pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        throw std::system_error(err, std::generic_category(), "fork");
    }
    if (pid == 0) {
        close(report[0]);
        // Called in the child, so the new group exists before execve.
        if (options.newProcessGroup) setpgid(0, 0);
        bool ok = true;
        if (options.uid) {
            // Without an explicit gid, the primary group takes the uid's number.
            gid_t gid = options.gid.value_or(static_cast<gid_t>(*options.uid));
            // Groups, then gid, then uid. Once the uid is dropped the process may no longer change
            // its groups.
            ok = setgroups(options.groups.size(), options.groups.data()) == 0 && setresgid(gid, gid, gid) == 0 &&
                 setresuid(*options.uid, *options.uid, *options.uid) == 0;
        }
        if (ok) execve(program.c_str(), argv.data(), envp.data());
        int err = errno;
        ssize_t w = write(report[1], &err, sizeof err);
        (void)w;
        // _exit leaves the parent's copied stdio buffers and atexit handlers alone.
        _exit(127);
    }
    close(report[1]);
    int childErr = 0;
    ssize_t n;
    while ((n = read(report[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // Bytes mean the child failed before or at execve. It is reaped here so that no zombie
    // remains.
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        throw std::system_error(childErr, std::generic_category(), "cannot start " + program);
    }
    // The pidfd is opened after fork, but the unreaped child still holds its pid, so the pid
    // cannot yet belong to another process.
    return ProcessHandle(pid, PidfdOpen(pid));
}

std::vector<std::string> ProcessEnvironment(pid_t pid) {
    std::vector<std::string> entries;
    // Entries are separated by zero bytes. Empty entries are skipped, and an unreadable file gives
    // an empty list.
    std::string data = ReadWhole(ProcFile(pid, "environ"));
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        if (end > start) entries.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::optional<ProcessCredentials> QueryCredentials(pid_t pid) {
    auto uids = StatusLine(pid, "Uid");
    auto gids = StatusLine(pid, "Gid");
    // Missing Uid or Gid lines, as for a process that has ended, give nothing. The effective ids
    // are used, with all supplementary groups.
    if (uids.size() < 2 || gids.size() < 2) return std::nullopt;
    ProcessCredentials c{static_cast<uid_t>(std::stoul(uids[1])), static_cast<gid_t>(std::stoul(gids[1])), {}};
    for (const auto& g : StatusLine(pid, "Groups")) c.groups.push_back(static_cast<gid_t>(std::stoul(g)));
    return c;
}

}  // namespace win
