#include "platform/process/root_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace win {
namespace fs = std::filesystem;

namespace {

// Links followed in one walk at most, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// Why a non-root user could change this entry (a folder or the file), or empty.
std::string WriterProblem(const std::string& path, const struct stat& st, bool folder) {
    const char* what = folder ? "folder " : "file ";
    if (st.st_uid != 0) return what + path + " is owned by uid " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
    // A sticky folder of root lets others add entries but not replace root's.
    if (folder && (st.st_mode & S_ISVTX) != 0) return {};
    return what + path + ((st.st_mode & S_IWOTH) != 0 ? " is writable by other users" : " is writable by its group");
}

std::deque<std::string> NamesOf(const fs::path& path) {
    std::deque<std::string> names;
    for (const auto& part : path.relative_path()) names.push_back(part.string());
    return names;
}

// The walk's state: the folder reached (already checked) and its path for messages.
struct Walk {
    UniqueFd folder;
    std::string where;
    std::string why;

    bool Fail(std::string reason) {
        why = std::move(reason);
        return false;
    }
    // Back to "/", checked like any folder.
    bool StartAtRoot() {
        folder = UniqueFd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        where = "/";
        struct stat st {};
        if (!folder.IsOpen() || fstat(folder.Get(), &st) != 0) return Fail(std::string("cannot open /: ") + std::strerror(errno));
        if (std::string problem = WriterProblem(where, st, true); !problem.empty()) return Fail(problem);
        return true;
    }
};


// The walk itself: the O_PATH descriptor of the file (or, with wantFolder, the folder) at
// hostPath when only root can change it and every folder above it.
UniqueFd WalkRootOnly(const fs::path& hostPath, bool wantFolder, std::string& why) {
    if (!hostPath.is_absolute()) {
        why = hostPath.string() + " is not an absolute path";
        return {};
    }
    Walk walk;
    if (!walk.StartAtRoot()) {
        why = walk.why;
        return {};
    }
    std::deque<std::string> names = NamesOf(hostPath);
    int links = 0;
    while (!names.empty()) {
        const std::string name = names.front();
        names.pop_front();
        if (name.empty() || name == ".") continue;
        const std::string path = (fs::path(walk.where) / name).lexically_normal().string();
        UniqueFd entry(openat(walk.folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!entry.IsOpen() || fstat(entry.Get(), &st) != 0) {
            why = "cannot open " + path + ": " + std::strerror(errno);
            return {};
        }
        if (S_ISLNK(st.st_mode)) {
            // It lies in a checked folder; in a sticky one any user may add a link, so the
            // link itself must be root's too.
            if (st.st_uid != 0) {
                why = "link " + path + " is owned by uid " + std::to_string(st.st_uid);
                return {};
            }
            if (++links > kMaxLinks) {
                why = "too many links on the way to " + hostPath.string();
                return {};
            }
            char target[4096];
            ssize_t n = readlinkat(entry.Get(), "", target, sizeof target - 1);
            if (n <= 0) {
                why = "cannot read the link " + path + ": " + std::strerror(errno);
                return {};
            }
            fs::path to(std::string(target, static_cast<size_t>(n)));
            std::deque<std::string> rest = NamesOf(to);
            names.insert(names.begin(), rest.begin(), rest.end());
            if (to.is_absolute() && !walk.StartAtRoot()) {
                why = walk.why;
                return {};
            }
            continue;
        }
        const bool last = names.empty();
        if (!last || S_ISDIR(st.st_mode)) {
            if (!S_ISDIR(st.st_mode)) {
                why = path + " is not a folder";
                return {};
            }
            if (std::string problem = WriterProblem(path, st, true); !problem.empty()) {
                why = problem;
                return {};
            }
            if (last) {
                if (wantFolder) {
                    why.clear();
                    return entry;
                }
                why = path + " is not a plain file";
                return {};
            }
            walk.folder = std::move(entry);
            walk.where = path;
            continue;
        }
        if (!S_ISREG(st.st_mode) || wantFolder) {
            why = path + (wantFolder ? " is not a folder" : " is not a plain file");
            return {};
        }
        if (std::string problem = WriterProblem(path, st, false); !problem.empty()) {
            why = problem;
            return {};
        }
        why.clear();
        return entry;
    }
    if (wantFolder) {  // "/" itself
        why.clear();
        return std::move(walk.folder);
    }
    why = hostPath.string() + " names no file";
    return {};
}

}  // namespace

UniqueFd OpenRootOnlyPath(const fs::path& hostPath, std::string& why) { return WalkRootOnly(hostPath, false, why); }

std::string RootOnlyFolderProblem(const fs::path& folder) {
    std::string why;
    WalkRootOnly(folder, true, why);
    return why;
}

UniqueFd OpenRootOnlyFile(const fs::path& hostPath, std::string& why) {
    UniqueFd checked = OpenRootOnlyPath(hostPath, why);
    if (!checked.IsOpen()) return {};
    // Reopening the checked descriptor reads the checked inode, whatever the name holds now.
    const std::string self = "/proc/self/fd/" + std::to_string(checked.Get());
    UniqueFd fd(open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsOpen()) why = "cannot open " + hostPath.string() + ": " + std::strerror(errno);
    return fd;
}

bool ProcessRunsRootOnlyFile(pid_t pid, const fs::path& hostPath) {
    if (pid <= 0) return false;
    const std::string exeLink = "/proc/" + std::to_string(pid) + "/exe";
    UniqueFd exe(open(exeLink.c_str(), O_PATH | O_CLOEXEC));
    struct stat running {};
    if (!exe.IsOpen() || fstat(exe.Get(), &running) != 0) return false;
    std::string why;
    UniqueFd file = OpenRootOnlyPath(hostPath, why);
    struct stat trusted {};
    if (!file.IsOpen() || fstat(file.Get(), &trusted) != 0) return false;
    return running.st_dev == trusted.st_dev && running.st_ino == trusted.st_ino;
}

}  // namespace win
