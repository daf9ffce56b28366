/*
 * Keeps a drive map as one symbolic link per letter in DosDevicesDir() and translates between
 * drive paths and host paths. ListDrives reads the links through ReadDrive, sorts them by letter
 * and caches the result under a mutex until the folder's identity or times change. Every query and
 * conversion goes through ListDrives. AddDrive and RemoveDrive change links, which changes the
 * folder's times, so the next ListDrives reads again.
 */
#include "platform/drives/drives.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "platform/root/machine_root.h"
#include "platform/text/char_case.h"

namespace win {
namespace fs = std::filesystem;

namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Links are always named in lower case, so 'C' and 'c' name the same link "c:".
fs::path LinkOf(char letter) { return DosDevicesDir() / (std::string(1, Lower(letter)) + ":"); }

// Volume numbers follow the letter, so a drive keeps its device name for as long as it keeps
// its letter: A: is volume 1, C: volume 3.
std::string DeviceNameOf(char letter) {
    // For example, 'e' gives 'E' - 'A' + 1 = 5, so the name is \Device\HarddiskVolume5.
    return "\\Device\\HarddiskVolume" + std::to_string(Upper(letter) - 'A' + 1);
}

// z: is the host's own file system, shown as a network drive the filter never attaches to.
DriveType TypeOf(char letter) { return Upper(letter) == 'Z' ? DriveType::Remote : DriveType::Fixed; }

// Any name other than one letter and a colon, any non-link and any unreadable link gives nullopt,
// and ReadDrives skips it.
std::optional<Drive> ReadDrive(const fs::path& link) {
    std::string name = link.filename().string();
    if (name.size() != 2 || name[1] != ':' || !IsLetter(name[0])) return std::nullopt;
    std::error_code ec;
    if (!fs::is_symlink(link, ec)) return std::nullopt;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return std::nullopt;
    // A relative target counts from the link's folder, so "../drive_c" becomes a drive_c folder
    // beside dosdevices. weakly_canonical resolves symlinks even when trailing parts do not exist.
    fs::path resolved = fs::weakly_canonical(target.is_absolute() ? target : link.parent_path() / target, ec);
    if (ec) return std::nullopt;
    char letter = Upper(name[0]);
    return Drive{letter, target, resolved, DeviceNameOf(letter), TypeOf(letter)};
}

std::vector<std::string> SplitComponents(std::string_view rest) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = rest.size();
        if (end > start) parts.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The component as spelled on disk: exact first, else the first case-insensitive match.
std::string MatchComponent(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (fs::exists(dir / name, ec)) return name;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (EqualsIgnoreCase(candidate, name)) return candidate;
    }
    // When nothing matches or the folder cannot be read, the name is kept as written, so paths to
    // files not yet created can still be built.
    return name;
}

}  // namespace

namespace {

std::vector<Drive> ReadDrives(const fs::path& dosDevices) {
    std::vector<Drive> drives;
    std::error_code ec;
    for (fs::directory_iterator it(dosDevices, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto drive = ReadDrive(it->path())) drives.push_back(*drive);
    }
    // Directory order is unspecified, so the drives are sorted into letter order.
    std::sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return drives;
}

// The drive map is read on every path conversion (the service does several per file
// operation it is asked about), so it is kept while dosdevices/ stays as it was: adding,
// replacing or removing a link changes the folder's times. Times are coarse (a few
// milliseconds), so a folder changed within the last 50 ms is read afresh every time.
struct DriveMapCache {
    std::mutex lock;  // guards everything below
    fs::path dir;
    // Device and inode tell a replaced folder apart from the old one even when its times match.
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    std::vector<Drive> drives;
    // Stays false until the first read, and whenever the last read saw a folder changed within the
    // 50 ms window.
    bool valid = false;
};

DriveMapCache& Cache() {
    static DriveMapCache cache;
    return cache;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool ChangedLately(const struct stat& st) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    constexpr int64_t kSettled = 50'000'000;
    // For example, a folder modified 20 ms before this call gives 20,000,000 ns < kSettled, so the
    // map read now is not kept. Either time alone is enough.
    return ns(now) - ns(st.st_mtim) < kSettled || ns(now) - ns(st.st_ctim) < kSettled;
}

}  // namespace

std::vector<Drive> ListDrives() {
    const fs::path dir = DosDevicesDir();
    struct stat st{};
    // A folder that cannot be stat'ed gives no drives and leaves the cache as it was.
    if (stat(dir.c_str(), &st) != 0) return {};
    DriveMapCache& cache = Cache();
    std::lock_guard guard(cache.lock);
    if (cache.valid && cache.dir == dir && cache.dev == st.st_dev && cache.ino == st.st_ino &&
        SameTime(cache.mtime, st.st_mtim) && SameTime(cache.ctime, st.st_ctim)) {
        return cache.drives;
    }
    // The stored times are the ones stat saw before the read, so a change made during the read
    // makes the next call read again.
    std::vector<Drive> drives = ReadDrives(dir);
    cache.valid = !ChangedLately(st);
    cache.dir = dir;
    cache.dev = st.st_dev;
    cache.ino = st.st_ino;
    cache.mtime = st.st_mtim;
    cache.ctime = st.st_ctim;
    cache.drives = drives;
    return drives;
}

std::optional<Drive> FindDrive(char letter) {
    if (!IsLetter(letter)) return std::nullopt;
    for (Drive& drive : ListDrives()) {
        if (drive.letter == Upper(letter)) return drive;
    }
    return std::nullopt;
}

