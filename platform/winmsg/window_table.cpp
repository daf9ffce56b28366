// Folders, window handles, window records and the shared name tables.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/root/machine_root.h"
#include "platform/winmsg/winmsg_internal.h"

namespace win::winmsg {
namespace fs = std::filesystem;

namespace {

thread_local WinMsgError t_error = WinMsgError::None;

// A folder of ours: a real directory (never a symbolic link); we give it the mode it should
// have when we own it.
bool EnsureDir(const fs::path& dir, mode_t mode) {
    if (mkdir(dir.c_str(), mode) == 0) {
        chmod(dir.c_str(), mode);  // mkdir applies the umask
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 07777) != mode && st.st_uid == geteuid()) chmod(dir.c_str(), mode);
    return true;
}

bool ReadWholeFile(const fs::path& file, std::string& text) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    UniqueFd holder(fd);
    text.clear();
    char buf[4096];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > (4u << 20)) return false;  // not one of our files
    }
}

bool WriteAllTo(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

template <typename T>
bool ParseInt(std::string_view text, T& value, int base = 10) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

void SetError(WinMsgError error) { t_error = error; }

}  // namespace win::winmsg

namespace win {
WinMsgError LastWinMsgError() { return winmsg::t_error; }
}  // namespace win

namespace win::winmsg {

fs::path SessionWindowsDir(uint32_t session, bool create) {
    fs::path windows = SessionObjectsDir(session) / "windows";
    if (!create) return windows;
    std::error_code ec;
    if (!fs::is_directory(RunDir(), ec)) MakeDirs(RunDir(), 0755);
    fs::path sessions = RunDir() / "session";
    if (!EnsureDir(sessions, 01777) || !EnsureDir(SessionObjectsDir(session), 01777) ||
        !EnsureDir(windows, 01777)) {
        return {};
    }
    return windows;
}

fs::path GlobalTablesDir() {
    std::error_code ec;
    if (!fs::is_directory(RunDir(), ec)) MakeDirs(RunDir(), 0755);
    fs::path dir = GlobalObjectsDir() / "winmsg";
    if (!EnsureDir(GlobalObjectsDir(), 01777) || !EnsureDir(dir, 0777)) return {};
    return dir;
}

fs::path DesktopDir(uint32_t session) {
    fs::path windows = SessionWindowsDir(session, true);
    if (windows.empty()) return {};
    fs::path dir = windows / "desktop";
    return EnsureDir(dir, 0777) ? dir : fs::path();
}

std::string HandleName(HWND hwnd) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    return buf;
}

bool AllocateHandle(HWND& hwnd, uint64_t& sequence) {
    fs::path dir = GlobalTablesDir();
    if (dir.empty()) return false;
    fs::path file = dir / "hwnd-counter";
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    UniqueFd holder(fd);
    fchmod(fd, 0666);  // only the creator may, and only the creator needs to
    // Lock: the window handle counter lock (flock on run/global/winmsg/hwnd-counter).
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    char buf[32] = {};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    uint64_t last = 0;
    if (n > 0) {
        std::string_view text(buf, static_cast<size_t>(n));
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        if (!ParseInt(text, last)) last = 0;  // a damaged counter starts again; bind() skips live handles
    }
    sequence = last + 1;
    std::string text = std::to_string(sequence) + "\n";
    if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
    if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) return false;
    // Handles step by 4 and stay below 2^31, so they fit a DWORD and a signed int alike; a
    // handle comes back only after half a billion windows.
    constexpr uint64_t kRange = (0x7FFFFFFCu - kFirstHandle) / 4;
    hwnd = reinterpret_cast<HWND>(kFirstHandle + ((sequence - 1) % kRange) * 4);
    return true;  // the lock goes with the descriptor
}

std::string FormatRecord(const WindowRecord& r) {
    std::ostringstream out;
    out << "pid " << r.pid << "\nstart " << r.startTime << "\nseq " << r.sequence << "\nclass "
        << Escape(r.className) << "\ntitle " << Escape(r.title) << "\n";
    return out.str();
}

bool ParseRecord(std::string_view text, WindowRecord& r) {
    bool havePid = false, haveClass = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        std::string_view key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "pid") {
            havePid = ParseInt(value, r.pid) && r.pid > 0;
        } else if (key == "start") {
            ParseInt(value, r.startTime);
        } else if (key == "seq") {
            ParseInt(value, r.sequence);
        } else if (key == "class") {
            r.className = Unescape(value);
            haveClass = true;
        } else if (key == "title") {
            r.title = Unescape(value);
        }
    }
    return havePid && haveClass;
}

