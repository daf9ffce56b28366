// Folders, window handles, window records and the shared name tables.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sstream>

#include "platform/root/machine_root.h"
#include "platform/winmsg/winmsg_internal.h"

namespace win::winmsg {
namespace fs = std::filesystem;

namespace {

thread_local WinMsgError t_error = WinMsgError::None;

// A folder of ours: a real directory (never a symbolic link). Its owner (or root) gives it
// the mode it should have; a shared folder of another user that is writable by all without
// the sticky bit is refused (whoever may write there could swap anyone's files).
bool EnsureDir(const fs::path& dir, mode_t mode) {
    if (mkdir(dir.c_str(), mode) == 0) {
        chmod(dir.c_str(), mode);  // mkdir applies the umask
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 07777) == mode) return true;
    if (st.st_uid == geteuid() || geteuid() == 0) return chmod(dir.c_str(), mode) == 0;
    return (st.st_mode & (S_ISVTX | S_IWOTH)) != S_IWOTH;
}

// For root, run/ is root's own (0755) and the given shared parents root's sticky folders,
// as the kernel objects keep them; what another user made in their place is set aside.
bool EnsureRunFolders(std::initializer_list<fs::path> sharedParents) {
    if (geteuid() != 0) {
        std::error_code ec;
        if (!fs::is_directory(RunDir(), ec)) MakeDirs(RunDir(), 0755);
        for (const auto& dir : sharedParents) MakeDirs(dir, 01777);  // the next step tells
        return true;
    }
    if (!EnsureRootFolder(RunDir(), 0755)) return false;
    for (const auto& dir : sharedParents) {
        if (!EnsureRootFolder(dir, 01777)) return false;
    }
    return true;
}

bool ReadAllFrom(int fd, std::string& text) {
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

bool ReadWholeFile(const fs::path& file, std::string& text) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    return fd && ReadAllFrom(fd.Get(), text);
}

// Opens dir/name for reading only when it is a plain file of `owner` with no other name (no
// link, no fifo, nothing another user planted under that name); -1 otherwise.
int OpenOwnedFile(int dirFd, const std::string& name, uid_t owner) {
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || st.st_nlink != 1) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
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
    if (!EnsureRunFolders({RunDir() / "session"}) || !EnsureDir(SessionObjectsDir(session), 01777) ||
        !EnsureDir(windows, 01777)) {
        return {};
    }
    return windows;
}

fs::path GlobalTablesDir() {
    fs::path dir = GlobalObjectsDir() / "winmsg";
    if (!EnsureRunFolders({GlobalObjectsDir(), dir}) || !EnsureDir(dir, 01777)) return {};
    return dir;
}

fs::path DesktopDir(uint32_t session) {
    fs::path windows = SessionWindowsDir(session, true);
    if (windows.empty()) return {};
    fs::path dir = windows / "desktop";
    return EnsureDir(dir, 01777) ? dir : fs::path();
}

int OpenRunFolder(const fs::path& dir) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const fs::path relative = dir.lexically_relative(RunDir());
    if (dir.empty() || relative.empty() || *relative.begin() == "..") {
        errno = EINVAL;
        return -1;
    }
    UniqueFd fd(open(RunDir().c_str(), kFlags));
    for (const auto& part : relative) {
        if (!fd || part == "." || part.empty()) continue;
        if (part == "..") {
            errno = EINVAL;
            return -1;
        }
        fd = UniqueFd(openat(fd.Get(), part.c_str(), kFlags));
    }
    return fd.Release();
}

std::string HandleName(HWND hwnd) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    return buf;
}

bool AllocateHandle(HWND& hwnd, uint64_t& sequence) {
    // A handle is drawn at random rather than from a shared counter, which another user
    // could lock or reset: the window's socket name keeps it unique in the session (a
    // handle in use is skipped). Handles step by 4 and stay below 2^31, so they fit a DWORD
    // and a signed int alike.
    uint32_t draw = 0;
    if (getrandom(&draw, sizeof draw, 0) != static_cast<ssize_t>(sizeof draw)) return false;
    constexpr uint64_t kRange = (0x7FFFFFFCu - kFirstHandle) / 4;
    hwnd = reinterpret_cast<HWND>(kFirstHandle + (draw % kRange) * 4);
    // Creation order across processes: the time of day in ns, rising within a process even
    // when the clock is set back.
    static std::atomic<uint64_t> last{0};
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t stamp = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    uint64_t previous = last.load();
    do {
        sequence = std::max(stamp, previous + 1);
    } while (!last.compare_exchange_weak(previous, sequence));
    return true;
}

