// What the package test reads from a Debian package and from the machine it installs on:
// the package's listing, control fields and scripts, mounts and processes of a root.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nvpkgtest {

// An exclusive flock on a file, held for the object's life.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// True when one of `files` was changed after `mark`, or `mark` or one of them is missing.
bool AnyNewerThan(const std::vector<std::filesystem::path>& files, const std::filesystem::path& mark);

// One line of `dpkg-deb -c`.
struct PackageEntry {
    std::string mode;   // as ls shows it: "-rwxr-xr-x", "drwxr-xr-x", "lrwxrwxrwx"
    std::string owner;  // "root/root"
    std::string target; // where a symbolic link points; empty otherwise
};

// The entries of `dpkg-deb -c` output by path ("./usr/lib/norvane/").
std::map<std::string, PackageEntry> ParseListing(const std::string& listing);

// True when something is mounted at `dir` or below it.
bool MountedBelow(const std::filesystem::path& dir);

// The processes other than this one whose environment names `root` as their machine root.
std::vector<pid_t> ProcessesOfRoot(const std::filesystem::path& root);

// The regular files below `dir` whose name or content holds `text`, ignoring ASCII case.
std::vector<std::filesystem::path> FilesMentioning(const std::filesystem::path& dir, const std::string& text);

}  // namespace nvpkgtest
