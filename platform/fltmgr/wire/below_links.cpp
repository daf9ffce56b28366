/*
 * Publishes, checks and opens the per-drive links in BelowDir. A host calls PublishBelow to point
 * <letter> at its own /proc fd entry for the drive's directory, and WithdrawBelow or ClearBelow to
 * drop links. DriveDirBelowFilters trusts a link only while its target names a root-owned
 * nv_fltmgr_host process and still resolves to a directory. OpenEntryBelowFilters opens that
 * directory, or the plain host directory when no link serves, with links followed, then opens the
 * rest of the path with none.
 */
#include "platform/fltmgr/wire/below_links.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/drives/drives.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"

namespace win::flt {
namespace fs = std::filesystem;

namespace {

// The letter is upper-cased, so 'c' and 'C' share one link; it goes through unsigned char because
// toupper on a negative char is undefined.
fs::path LinkOf(char letter) {
    return BelowDir() / std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

// Whether a link target is "/proc/<pid>/fd/<n>" of a live filter-manager host.
bool IsLiveHostDescriptor(const fs::path& target) {
    auto it = target.begin();
    // Checks the components in order: '/', then 'proc', then the pid; nothing after the pid is
    // looked at here.
    if (it == target.end() || *it != "/" || ++it == target.end() || *it != "proc" || ++it == target.end()) return false;
    const std::string pid = it->string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return false;
    // A process of root's: after a host died, its pid may be another user's process.
    struct stat st {};
    if (stat((fs::path("/proc") / pid).c_str(), &st) != 0 || st.st_uid != 0) return false;
    std::error_code ec;
    // The exe link is read under the same /proc/<pid>, so a pid that has gone away fails here or
    // at stat and gives false.
    fs::path exe = fs::read_symlink(fs::path("/proc") / pid / "exe", ec);
    return !ec && exe.filename() == "nv_fltmgr_host";
}

// openat2 resolving beneath dirFd without following any link; a link at the end is opened
// as the link (O_PATH | O_NOFOLLOW).
int OpenBeneathWithoutLinks(int dirFd, const fs::path& relative) {
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    // RESOLVE_BENEATH keeps every step inside dirFd and RESOLVE_NO_SYMLINKS fails on any link met
    // on the way, while O_PATH with O_NOFOLLOW lets a final link be opened as itself.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string name = relative.empty() ? std::string(".") : relative.string();
    long fd;
    // openat2 can fail with EAGAIN when a rename elsewhere races the walk, so the loop retries;
    // any other failure returns -1 with errno set.
    while ((fd = syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof how)) < 0 && errno == EAGAIN) {
    }
    return static_cast<int>(fd);
}

}  // namespace

fs::path BelowDir() { return FltmgrDir() / "below"; }

bool PublishBelow(char letter, int dirFd) {
    if (!EnsureRootFolder(BelowDir(), 0700)) return false;
    // The target names this process's descriptor: pid 812 and fd 7 give /proc/812/fd/7, usable by
    // readers only while that descriptor stays open.
    std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(dirFd);
    fs::path link = LinkOf(letter);
    fs::path temporary = link;
    temporary += ".new";
    std::error_code ec;
    // A .new left by an earlier attempt would make symlink fail with EEXIST.
    fs::remove(temporary, ec);
    // rename puts the new link over the old one in one step, so a reader sees either the old
    // target or the new one, never no link.
    if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
        // fs::remove may change errno, so the cause of the failure is kept for the caller.
        int error = errno;
        fs::remove(temporary, ec);
        errno = error;
        return false;
    }
    return true;
}

std::error_code WithdrawBelow(char letter) {
    std::error_code ec;
    fs::remove(LinkOf(letter), ec);
    return ec;
}

std::error_code ClearBelow() {
    std::error_code ec;
    fs::remove_all(BelowDir(), ec);
    return ec;
}

std::optional<fs::path> DriveDirBelowFilters(char letter) {
    std::error_code ec;
    fs::path link = LinkOf(letter);
    fs::path target = fs::read_symlink(link, ec);
    // The target's text is checked before anything is opened through it, so a link left by a dead
    // host is not followed.
    if (ec || !IsLiveHostDescriptor(target)) return std::nullopt;
    // is_directory follows the link through /proc, so it is false once the host closed the
    // descriptor or it no longer names a directory.
    if (!fs::is_directory(link, ec)) return std::nullopt;
    // The link path itself is returned, not its target, so opening it goes through the host's
    // descriptor.
    return link;
}

}  // namespace win::flt

namespace win::flt {

win::UniqueFd OpenEntryBelowFilters(std::string_view drivePath) {
    // Only paths starting with a letter and ':' are taken; anything shorter or without the colon
    // gives an invalid descriptor.
    if (drivePath.size() < 2 || drivePath[1] != ':') return {};
    std::optional<fs::path> base;
    // The lambda picks the base for the drive, below the filter when a link is published and
    // otherwise the drive's hostDir, keeps it in base for the steps below and hands it back to
    // DrivePathToHost.
    auto host = DrivePathToHost(drivePath, [&](const Drive& drive) {
        base = DriveDirBelowFilters(drive.letter);
        if (!base) base = drive.hostDir;
        return base;
    });
    if (!host || !base) return {};
    // The drive's own directory is root's to set: it may be reached through links.
    win::UniqueFd dir(open(base->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.IsOpen()) return {};
    // For base <below>/C and host <below>/C/a/b.txt the relative path is a/b.txt; an empty result
    // or a leading '..' means host lies outside base, and it is refused.
    const fs::path relative = host->lexically_relative(*base);
    if (relative.empty() || *relative.begin() == "..") return {};
    // The walk starts at dir, so the drive's own directory is the only place where links were
    // followed.
    return win::UniqueFd(OpenBeneathWithoutLinks(dir.Get(), relative));
}

}  // namespace win::flt