std::string FormatRecord(const WindowRecord& r) {
    std::ostringstream out;
    out << "uid " << r.uid << "\npid " << r.pid << "\nstart " << r.startTime << "\nseq " << r.sequence << "\nclass "
        << Escape(r.className) << "\ntitle " << Escape(r.title) << "\n";
    return out.str();
}

bool ParseRecord(std::string_view text, WindowRecord& r) {
    bool haveUid = false, havePid = false, haveClass = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        std::string_view key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "uid") {
            haveUid = ParseInt(value, r.uid);
        } else if (key == "pid") {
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
    return haveUid && havePid && haveClass;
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

// The process runs as uid (its real, effective, saved or file-system uid); true when /proc
// does not tell (hidepid).
bool ProcessRunsAs(pid_t pid, uid_t uid) {
    std::string text;
    if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/status", text)) return true;
    size_t at = text.find("\nUid:");
    if (at == std::string::npos) return true;
    size_t end = text.find('\n', at + 1);
    std::istringstream in(text.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5));
    uid_t id = 0;
    while (in >> id) {
        if (id == uid) return true;
    }
    return false;
}

bool OwnerAlive(const WindowRecord& record) {
    std::string stat = "/proc/" + std::to_string(record.pid) + "/stat";
    if (access(stat.c_str(), F_OK) == 0) {
        uint64_t start = ProcessStartTime(record.pid);
        // A record that names another user's process is no window of that process.
        return start != 0 && start == record.startTime && ProcessRunsAs(record.pid, record.uid);
    }
    // /proc hides other users' processes when mounted with hidepid: ask the kernel instead.
    return kill(record.pid, 0) == 0 || errno == EPERM;
}

void RemoveWindowFiles(const fs::path& dir, const std::string& base) {
    UniqueFd dirFd(OpenRunFolder(dir));
    if (!dirFd) return;
    unlinkat(dirFd.Get(), (base + ".info").c_str(), 0);
    unlinkat(dirFd.Get(), (base + ".sock").c_str(), 0);
}

