/*
 * Decides whether a file or folder could have been written by a user other than root, then opens
 * the file only when none could. OpenRootOnlyFile resolves the path, checks each folder above it
 * through FolderChainProblem, then opens the file and checks it again through the descriptor.
 * TFileDescriptor owns the result and closes it.
 */
#include "service/host/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nv {
namespace fs = std::filesystem;

namespace {

// Why a non-root user could change this entry (a folder or the file), or empty.
std::string WriterProblem(const fs::path& path, const struct stat& st, bool folder) {
    const char* what = folder ? "folder " : "file ";
    // Ownership is checked first, so a non-root owner is reported even when no write bit is set,
    // since an owner can change its own modes.
    if (st.st_uid != 0) return what + path.string() + " is owned by uid " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
    // A sticky folder of root lets others add entries but not replace root's.
    if (folder && (st.st_mode & S_ISVTX) != 0) return {};
    // When both group and other write bits are set, other-user write is the one named.
    return what + path.string() + ((st.st_mode & S_IWOTH) != 0 ? " is writable by other users"
                                                              : " is writable by its group");
}

}  // namespace

TFileDescriptor::~TFileDescriptor() {
    if (fd_ >= 0) close(fd_);
}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept {
    if (this != &other) {
        // The held descriptor is closed before taking over the other one, and the -1 left in the
        // source keeps it from being closed twice.
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::string FolderChainProblem(const fs::path& folderPath) {
    std::error_code ec;
    fs::path real = fs::canonical(folderPath, ec);
    if (ec) return "cannot resolve " + folderPath.string() + ": " + ec.message();
    // Every folder from the given one up to "/", on the real path (no links left).
    for (fs::path folder = real;; folder = folder.parent_path()) {
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0) return "cannot inspect folder " + folder.string() + ": " + std::strerror(errno);
        if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
        if (std::string problem = WriterProblem(folder, st, true); !problem.empty()) return problem;
        // The parent of "/" is "/" itself, so the walk ends right after the root folder has been
        // checked.
        if (folder == folder.root_path() || folder.parent_path() == folder) return {};
    }
}

TFileDescriptor OpenRootOnlyFile(const fs::path& hostPath, std::string& why) {
    std::error_code ec;
    fs::path real = fs::canonical(hostPath, ec);
    if (ec) {
        why = "cannot resolve " + hostPath.string() + ": " + ec.message();
        return {};
    }
    why = FolderChainProblem(real.parent_path());
    if (!why.empty()) return {};
    // O_NONBLOCK keeps the open from waiting on a FIFO before the S_ISREG check rejects it.
    TFileDescriptor fd(open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        why = "cannot open " + real.string() + ": " + std::strerror(errno);
        return {};
    }
    struct stat st {};
    // fstat on the descriptor describes the object actually opened, not whatever the path names by
    // then.
    if (fstat(fd.get(), &st) != 0) {
        why = "cannot inspect " + real.string() + ": " + std::strerror(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        why = real.string() + " is not a plain file";
        return {};
    }
    if (std::string problem = WriterProblem(real, st, false); !problem.empty()) {
        why = problem;
        return {};
    }
    why.clear();
    return fd;
}

}  // namespace nv