uint64_t ProcessStartTime(pid_t pid) {
    std::string text;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", text)) return 0;
    // The command name may hold blanks and parentheses: fields count from the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(text.substr(close + 2));
    std::string field;
    char state = 0;
    in >> state;
    if (state == 'Z' || state == 'X') return 0;  // a dead process waiting to be reaped
    // After the state come fields 4..21; the start time is field 22.
    for (int i = 4; i <= 22 && in >> field; ++i) {
        if (i == 22) {
            uint64_t value = 0;
            return ParseInt(std::string_view(field), value) ? value : 0;
        }
    }
    return 0;
}

bool OwnerAlive(const WindowRecord& record) {
    std::string stat = "/proc/" + std::to_string(record.pid) + "/stat";
    if (access(stat.c_str(), F_OK) == 0) {
        uint64_t start = ProcessStartTime(record.pid);
        return start != 0 && start == record.startTime;
    }
    // /proc hides other users' processes when mounted with hidepid: ask the kernel instead.
    return kill(record.pid, 0) == 0 || errno == EPERM;
}

void RemoveWindowFiles(const fs::path& dir, const std::string& base) {
    unlink((dir / (base + ".info")).c_str());
    unlink((dir / (base + ".sock")).c_str());
}

bool ReadWindowRecord(const fs::path& dir, const std::string& base, WindowRecord& record) {
    std::string text;
    return ReadWholeFile(dir / (base + ".info"), text) && ParseRecord(text, record);
}

bool LookUpWindow(HWND hwnd, WindowRecord& record, fs::path& dir) {
    uintptr_t value = reinterpret_cast<uintptr_t>(hwnd);
    if (value < kFirstHandle || value % 4 != 0 || value > 0x7FFFFFFCu) return false;
    dir = SessionWindowsDir(CurrentSessionId(), false);
    std::string base = HandleName(hwnd);
    if (!ReadWindowRecord(dir, base, record)) return false;
    record.hwnd = hwnd;
    if (!OwnerAlive(record)) {
        RemoveWindowFiles(dir, base);
        return false;
    }
    return true;
}

bool SocketAddress(const fs::path& dir, const std::string& name, sockaddr_un& addr,
                   socklen_t& length, UniqueFd& holder) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string path = (dir / name).string();
    if (path.size() >= sizeof addr.sun_path) {
        int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        holder = UniqueFd(fd);
        path = "/proc/self/fd/" + std::to_string(fd) + "/" + name;
        if (path.size() >= sizeof addr.sun_path) return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// ---- shared tables ---------------------------------------------------------------------

bool SharedTable::Read(std::vector<TableRow>& rows) const {
    rows.clear();
    std::string text;
    if (!ReadWholeFile(file_, text)) return errno == ENOENT;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) continue;  // a damaged line is dropped
        TableRow row;
        if (!ParseInt(line.substr(0, tab1), row.id, 16)) continue;
        if (!ParseInt(line.substr(tab1 + 1, tab2 - tab1 - 1), row.value)) continue;
        row.name = Unescape(line.substr(tab2 + 1));
        rows.push_back(std::move(row));
    }
    return true;
}

bool SharedTable::Update(const std::function<bool(std::vector<TableRow>&)>& change) {
    fs::path lockFile = file_.string() + ".lock";
    int lockFd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (lockFd < 0) lockFd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lockFd < 0) return false;
    UniqueFd lock(lockFd);
    fchmod(lockFd, 0666);
    // Lock: this table's writer lock (flock on "<table>.lock").
    while (flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    std::vector<TableRow> rows;
    if (!Read(rows)) return false;
    if (!change(rows)) return true;
    std::string text;
    for (const auto& row : rows) {
        char id[16];
        std::snprintf(id, sizeof id, "%04X", row.id);
        text += std::string(id) + "\t" + std::to_string(row.value) + "\t" + Escape(row.name) + "\n";
    }
    std::string temp = file_.string() + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0666) == 0 && WriteAllTo(fd, text);
    ok = (close(fd) == 0) && ok;
    if (ok) ok = rename(temp.c_str(), file_.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

}  // namespace win::winmsg
