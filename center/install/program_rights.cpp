/*
 * Sets owners and modes across an installation from one ordered table. ApplyInstallationRights
 * walks InstallationRights and maps each entry to a host path below the program folder, or to the
 * driver file. It picks root or the desktop user as owner, then either makes a root folder or
 * fixes a file through SetFileRights. DesktopUser picks that user from what pkexec or sudo leave
 * in the environment, else from the console session. Files are changed through an open descriptor,
 * so the owner and mode land on the entry that was opened.
 */
#include "center/install/program_rights.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "platform/process/session_user.h"
#include "platform/root/machine_root.h"
#include "platform/root/unique_fd.h"

namespace nv {
namespace {
namespace fs = std::filesystem;

// "Update\" → "Update"; file names stay.
fs::path HostName(const std::string& entry) {
    // Only trailing backslashes go: "Info\" becomes "Info", while "" stays empty and, joined to
    // the program folder, names the folder itself.
    std::string name = entry;
    while (!name.empty() && name.back() == '\\') name.pop_back();
    return name;
}

// Unset, empty or partly numeric text gives nothing, and so does 0, so a root caller falls through
// to the next source. The upper bound leaves out (uid_t)-1, which fchown takes as "leave
// unchanged". Examples: "1000" gives 1000; "1000x" and "-1" (which strtoul wraps past the bound)
// give nothing.
std::optional<uid_t> UidFrom(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value == 0 || value > 0xFFFFFFFEul) return std::nullopt;
    return static_cast<uid_t>(value);
}

// Owner and mode of a plain file, never through a link: a link or another kind of entry is
// removed (the folder is root's, so nothing but root put it there, yet never follow it).
void SetFileRights(const fs::path& file, uid_t uid, gid_t gid, mode_t mode, bool createEmpty) {
    struct stat st {};
    if (lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        LogWarning("ApplyInstallationRights: " + file.string() + " is not a plain file; removed");
        if (unlink(file.c_str()) != 0) LogError("ApplyInstallationRights: cannot remove " + file.string());
    }
    // O_NOFOLLOW fails the open on a link that appeared after the lstat, and O_NONBLOCK keeps a
    // FIFO from blocking it. O_CREAT is added only for CreatedEmpty entries, and open filters
    // their mode through the umask, hence the fchmod below.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (createEmpty ? O_CREAT : 0);
    win::UniqueFd fd(::open(file.c_str(), flags, mode));
    if (!fd.IsOpen()) {
        // A missing file of a plain File entry is skipped without a log line.
        if (errno != ENOENT) LogError("ApplyInstallationRights: cannot open " + file.string() + ": " + std::strerror(errno));
        return;
    }
    if (fchown(fd.Get(), uid, gid) != 0 || fchmod(fd.Get(), mode) != 0)
        LogError("ApplyInstallationRights: cannot set the rights of " + file.string() + ": " + std::strerror(errno));
}

}  // namespace

// Function-local static, built on the first call and shared after. The folder's own entry comes
// first, so the folder exists before the files in it are opened or created.
const std::vector<RightsEntry>& InstallationRights() {
    static const std::vector<RightsEntry> table = {
        {"", RightsKind::Folder, RightsOwner::Root, 0755,
         "root runs its programs: no one else may add, rename or remove an entry"},
        {kCenterExe, RightsKind::File, RightsOwner::Root, 0755, "run by root (pkexec, the service after an update)"},
        {kServiceExe, RightsKind::File, RightsOwner::Root, 0755, "the service, run by root"},
        {kTrayExe, RightsKind::File, RightsOwner::Root, 0755,
         "started by the service in any user's session: no user may choose what another runs"},
        {kSystemDataFile, RightsKind::File, RightsOwner::Root, 0644, "the system definitions the service trusts"},
        {kUserDataFile, RightsKind::CreatedEmpty, RightsOwner::DesktopUser, 0644,
         "the custom list: its user rewrites it in place; others read it; the folder stays root's"},
        {kUserProcsFile, RightsKind::CreatedEmpty, RightsOwner::DesktopUser, 0644,
         "the learnt processes: the tray of its user writes it in place; others read it"},
        {kInfoFolder, RightsKind::Folder, RightsOwner::Root, 01777,
         "information pages any user's center downloads; sticky: no one replaces or removes another's file"},
        {kUpdateFolder, RightsKind::Folder, RightsOwner::Root, 01777,
         "downloaded packages; sticky; the service runs nothing from it whose signature fails"},
        {kDriverRightsPath, RightsKind::File, RightsOwner::Root, 0644, "loaded by root's filter manager"},
    };
    return table;
}

std::optional<uid_t> DesktopUser() {
    if (auto uid = UidFrom("PKEXEC_UID")) return uid;
    if (auto uid = UidFrom("SUDO_UID")) return uid;
    return win::SessionUser(win::ConsoleSessionId());
}

void ApplyInstallationRights(const fs::path& programFolder, const fs::path& driverFile,
                             std::optional<uid_t> desktopUser) {
    for (const RightsEntry& entry : InstallationRights()) {
        const bool isDriver = entry.path == kDriverRightsPath;
        // The driver's entry is a marker rather than a path below the folder, so driverFile takes
        // its place.
        const fs::path host = isDriver ? driverFile : programFolder / HostName(entry.path);
        uid_t uid = 0;
        gid_t gid = 0;
        // Root's entries, and the user's entries when no desktop user is known, keep uid and gid
        // 0.
        if (entry.owner == RightsOwner::DesktopUser && desktopUser) {
            uid = *desktopUser;
            gid = win::CredentialsOfUser(uid).gid;
        }
        // A folder goes to EnsureRootFolder with the entry's mode; a failure is logged with errno
        // and the loop goes on.
        if (entry.kind == RightsKind::Folder) {
            if (!win::EnsureRootFolder(host, entry.mode))
                LogError("ApplyInstallationRights: cannot make " + host.string() + ": " + std::strerror(errno));
            continue;
        }
        SetFileRights(host, uid, gid, entry.mode, entry.kind == RightsKind::CreatedEmpty);
    }
}

}  // namespace nv
