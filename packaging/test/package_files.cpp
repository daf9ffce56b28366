/*
 * Helpers for the packaging tests that look at files, mounts and processes on the host. FileLock
 * holds an exclusive flock on a file for the object's lifetime, so that test runs using the same
 * file take turns. AnyNewerThan compares modification times against a mark file, and ParseListing
 * turns a long listing into a map from path to mode, owner and link target. MountedBelow,
 * ProcessesOfRoot and FilesMentioning scan /proc and a directory tree for mounts, processes and
 * files tied to a root or to some text. The functions share no state and can be called in any
 * order.
 */
#include "packaging/test/package_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "testing/file_text.h"

namespace nvpkgtest {
namespace fs = std::filesystem;

// Opens or creates the file with mode 0644 and close-on-exec, then blocks in flock until the
// exclusive lock is held.
FileLock::FileLock(const fs::path& file) : fd_(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) == 0) return;
    // errno is saved before close, which can change it, so the exception reports the failing open
    // or flock.
    const int error = errno;
    if (fd_ >= 0) close(fd_);
    throw std::system_error(error, std::generic_category(), "cannot lock " + file.string());
}

// Closing the descriptor also releases the flock.
FileLock::~FileLock() { close(fd_); }

// A missing mark, or any file whose time cannot be read, counts as newer; equal times do not.
bool AnyNewerThan(const std::vector<fs::path>& files, const fs::path& mark) {
    std::error_code ec;
    const auto marked = fs::last_write_time(mark, ec);
    if (ec) return true;
    for (const auto& file : files) {
        const auto changed = fs::last_write_time(file, ec);
        if (ec || changed > marked) return true;
    }
    return false;
}

std::map<std::string, PackageEntry> ParseListing(const std::string& listing) {
    std::map<std::string, PackageEntry> entries;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string size, date, time, path, arrow;
        PackageEntry entry;
        // Lines with fewer than six fields are skipped; size, date and time are read only to reach
        // the path.
        if (!(fields >> entry.mode >> entry.owner >> size >> date >> time >> path)) continue;
        // A target is read only after a "->" token; a later line for the same path replaces the
        // earlier one.
        if (fields >> arrow && arrow == "->") fields >> entry.target;
        entries[path] = entry;
    }
    return entries;
}

bool MountedBelow(const fs::path& dir) {
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string top = dir.string();
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, source, point;
        // The fifth field of mountinfo is the mount point.
        if (!(fields >> id >> parent >> device >> source >> point)) continue;
        // Matches the directory itself or a path under it; the added "/" keeps "/a/bc" from
        // matching "/a/b".
        if (point == top || point.rfind(top + "/", 0) == 0) return true;
    }
    return false;
}

std::vector<pid_t> ProcessesOfRoot(const fs::path& root) {
    const std::string wanted = "NORVANE_ROOT=" + root.string();
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries under /proc are processes; the test's own process is skipped.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid()) continue;
        std::string environ = nvtest::ReadFileText(entry.path() / "environ");
        std::istringstream vars(environ);
        // The environment is NUL-separated, and only an entry equal to the whole wanted string
        // counts.
        for (std::string var; std::getline(vars, var, '\0');) {
            if (var == wanted) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

namespace {
std::string Lower(std::string text) {
    // The unsigned char parameter keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
}  // namespace

std::vector<fs::path> FilesMentioning(const fs::path& dir, const std::string& text) {
    std::vector<fs::path> found;
    std::error_code ec;
    const std::string wanted = Lower(text);
    // Unreadable directories are skipped; any other error ends the walk and returns what was found
    // so far.
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A path counts if its file name or, for regular files, its content contains the text,
        // ignoring ASCII case.
        if (Lower(it->path().filename().string()).find(wanted) != std::string::npos ||
            (it->is_regular_file() && Lower(nvtest::ReadFileText(it->path())).find(wanted) != std::string::npos)) {
            found.push_back(it->path());
        }
    }
    return found;
}

}  // namespace nvpkgtest