void AddDrive(char letter, const fs::path& hostDir) {
    // Checks made before any link is touched throw runtime_error. The link calls below throw
    // filesystem_error, which derives from runtime_error.
    if (!IsLetter(letter)) throw std::runtime_error(std::string("not a drive letter: ") + letter);
    std::error_code ec;
    if (!fs::is_directory(hostDir, ec)) throw std::runtime_error("not a directory: " + hostDir.string());
    if (!MakeDirs(DosDevicesDir(), 0755)) throw std::runtime_error("cannot create " + DosDevicesDir().string());
    // The link is made beside its final name and renamed over it, so the drive never vanishes.
    fs::path link = LinkOf(letter);
    // The process id keeps the temporary names of concurrent processes apart, and any leftover
    // from an earlier attempt is removed first.
    fs::path tmp = link.string() + ".new" + std::to_string(getpid());
    fs::remove(tmp, ec);
    fs::create_directory_symlink(hostDir, tmp);
    // rename replaces an existing link for the letter in one step.
    fs::rename(tmp, link);
}

bool RemoveDrive(char letter) {
    if (!IsLetter(letter)) return false;
    std::error_code ec;
    // Only a symbolic link is removed; anything else under that name gives false.
    if (!fs::is_symlink(LinkOf(letter), ec)) return false;
    return fs::remove(LinkOf(letter), ec);
}

std::vector<std::string> GetLogicalDriveStrings() {
    std::vector<std::string> roots;
    for (const auto& d : ListDrives()) roots.push_back(std::string(1, d.letter) + ":\\");
    return roots;
}

DriveType GetDriveType(std::string_view rootPath) {
    // Only the first two characters are checked, so "C:", "c:\" and "C:\Windows" all name drive C.
    if (rootPath.size() < 2 || rootPath[1] != ':' || !IsLetter(rootPath[0])) return DriveType::NoRootDir;
    auto drive = FindDrive(rootPath[0]);
    return drive ? drive->type : DriveType::NoRootDir;
}

// Compares the drive with every other fixed drive. If S is drive_c/Users/Shared and C is drive_c,
// lexically_relative gives "Users/Shared", so S is substituted; D at data gives "../data" and is
// skipped. When two drives share a folder, only the higher letter counts as substituted. Remote
// drives are skipped on both sides.
bool IsSubstitutedDrive(char letter) {
    auto drive = FindDrive(letter);
    if (!drive || drive->type != DriveType::Fixed) return false;
    for (const Drive& other : ListDrives()) {
        if (other.letter == drive->letter || other.type != DriveType::Fixed) continue;
        if (other.hostDir == drive->hostDir) {
            if (other.letter < drive->letter) return true;
            continue;
        }
        auto rel = drive->hostDir.lexically_relative(other.hostDir);
        if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
}

std::string QueryDosDevice(std::string_view driveName) {
    if (driveName.empty()) return {};
    auto drive = FindDrive(driveName[0]);
    return drive ? drive->deviceName : std::string();
}

std::optional<fs::path> DrivePathToHost(std::string_view winPath) { return DrivePathToHost(winPath, {}); }

std::optional<fs::path> DrivePathToHost(std::string_view winPath, const DriveDirView& view) {
    // The "\\?\" prefix is dropped, so "\\?\C:\Windows" is read as "C:\Windows". UNC paths fail
    // the letter check below.
    if (winPath.rfind("\\\\?\\", 0) == 0) winPath.remove_prefix(4);
    if (winPath.size() < 2 || winPath[1] != ':' || !IsLetter(winPath[0])) return std::nullopt;
    auto drive = FindDrive(winPath[0]);
    if (!drive) return std::nullopt;
    fs::path host = drive->hostDir;
    if (view) {
        if (auto dir = view(*drive)) host = std::move(*dir);
    }
    std::vector<std::string> kept;  // components below the drive, after "." and ".."
    for (auto& part : SplitComponents(winPath.substr(2))) {
        if (part == ".") continue;
        // ".." drops the last kept part and does nothing at the top, so "C:\..\..\etc\passwd"
        // keeps {"etc", "passwd"}.
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    // Each part is matched inside the folder built so far, so case-insensitive matches follow the
    // real tree. After a missing part, the later parts stay as written.
    for (const auto& part : kept) host /= MatchComponent(host, part);
    return host;
}

std::optional<std::string> HostToDrivePath(const fs::path& hostPath) {
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::absolute(hostPath, ec), ec);
    if (ec) return std::nullopt;
    std::optional<Drive> best;
    size_t bestLength = 0;
    for (const auto& drive : ListDrives()) {
        // Comparison is per path element, so /r/drive_c does not match /r/drive_cx.
        auto [dirEnd, pathIt] = std::mismatch(drive.hostDir.begin(), drive.hostDir.end(), path.begin(), path.end());
        if (dirEnd != drive.hostDir.end()) continue;
        size_t length = static_cast<size_t>(std::distance(drive.hostDir.begin(), drive.hostDir.end()));
        // The host file system drive (z:) is the last resort.
        bool better = !best || (drive.type != DriveType::Remote && best->type == DriveType::Remote) ||
                      (drive.type == best->type && length > bestLength);
        // A non-remote drive beats z: whatever the lengths. Among drives of one type the longer
        // folder wins, and on a tie the earlier, lower letter stays.
        if (better) {
            best = drive;
            bestLength = length;
        }
    }
    if (!best) return std::nullopt;
    std::string out(1, best->letter);
    out += ":";
    auto rest = path.begin();
    std::advance(rest, static_cast<long>(bestLength));
    for (; rest != path.end(); ++rest) {
        if (rest->empty()) continue;
        out += "\\" + rest->string();
    }
    // When nothing lies below the drive folder, the result is the root, "C:\".
    if (out.size() == 2) out += "\\";
    return out;
}

}  // namespace win
