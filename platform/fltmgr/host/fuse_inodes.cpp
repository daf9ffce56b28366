// Maps kernel node ids to nodes that each own an O_PATH descriptor, keyed by device and inode so
// that every name of one object shares one node. Lookups go through Acquire, renames and removals
// update the remembered folder and name, and PathOf walks folder links up to the root to build a
// path. DrivePaths uses that path while every name on it is current and otherwise falls back to
// the descriptor's /proc link. A node is freed once both its lookup count and the count of nodes
// naming it as folder are zero, which may free its folders in turn; all changes run under one
// mutex.
#define FUSE_USE_VERSION 312
#include "platform/fltmgr/host/fuse_inodes.h"

#include <fuse_lowlevel.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace win::flt {
namespace {

// The kernel's name of a descriptor, read as the link of its /proc/self/fd entry; empty when
// readlink fails.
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
    root_.type = st.st_mode & S_IFMT;
    // Forget returns early for the root and DropIfUnused stops at it, so this count never falls to
    // zero.
    root_.lookups = 2;  // never forgotten
}

InodeTable::~InodeTable() {
    for (auto& [key, inode] : map_) close(inode->fd);
}

Inode& InodeTable::Acquire(int fd, const struct stat& st, Inode& folder, std::string_view name) {
    std::lock_guard guard(lock_);
    // A lookup that lands on the drive's own directory returns root_ and drops the new descriptor;
    // the root is never named.
    if (st.st_dev == root_.dev && st.st_ino == root_.ino) {
        close(fd);
        return root_;
    }
    // operator[] inserts an empty slot for a new key, filled just below.
    auto& slot = map_[{st.st_dev, st.st_ino}];
    if (slot) {
        close(fd);  // known already: a hard link, or a lookup racing another
    } else {
        slot = std::make_unique<Inode>();
        slot->fd = fd;
        slot->dev = st.st_dev;
        slot->ino = st.st_ino;
        slot->type = st.st_mode & S_IFMT;
    }
    ++slot->lookups;
    // Naming again moves a hard-linked object to the name looked up last and clears any removed
    // mark.
    Name(*slot, &folder, name);
    return *slot;
}

void InodeTable::Renamed(dev_t dev, ino_t ino, Inode& folder, std::string_view name) {
    std::lock_guard guard(lock_);
    if (Inode* inode = Find(dev, ino)) Name(*inode, &folder, name);
}

void InodeTable::Removed(dev_t dev, ino_t ino, Inode& folder, std::string_view name) {
    std::lock_guard guard(lock_);
    Inode* inode = Find(dev, ino);
    // Only a node still named by exactly this folder and name is marked; one renamed or found
    // under another name since keeps its newer name.
    if (inode != nullptr && inode->folder == &folder && inode->name == name) inode->nameRemoved = true;
}

std::optional<std::string> InodeTable::PathOf(const Inode& inode, bool& current) {
    std::lock_guard guard(lock_);
    current = true;
    std::vector<const std::string*> names;
    const Inode* at = &inode;
    // For /a/b/c the loop collects c, b, a and the loop below reverses them; a node without a
    // folder on the way means the path is unknown.
    for (; at != &root_; at = at->folder) {
        if (at->folder == nullptr) return std::nullopt;
        if (at->nameRemoved) current = false;
        names.push_back(&at->name);
    }
    if (names.empty()) return "/";
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path.append("/").append(**it);
    return path;
}

void InodeTable::Name(Inode& inode, Inode* folder, std::string_view name) {
    if (&inode == &root_) return;
    // A folder never lies below itself: names seen while folders move below the drive
    // without this mount could say so; such a node's name is unknown until it is found again.
    for (const Inode* above = folder; above != nullptr && folder != nullptr; above = above->folder) {
        // If the node itself is the new folder or lies above it, the node loses folder and name
        // rather than form a cycle that PathOf would walk forever.
        if (above == &inode) folder = nullptr;
    }
    inode.name.assign(folder != nullptr ? name : std::string_view());
    inode.nameRemoved = false;
    // Same folder as before: the named counts stay as they are.
    if (inode.folder == folder) return;
    // The new folder gains its child before the old one loses it: moving from /a/b to /a, dropping
    // b cascades up to a, and a's raised count keeps it alive.
    if (folder != nullptr) ++folder->named;
    Inode* previous = inode.folder;
    inode.folder = folder;
    if (previous != nullptr) {
        --previous->named;
        DropIfUnused(previous);
    }
}

void InodeTable::Forget(Inode& inode, uint64_t count) {
    if (&inode == &root_) return;
    std::lock_guard guard(lock_);
    // Saturates: forgetting more lookups than are held leaves 0, not a wrapped value.
    inode.lookups = count >= inode.lookups ? 0 : inode.lookups - count;
    DropIfUnused(&inode);
}

void InodeTable::DropIfUnused(Inode* inode) {
    // Each freed node gives up its hold on its folder, which is then checked in turn; the walk
    // stops at the root or the first node still looked up or naming others.
    while (inode != nullptr && inode != &root_ && inode->lookups == 0 && inode->named == 0) {
        auto it = map_.find({inode->dev, inode->ino});
        // Only the node the map still owns under this key is freed.
        if (it == map_.end() || it->second.get() != inode) return;
        Inode* folder = inode->folder;
        close(inode->fd);
        map_.erase(it);
        if (folder != nullptr) --folder->named;
        inode = folder;
    }
}

Inode* InodeTable::Find(dev_t dev, ino_t ino) {
    if (dev == root_.dev && ino == root_.ino) return &root_;
    auto it = map_.find({dev, ino});
    return it != map_.end() ? it->second.get() : nullptr;
}

Inode& InodeTable::Of(uint64_t nodeId) {
    if (nodeId == FUSE_ROOT_ID) return root_;
    // Other ids are node addresses from IdOf, valid while the node stays in map_.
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

DrivePaths::DrivePaths(int rootFd, InodeTable& inodes) : prefix_(LinkOfDescriptor(rootFd)), inodes_(inodes) {
    // The prefix must be absolute; a drive at "/" gets an empty prefix, so stripping it leaves
    // paths whole.
    if (prefix_.empty() || prefix_[0] != '/') throw std::runtime_error("cannot name the drive's directory");
    if (prefix_ == "/") prefix_.clear();
}

std::string DrivePaths::Of(const Inode& inode) const {
    bool current = true;
    std::optional<std::string> known = inodes_.PathOf(inode, current);
    // The remembered path is used while every name on it is current; otherwise the descriptor's
    // link is tried, and the stale remembered path is the last resort, empty when none is known.
    if (known && current) return *known;
    std::string linked = LinkedPath(inode);
    return !linked.empty() ? linked : known.value_or(std::string());
}

std::string DrivePaths::LinkedPath(const Inode& inode) const {
    std::string path = LinkOfDescriptor(inode.fd);
    // A descriptor whose object now lies outside the drive gives no path.
    if (path.size() < prefix_.size() || path.compare(0, prefix_.size(), prefix_) != 0) return {};
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() >= kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        return {};  // the name the descriptor was opened by is gone too
    }
    path.erase(0, prefix_.size());
    if (path.empty()) return "/";
    // With prefix /mnt/d, the link /mnt/data/x shares the text yet is not below the drive.
    if (path[0] != '/') return {};  // a sibling whose name starts with the drive's
    return path;
}

std::string DrivePaths::Child(const std::string& parent, const char* name) {
    // An unknown folder path makes the child's unknown too.
    if (parent.empty()) return {};
    if (parent == "/") return "/" + std::string(name);
    return parent + "/" + name;
}

}  // namespace win::flt
