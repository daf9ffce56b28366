// Keeps the table that maps kernel node ids to nodes holding O_PATH descriptors, and turns those
// descriptors back into paths relative to the drive. Acquire files each found object under its
// device and inode number and counts a lookup; Forget takes counts away until the node's
// descriptor is closed and the node erased. The root lives outside the map and is never dropped. A
// node id is the node's own address, so Of and IdOf convert without searching, and a node must
// stay in the map while the kernel may still send its id.
#define FUSE_USE_VERSION 312
#include "platform/fltmgr/fuse_inodes.h"

#include <fuse_lowlevel.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace win::flt {
namespace {

// Returns empty when readlink fails; readlink writes no terminating zero, so the string is cut to
// the n bytes it wrote.
std::string LinkOfDescriptor(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(4096, '\0');
    ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return {};
    target.resize(static_cast<size_t>(n));
    return target;
}

}  // namespace

InodeTable::InodeTable(int rootFd) {
    struct stat st{};
    if (fstat(rootFd, &st) != 0) throw std::runtime_error(std::string("cannot stat the drive: ") + std::strerror(errno));
    root_.fd = rootFd;
    root_.dev = st.st_dev;
    root_.ino = st.st_ino;
    root_.lookups = 2;  // never forgotten
}

InodeTable::~InodeTable() {
    for (auto& [key, inode] : map_) close(inode->fd);
}

Inode& InodeTable::Acquire(int fd, const struct stat& st) {
    std::lock_guard guard(lock_);
    if (st.st_dev == root_.dev && st.st_ino == root_.ino) {
        close(fd);
        return root_;
    }
    // operator[] inserts an empty slot for a new device and inode pair, so one step both finds an
    // existing node and reserves a place for a new one.
    auto& slot = map_[{st.st_dev, st.st_ino}];
    if (slot) {
        close(fd);  // known already: a hard link, or a lookup racing another
    } else {
        slot = std::make_unique<Inode>();
        slot->fd = fd;
        slot->dev = st.st_dev;
        slot->ino = st.st_ino;
    }
    ++slot->lookups;
    return *slot;
}

void InodeTable::Forget(Inode& inode, uint64_t count) {
    if (&inode == &root_) return;
    std::lock_guard guard(lock_);
    // Clamped at zero: forgetting 5 lookups of a node that has 3 leaves 0 rather than wrapping
    // around.
    inode.lookups = count >= inode.lookups ? 0 : inode.lookups - count;
    if (inode.lookups != 0) return;
    auto it = map_.find({inode.dev, inode.ino});
    if (it == map_.end() || it->second.get() != &inode) return;
    close(inode.fd);
    map_.erase(it);
}

Inode& InodeTable::Of(uint64_t nodeId) {
    if (nodeId == FUSE_ROOT_ID) return root_;
    return *reinterpret_cast<Inode*>(static_cast<uintptr_t>(nodeId));
}

uint64_t InodeTable::IdOf(Inode& inode) {
    if (&inode == &root_) return FUSE_ROOT_ID;
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&inode));
}

size_t InodeTable::size() {
    std::lock_guard guard(lock_);
    return map_.size();
}

DrivePaths::DrivePaths(int rootFd) : prefix_(LinkOfDescriptor(rootFd)) {
    if (prefix_.empty() || prefix_[0] != '/') throw std::runtime_error("cannot name the drive's directory");
    // A drive at the filesystem root keeps an empty prefix, so Of strips nothing and every path it
    // returns already starts with '/'.
    if (prefix_ == "/") prefix_.clear();
}

std::string DrivePaths::Of(const Inode& inode) const {
    std::string path = LinkOfDescriptor(inode.fd);
    if (path.size() < prefix_.size() || path.compare(0, prefix_.size(), prefix_) != 0) return {};
    path.erase(0, prefix_.size());
    if (path.empty()) return "/";
    if (path[0] != '/') return {};  // a sibling whose name starts with the drive's
    return path;
}

std::string DrivePaths::Child(const std::string& parent, const char* name) {
    if (parent.empty()) return {};
    if (parent == "/") return "/" + std::string(name);
    return parent + "/" + name;
}

}  // namespace win::flt
