// Opening a file that the service may run as root: only when no user but root could have
// written it. The file must be a plain file owned by root and writable by nobody else, and
// every folder of its real path, from "/" down, must be owned by root and writable by
// nobody else, or else be a sticky folder owned by root (as /tmp is), in which other users
// may add entries but cannot rename or remove root's. Group or other write permission
// counts whatever the group is; an ACL that grants a user write shows in the group bits
// (its mask), so it is refused too.
#pragma once

#include <filesystem>
#include <string>

namespace nv {

// An open file descriptor that closes itself.
class TFileDescriptor {
public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int fd) : fd_(fd) {}
    ~TFileDescriptor();
    TFileDescriptor(TFileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens the file for reading when only root could have written it. Otherwise returns an
// invalid descriptor and says why in `why` ("folder /x is writable by other users", ...).
// The file is opened through the checked real path without following a link, so what is
// read is what was checked.
TFileDescriptor OpenRootOnlyFile(const std::filesystem::path& hostPath, std::string& why);

// Why a user other than root could change entries of this folder or of a folder above it
// (on its real path), or empty when only root can.
std::string FolderChainProblem(const std::filesystem::path& folder);

}  // namespace nv
