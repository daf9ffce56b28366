#include "platform/fltmgr/host/fuse_xattrs.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fltmgr/host/fuse_requests.h"

namespace win::flt::xattrs {
namespace {

using requests::CallerCredentials;
using requests::NodeOf;
using requests::ProcPath;

// Reached through the descriptor's /proc name (the *xattrat calls refuse O_PATH descriptors).
// That name follows a symbolic link, so a link answers as a disk does for the user namespace,
// the only one a link's attributes are normally in: none to read, none may be set.
bool IsSymlink(const Inode& inode) { return inode.type == S_IFLNK; }

ssize_t Failed(int error) {
    errno = error;
    return -1;
}

ssize_t Set(const Inode& inode, const char* name, const char* value, size_t size, int flags) {
    if (IsSymlink(inode)) return Failed(EPERM);
    return setxattr(ProcPath(inode.fd).c_str(), name, value, size, flags);
}

ssize_t Get(const Inode& inode, const char* name, char* value, size_t size) {
    if (IsSymlink(inode)) return Failed(ENODATA);
    return getxattr(ProcPath(inode.fd).c_str(), name, value, size);
}

ssize_t List(const Inode& inode, char* list, size_t size) {
    if (IsSymlink(inode)) return 0;
    return listxattr(ProcPath(inode.fd).c_str(), list, size);
}

ssize_t Remove(const Inode& inode, const char* name) {
    if (IsSymlink(inode)) return Failed(EPERM);
    return removexattr(ProcPath(inode.fd).c_str(), name);
}

// Names of the trusted namespace are for CAP_SYS_ADMIN only; the file system below lists them
// to the host, which has it, so they are left out for any caller but root.
std::vector<char> WithoutTrusted(const std::vector<char>& list) {
    std::vector<char> kept;
    for (size_t at = 0; at < list.size();) {
        std::string name(&list[at]);
        at += name.size() + 1;
        if (name.rfind("trusted.", 0) == 0) continue;
        kept.insert(kept.end(), name.begin(), name.end());
        kept.push_back(0);
    }
    return kept;
}

// Lists the whole list first whatever the asked size: what the caller may see decides the size.
ssize_t ListFor(uid_t caller, const Inode& inode, std::vector<char>& list) {
    for (;;) {
        ssize_t needed = List(inode, nullptr, 0);
        if (needed < 0) return -1;
        list.resize(static_cast<size_t>(needed));
        ssize_t n = List(inode, list.data(), list.size());
        if (n < 0 && errno == ERANGE) continue;  // grew in between
        if (n < 0) return -1;
        list.resize(static_cast<size_t>(n));
        if (caller != 0) list = WithoutTrusted(list);
        return static_cast<ssize_t>(list.size());
    }
}

// A size of 0 asks how many bytes the value takes; otherwise the bytes themselves.
template <typename Read>
void ReplyBytes(fuse_req_t req, size_t size, Read read) {
    if (size == 0) {
        ssize_t needed = read(nullptr, 0);
        if (needed < 0) return (void)fuse_reply_err(req, errno);
        return (void)fuse_reply_xattr(req, static_cast<size_t>(needed));
    }
    std::vector<char> buffer(size);
    ssize_t n = read(buffer.data(), buffer.size());
    if (n < 0) return (void)fuse_reply_err(req, errno);
    fuse_reply_buf(req, buffer.data(), static_cast<size_t>(n));
}

}  // namespace

void OpSetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size, int flags) {
    const Inode& inode = NodeOf(req, ino);
    ssize_t rc;
    {
        CallerCredentials credentials(req);
        rc = Set(inode, name, value, size, flags);
    }
    fuse_reply_err(req, rc < 0 ? errno : 0);
}

void OpGetxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
    const Inode& inode = NodeOf(req, ino);
    ReplyBytes(req, size, [&](char* value, size_t room) { return Get(inode, name, value, room); });
}

void OpListxattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
    std::vector<char> list;
    if (ListFor(fuse_req_ctx(req)->uid, NodeOf(req, ino), list) < 0) return (void)fuse_reply_err(req, errno);
    if (size == 0) return (void)fuse_reply_xattr(req, list.size());
    if (size < list.size()) return (void)fuse_reply_err(req, ERANGE);
    fuse_reply_buf(req, list.data(), list.size());
}

void OpRemovexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
    const Inode& inode = NodeOf(req, ino);
    ssize_t rc;
    {
        CallerCredentials credentials(req);
        rc = Remove(inode, name);
    }
    fuse_reply_err(req, rc < 0 ? errno : 0);
}

}  // namespace win::flt::xattrs
