/*
 * Opens registry folders and hive files only when each is the expected kind, is no link, and is
 * owned by the given uid; a file must also have exactly one link. Otherwise the code logs and
 * throws RegistryError with kErrorAccessDenied, or moves or removes the offending entry and tries
 * again. Each check runs fstat on the descriptor already opened with O_NOFOLLOW, so the entry
 * checked is the entry returned. Files are opened with openat relative to a folder descriptor, so
 * a renamed parent path cannot redirect them.
 */
#include "platform/registry/hive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/registry/registry.h"

namespace win::hive_files {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const std::string& text) {
    LogProblem(text);
    throw RegistryError(kErrorAccessDenied, text);
}

// Why an entry is not trusted, for the log.
std::string Describe(const struct stat& st, bool folderExpected) {
    // The reasons are tested in this order; when none of them applies, the owner must have been
    // the mismatch.
    if (S_ISLNK(st.st_mode)) return "a link";
    if (folderExpected && !S_ISDIR(st.st_mode)) return "not a folder";
    if (!folderExpected && !S_ISREG(st.st_mode)) return "not a plain file";
    if (!folderExpected && st.st_nlink > 1) return "a file with " + std::to_string(st.st_nlink) + " links";
    return "owned by uid " + std::to_string(st.st_uid);
}

void SetMode(int fd, const struct stat& st, mode_t mode, const fs::path& path) {
    // Masking with 07777 compares the setuid, setgid and sticky bits too. The mode is changed only
    // on entries the effective uid owns.
    if ((st.st_mode & 07777) == mode || st.st_uid != geteuid()) return;
    if (fchmod(fd, mode) != 0) Refuse("cannot set the mode of " + path.string() + ": " + std::strerror(errno));
}

UniqueFd OpenFolder(const fs::path& dir) {
    return UniqueFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

void LogProblem(const std::string& text) { std::fprintf(stderr, "registry: %s\n", text.c_str()); }

UniqueFd OpenOwnFolder(const fs::path& dir, uid_t owner, mode_t mode, bool create, IfForeign foreign) {
    // Two rounds: after a foreign folder is moved aside, the second round creates a fresh one.
    // Failing again leads to refusal.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (create && mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
            Refuse("cannot create registry folder " + dir.string() + ": " + std::strerror(errno));
        }
        UniqueFd fd = OpenFolder(dir);
        struct stat st {};
        if (!fd) {
            // A missing folder when not creating yields an empty descriptor, not an error.
            if (errno == ENOENT && !create) return {};
            // Open failed for some other reason, such as a link refused by O_NOFOLLOW; lstat
            // records what is there for the message.
            if (lstat(dir.c_str(), &st) != 0) {
                Refuse("cannot open registry folder " + dir.string() + ": " + std::strerror(errno));
            }
        } else if (fstat(fd.Get(), &st) != 0) {
            Refuse("cannot inspect registry folder " + dir.string() + ": " + std::strerror(errno));
        }
        if (fd && S_ISDIR(st.st_mode) && st.st_uid == owner) {
            SetMode(fd.Get(), st, mode, dir);
            return fd;
        }
        std::string what = "registry folder " + dir.string() + " is " + Describe(st, true);
        // Moving aside happens only when creating and when the caller did not ask to refuse.
        if (foreign == IfForeign::Refuse || !create) Refuse(what + "; it is left as it is");
        fs::path aside = dir;
        // For example, "…/HKLM" under pid 4242 becomes "…/HKLM.untrusted.4242".
        aside += ".untrusted." + std::to_string(getpid());
        LogProblem(what + "; moved to " + aside.string());
        if (rename(dir.c_str(), aside.c_str()) != 0) Refuse(what + " and cannot be moved: " + std::strerror(errno));
    }
    Refuse("registry folder " + dir.string() + " keeps being replaced");
}

UniqueFd OpenOwnFile(int folder, const fs::path& folderPath, const std::string& name, uid_t owner, mode_t mode,
                     bool create, bool replace) {
    const fs::path path = folderPath / name;
    int exclusive = 0;
    // The first round opens any existing file. After a bad file is removed, O_EXCL makes the next
    // round accept only a file this call creates.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_NONBLOCK: a named pipe planted here must not hold the opener.
        int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT | exclusive : 0);
        UniqueFd fd(openat(folder, name.c_str(), flags, mode));
        struct stat st {};
        if (!fd) {
            if (errno == ENOENT && !create) return {};
            // EEXIST only arises in O_EXCL rounds.
            if (errno == EEXIST) continue;  // made by another process in between: look again
            if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                Refuse("cannot open registry hive " + path.string() + ": " + std::strerror(errno));
            }
        } else if (fstat(fd.Get(), &st) != 0) {
            Refuse("cannot inspect registry hive " + path.string() + ": " + std::strerror(errno));
        }
        // Requiring one link keeps writes from reaching another file through a hard link.
        if (fd && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == owner) {
            SetMode(fd.Get(), st, mode, path);
            return fd;
        }
        std::string what = "registry file " + path.string() + " is " + Describe(st, false);
        if (!replace) Refuse(what + "; it is left as it is");
        LogProblem(what + "; it is replaced");
        // ENOENT means the file is already gone, which is fine; a folder here cannot be unlinked
        // without AT_REMOVEDIR, so it leads to refusal.
        if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            Refuse(what + " and cannot be removed: " + std::strerror(errno));
        }
        create = true;
        exclusive = O_EXCL;
    }
    Refuse("registry file " + path.string() + " keeps being replaced");
}

void RemoveIfNotPlainFile(int folder, const fs::path& folderPath, const std::string& name) {
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // Missing entries and single-link plain files are left alone.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) return;
    const fs::path path = folderPath / name;
    LogProblem("registry file " + path.string() + " is " + Describe(st, false) + "; it is removed");
    // Folders need AT_REMOVEDIR; a folder that is not empty fails, and that failure is only
    // logged.
    int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
    if (unlinkat(folder, name.c_str(), flags) != 0 && errno != ENOENT) {
        LogProblem("cannot remove " + path.string() + ": " + std::strerror(errno));
    }
}

}  // namespace win::hive_files
