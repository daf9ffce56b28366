// The objects of an attached drive that the kernel knows, by node id. Each holds an O_PATH
// descriptor of the object below, so requests reach it by descriptor and never by a path
// that a rename or a swapped-in link could change. The kernel counts its lookups of a node
// and forgets them; the node closes when the count reaches zero and no known node names it
// as its folder.
//
// Each node also knows its name: the folder node and the name it was last found, created,
// linked or renamed by. A file's name on the drive is built from these rather than from the
// kernel's name of the descriptor (which cannot be read past PATH_MAX and costs a walk of
// the whole path). When that name is removed the node keeps it, marked so: a file still
// linked elsewhere is then named by its descriptor while it can be, and a file no longer
// linked anywhere by the name it had, rather than by none.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace win::flt {

struct Inode {
    int fd = -1;  // O_PATH; the drive's own directory descriptor for the root
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0;  // the S_IFMT bits: an object never changes its kind
    uint64_t lookups = 0;  // InodeTable::lock_
    // InodeTable::lock_ guards the four below. No folder: the name is unknown (folders moved
    // below the drive without this mount made it look like a folder of itself); the root
    // has none and is named "/".
    Inode* folder = nullptr;
    std::string name;
    bool nameRemoved = false;
    uint64_t named = 0;  // known nodes whose folder this is

    // What the last open saw, so that cached pages survive opens of an unchanged file.
    std::mutex cacheLock;  // guards the three below
    bool cacheKnown = false;
    timespec mtime{};
    off_t size = 0;
};

class InodeTable {
public:
    // rootFd: the drive's directory, not owned.
    explicit InodeTable(int rootFd);
    ~InodeTable();
    InodeTable(const InodeTable&) = delete;
    InodeTable& operator=(const InodeTable&) = delete;

    // The node of an object found below as `name` in `folder`: `fd` (O_PATH, taken over)
    // becomes its descriptor unless the object is known already. Counts one lookup; the
    // node is named so from now on.
    Inode& Acquire(int fd, const struct stat& st, Inode& folder, std::string_view name);
    // The object (dev, ino) is now `name` in `folder` (a rename); nothing when no node knows it.
    void Renamed(dev_t dev, ino_t ino, Inode& folder, std::string_view name);
    // `name` in `folder`, the object (dev, ino), is gone: a node named so keeps the name,
    // marked removed, until it is found by a name again.
    void Removed(dev_t dev, ino_t ino, Inode& folder, std::string_view name);
    // "/dir/file" from the drive's root; nullopt when the node or a folder above it has no
    // known name. `current` is false when one of the names on the way was removed.
    std::optional<std::string> PathOf(const Inode& inode, bool& current);
    // The kernel forgets `count` lookups of a node.
    void Forget(Inode& inode, uint64_t count);
    // Node id <-> node; the root is FUSE_ROOT_ID.
    Inode& Of(uint64_t nodeId);
    uint64_t IdOf(Inode& inode);
    size_t size();

private:
    // Caller holds lock_.
    void Name(Inode& inode, Inode* folder, std::string_view name);
    void DropIfUnused(Inode* inode);
    Inode* Find(dev_t dev, ino_t ino);

    std::mutex lock_;  // guards map_ and every node's lookups and name
    std::map<std::pair<dev_t, ino_t>, std::unique_ptr<Inode>> map_;
    Inode root_;
};

// Where objects below a drive are, as '/'-separated paths from the drive's root ("/" for
// the root): the names the nodes know, or for a node whose name is unknown the kernel's own
// name of its descriptor, less the drive directory's name.
class DrivePaths {
public:
    DrivePaths(int rootFd, InodeTable& inodes);
    // "/dir/file"; empty when the object is no longer below the drive.
    std::string Of(const Inode& inode) const;
    // A name in a folder; empty when the folder's is.
    static std::string Child(const std::string& parent, const char* name);

private:
    // The kernel's name of the node's descriptor, less the drive's; empty when it is not
    // below the drive or was removed.
    std::string LinkedPath(const Inode& inode) const;

    std::string prefix_;  // the drive directory as the kernel names it
    InodeTable& inodes_;
};

}  // namespace win::flt