bool ReadWindowRecord(const fs::path& dir, const std::string& base, WindowRecord& record) {
    UniqueFd dirFd(OpenRunFolder(dir));
    UniqueFd fd(dirFd ? openat(dirFd.Get(), (base + ".info").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1);
    struct stat st {};
    std::string text;
    if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
    // A record speaks for its writer only (in the sticky folder nobody else can replace
    // it): one that names another uid is not believed.
    return ReadAllFrom(fd.Get(), text) && ParseRecord(text, record) && record.uid == st.st_uid;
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

bool SocketAddressAt(int dirFd, const std::string& name, sockaddr_un& addr, socklen_t& length) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
    if (dirFd < 0 || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

bool SocketAddress(const fs::path& dir, const std::string& name, sockaddr_un& addr,
                   socklen_t& length, UniqueFd& holder) {
    holder = UniqueFd(OpenRunFolder(dir));
    return SocketAddressAt(holder.Get(), name, addr, length);
}

// ---- shared tables ---------------------------------------------------------------------

namespace {

// The writer of "<table>.<uid>"; false for any other name (locks, temporary files).
bool IsWriterFile(std::string_view file, std::string_view table, uid_t& writer) {
    if (file.size() <= table.size() + 1 || file.substr(0, table.size()) != table || file[table.size()] != '.') {
        return false;
    }
    return ParseInt(file.substr(table.size() + 1), writer);
}

}  // namespace

void ParseTableRows(std::string_view text, uid_t writer, std::vector<TableRow>& rows) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        size_t tab3 = tab2 == std::string_view::npos ? tab2 : line.find('\t', tab2 + 1);
        if (tab3 == std::string_view::npos) continue;
        TableRow row;
        if (!ParseInt(line.substr(0, tab1), row.id, 16) ||
            !ParseInt(line.substr(tab1 + 1, tab2 - tab1 - 1), row.value) ||
            !ParseInt(line.substr(tab2 + 1, tab3 - tab2 - 1), row.stamp)) {
            continue;
        }
        row.name = Unescape(line.substr(tab3 + 1));
        row.writer = writer;
        rows.push_back(std::move(row));
    }
}

std::string FormatTableRows(const std::vector<TableRow>& rows) {
    std::string text;
    for (const auto& row : rows) {
        char id[16];
        std::snprintf(id, sizeof id, "%04X", row.id);
        text += std::string(id) + "\t" + std::to_string(row.value) + "\t" + std::to_string(row.stamp) + "\t" +
                Escape(row.name) + "\n";
    }
    return text;
}

namespace {

// This user's writer lock file, made 0600 so that no other user can open (and lock) it.
// Something another user planted under its name (a link, a file of theirs) is never used:
// root removes it, a user cannot.
int OpenOwnLock(int dirFd, const std::string& name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
        fd = openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & 077) == 0 && st.st_nlink == 1) {
            return fd;
        }
        if (fd >= 0) close(fd);
        if (geteuid() != 0) break;
        std::fprintf(stderr, "winmsg: %s was not root's own lock file; removed\n", name.c_str());
        if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) break;
    }
    errno = EACCES;
    return -1;
}

// Writes text to a new file of ours and renames it over dir/name in one step.
bool ReplaceFile(int dirFd, const std::string& name, const std::string& text) {
    const std::string temp = "." + name + ".tmp" + std::to_string(getpid());
    int fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST && unlinkat(dirFd, temp.c_str(), 0) == 0) {  // left by a dead process
        fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0644) == 0 && WriteAllTo(fd, text);  // our own new file: readable by all
    ok = (close(fd) == 0) && ok;
    if (ok) ok = renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0;
    if (!ok) unlinkat(dirFd, temp.c_str(), 0);
    return ok;
}

}  // namespace

void SharedTable::ReadRows(int dirFd, std::vector<TableRow>& rows) const {
    int scanFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scanFd < 0) return;
    DIR* scan = fdopendir(scanFd);
    if (scan == nullptr) {
        close(scanFd);
        return;
    }
    while (dirent* entry = readdir(scan)) {
        uid_t writer = 0;
        if (!IsWriterFile(entry->d_name, name_, writer)) continue;
        // A file planted under another user's name is not that user's rows.
        UniqueFd fd(OpenOwnedFile(dirFd, entry->d_name, writer));
        std::string text;
        if (fd && ReadAllFrom(fd.Get(), text)) ParseTableRows(text, writer, rows);
    }
    closedir(scan);
}

std::vector<TableRow> SharedTable::ReadAll() const {
    std::vector<TableRow> rows;
    UniqueFd dirFd(OpenRunFolder(dir_));
    if (dirFd) ReadRows(dirFd.Get(), rows);
    return rows;
}

bool SharedTable::Update(const Change& change) {
    UniqueFd dirFd(OpenRunFolder(dir_));
    if (!dirFd) return false;
    const uid_t self = geteuid();
    const std::string own = name_ + "." + std::to_string(self);
    UniqueFd lock(OpenOwnLock(dirFd.Get(), own + ".lock"));
    if (!lock) return false;
    // Lock: this user's writer lock of the table (flock on "<table>.<uid>.lock"), which only
    // processes of the same user can open.
    while (flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    std::vector<TableRow> all;
    ReadRows(dirFd.Get(), all);
    std::vector<TableRow> mine;
    std::copy_if(all.begin(), all.end(), std::back_inserter(mine), [&](const TableRow& row) { return row.writer == self; });
    if (!change(mine, all)) return true;
    for (auto& row : mine) row.writer = self;
    return ReplaceFile(dirFd.Get(), own, FormatTableRows(mine));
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
