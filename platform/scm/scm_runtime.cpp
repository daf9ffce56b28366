// The runtime side of the manager: run/scm, the status records and the liveness test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/root/machine_root.h"
#include "platform/scm/scm_internal.h"
#include "platform/text/char_case.h"

namespace win::scm {
namespace fs = std::filesystem;

namespace {

// The length is counted in bytes.
constexpr size_t kMaxServiceName = 256;
// Keys longer than this are shortened to a 120-byte front plus "~" and 16 hex digits, 137 bytes in
// all.
constexpr size_t kMaxDirKey = 200;

// The whole file is read. Returns false when the file cannot be opened or a read error occurs.
bool ReadSmallFile(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

// lstat does not follow links, so a symlink fails S_ISDIR. The folder must also be root's and not
// writable by group or others.
bool TrustedDir(const fs::path& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Accepts only a whole string of digits that fits in T. An empty string, a sign, spaces, trailing
// text and overflow are all refused.
template <typename T>
bool ParseNumber(std::string_view text, T& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Only separators and NUL are refused; case is kept here and folded later by ServiceDirKey.
bool ValidServiceName(std::string_view name) {
    if (name.empty() || name.size() > kMaxServiceName) return false;
    for (char c : name) {
        if (c == '\\' || c == '/' || c == '\0') return false;
    }
    return true;
}

std::string ServiceKeyPath(std::string_view name) { return std::string(kServicesKey) + "\\" + std::string(name); }

bool IsDriverType(uint32_t type) { return type == kServiceKernelDriver || type == kServiceFileSystemDriver; }

fs::path ScmDir() { return RunDir() / "scm"; }

// Names that differ only in case share a folder. Examples: "My Svc" becomes "my%20svc" and ".x"
// becomes "%2ex". '%' is escaped itself, so an escape can never match literal text.
std::string ServiceDirKey(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string lower = LowerCase(name);
    std::string key;
    for (size_t i = 0; i < lower.size(); ++i) {
        const auto c = static_cast<unsigned char>(lower[i]);
        const bool safe = c > 0x20 && c != 0x7F && c != '%' && c != '/' && !(i == 0 && c == '.');
        if (safe) {
            key.push_back(static_cast<char>(c));
        } else {
            key.push_back('%');
            key.push_back(kHex[c >> 4]);
            key.push_back(kHex[c & 0xF]);
        }
    }
    if (key.size() > kMaxDirKey) {
        // Long names keep a readable front and a hash of the whole (FNV-1a, 64 bits).
        uint64_t hash = 0xcbf29ce484222325ull;
        for (unsigned char c : lower) hash = (hash ^ c) * 0x100000001b3ull;
        char tail[20];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
        key = key.substr(0, 120) + tail;
    }
    return key;
}

fs::path ServiceDir(std::string_view name) { return ScmDir() / ServiceDirKey(name); }

bool ScmDirTrusted() { return TrustedDir(ScmDir()); }

// run/, run/scm and each service's folder are root's own (0755); what another user put in
// their place is set aside.
bool PrepareScmDir() { return EnsureRootFolder(RunDir(), 0755) && EnsureRootFolder(ScmDir(), 0755); }

bool PrepareServiceDir(std::string_view name) {
    return PrepareScmDir() && EnsureRootFolder(ServiceDir(name), 0755);
}

void RemoveServiceDir(std::string_view name) {
    // Under an untrusted run/scm nothing is removed. Errors are printed, not returned.
    if (!ScmDirTrusted()) return;
    std::error_code ec;
    fs::remove_all(ServiceDir(name), ec);
    if (ec) std::fprintf(stderr, "scm: cannot remove %s: %s\n", ServiceDir(name).c_str(), ec.message().c_str());
}

// A header line comes first, then one "key=value" line per field. ParseStatusRecord needs every
// one of these keys.
std::string FormatStatusRecord(const StatusRecord& r) {
    const ServiceStatusProcess& s = r.status;
    std::string text = "NVSCM 1\n";
    auto line = [&text](const char* key, uint64_t value) {
        text += key;
        text += '=';
        text += std::to_string(value);
        text += '\n';
    };
    line("type", s.serviceType);
    line("state", s.currentState);
    line("controls", s.controlsAccepted);
    line("exit", s.win32ExitCode);
    line("specific", s.serviceSpecificExitCode);
    line("checkpoint", s.checkPoint);
    line("waithint", s.waitHint);
    line("pid", s.processId);
    line("flags", s.serviceFlags);
    line("starttime", r.startTime);
    line("connected", r.connected ? 1 : 0);
    return text;
}

// Keys may come in any order and unknown keys are skipped. A repeated, missing or malformed field,
// a state outside the known range or a connected value above 1 all yield nullopt.
std::optional<StatusRecord> ParseStatusRecord(std::string_view text) {
    constexpr std::string_view kHeader = "NVSCM 1\n";
    if (text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
    text.remove_prefix(kHeader.size());
    StatusRecord r;
    ServiceStatusProcess& s = r.status;
    struct Field {
        std::string_view key;
        uint32_t* u32;
        uint64_t* u64;
        bool seen;
    };
    uint64_t connected = 0;
    Field fields[] = {
        {"type", &s.serviceType, nullptr, false},        {"state", &s.currentState, nullptr, false},
        {"controls", &s.controlsAccepted, nullptr, false}, {"exit", &s.win32ExitCode, nullptr, false},
        {"specific", &s.serviceSpecificExitCode, nullptr, false},
        {"checkpoint", &s.checkPoint, nullptr, false},   {"waithint", &s.waitHint, nullptr, false},
        {"pid", &s.processId, nullptr, false},           {"flags", &s.serviceFlags, nullptr, false},
        {"starttime", nullptr, &r.startTime, false},     {"connected", nullptr, &connected, false},
    };
    while (!text.empty()) {
        size_t end = text.find('\n');
        // The last line must end in '\n', so a record cut off mid-write is refused instead of read
        // in part.
        if (end == std::string_view::npos) return std::nullopt;  // a cut record
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        for (Field& f : fields) {
            if (f.key != key) continue;
            if (f.seen) return std::nullopt;
            bool ok = f.u32 != nullptr ? ParseNumber(value, *f.u32) : ParseNumber(value, *f.u64);
            if (!ok) return std::nullopt;
            f.seen = true;
        }
    }
    for (const Field& f : fields) {
        if (!f.seen) return std::nullopt;
    }
    // The state check relies on the state constants forming one contiguous range from stopped to
    // paused.
    if (s.currentState < kServiceStopped || s.currentState > kServicePaused || connected > 1) return std::nullopt;
    r.connected = connected == 1;
    return r;
}

std::optional<StatusRecord> ReadStatusRecord(std::string_view name) {
    // Only root writes below a trusted run/scm; a folder anyone could fill is not read.
    if (!ScmDirTrusted()) return std::nullopt;
    std::string text;
    fs::path path = ServiceDir(name) / "status";
    if (!ReadSmallFile(path, text)) return std::nullopt;
    auto record = ParseStatusRecord(text);
    // A damaged record is logged and then treated the same as an absent one.
    if (!record) std::fprintf(stderr, "scm: damaged status record %s ignored\n", path.c_str());
    return record;
}

bool WriteStatusRecord(std::string_view name, const StatusRecord& record) {
    fs::path dir = ServiceDir(name);
    // The temporary name includes the pid and the thread, so concurrent writers never share a
    // temporary file.
    fs::path temp = dir / ("status.tmp." + std::to_string(getpid()) + "." +
                           std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    std::string text = FormatStatusRecord(record);
    // fchmod gives the file 0644 whatever the umask.
    bool ok = fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    // rename in the same folder swaps in the new record in one step.
    if (ok && rename(temp.c_str(), (dir / "status").c_str()) == 0) return true;
    // errno is saved across unlink, so the caller sees the original failure.
    int err = errno;
    unlink(temp.c_str());
    errno = err;
    return false;
}

std::optional<uint64_t> LiveStartTime(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::string text;
    if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", text)) return std::nullopt;
    // "pid (comm) S ppid ...": the command may hold blanks and parentheses; fields follow the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    fields >> state;
    // Zombie and dead processes count as not alive.
    if (state.empty() || state == "Z" || state == "X" || state == "x") return std::nullopt;
    // Field 3 is the state; the start time is field 22.
    std::string field;
    // The reads cover fields 4 through 22, leaving field 22 in field.
    for (int i = 4; i <= 22; ++i) {
        if (!(fields >> field)) return std::nullopt;
    }
    uint64_t start = 0;
    if (!ParseNumber(std::string_view(field), start)) return std::nullopt;
    return start;
}

// Both the pid and its start time must match, so a reused pid does not count as the recorded
// process.
bool RecordedProcessAlive(const StatusRecord& record) {
    auto start = LiveStartTime(static_cast<pid_t>(record.status.processId));
    return start && *start == record.startTime;
}

ServiceStatusProcess EffectiveStatus(std::string_view name, uint32_t serviceType, bool* running) {
    ServiceStatusProcess s;
    s.serviceType = serviceType;
    // The defaults are STOPPED and not running, which every early return keeps.
    s.currentState = kServiceStopped;
    if (running != nullptr) *running = false;
    auto record = ReadStatusRecord(name);
    if (!record) {
        s.win32ExitCode = kScErrorServiceNeverStarted;
        return s;
    }
    if (record->status.currentState != kServiceStopped && !RecordedProcessAlive(*record)) {
        // The process is gone: it may have reported its stop after the record was read.
        record = ReadStatusRecord(name);
        if (record && record->status.currentState != kServiceStopped && !RecordedProcessAlive(*record)) {
            // The process ended without reporting its stop.
            s.win32ExitCode = kScErrorProcessAborted;
            return s;
        }
    }
    if (!record) {
        s.win32ExitCode = kScErrorServiceNeverStarted;
        return s;
    }
    const ServiceStatusProcess& r = record->status;
    // A stopped record carries over only its exit codes; the other fields keep their defaults.
    if (r.currentState == kServiceStopped) {
        s.win32ExitCode = r.win32ExitCode;
        s.serviceSpecificExitCode = r.serviceSpecificExitCode;
        return s;
    }
    s = r;
    // A record with type 0 takes the caller's type instead.
    if (s.serviceType == 0) s.serviceType = serviceType;
    if (running != nullptr) *running = true;
    return s;
}

uint32_t ErrnoToWinError(int err) {
    switch (err) {
        case ENOENT:
            return kScErrorFileNotFound;
        case ENOTDIR:
            return kScErrorPathNotFound;
        case EACCES:
        case EPERM:
            return kScErrorAccessDenied;
        case ENOEXEC:
        case ELIBBAD:
            return kScErrorBadExeFormat;
        case ENOMEM:
            return kScErrorNotEnoughMemory;
        default:
            // Any errno not listed here maps to the generic failure.
            return kScErrorGenFailure;
    }
}

// The socket is addressed through the descriptor of the service's folder, so the full root path
// never enters the address.
std::string ControlSocketPath(int dirFd) { return "/proc/self/fd/" + std::to_string(dirFd) + "/control"; }

}  // namespace win::scm
