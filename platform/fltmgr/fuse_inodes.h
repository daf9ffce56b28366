// The objects of an attached drive that the kernel knows, by node id. Each holds an O_PATH
// descriptor of the object below, so requests reach it by descriptor and never by a path
// that a rename or a swapped-in link could change. The kernel counts its lookups of a node
// and forgets them; the node closes when the count reaches zero.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace win::flt {

struct Inode {
    int fd = -1;  // O_PATH; the drive's own directory descriptor for the root
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t lookups = 0;  // InodeTable::lock_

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

    // The node of an object found below: `fd` (O_PATH, taken over) becomes its descriptor
    // unless the object is known already. Counts one lookup.
    Inode& Acquire(int fd, const struct stat& st);
    // The kernel forgets `count` lookups of a node.
    void Forget(Inode& inode, uint64_t count);
    // Node id <-> node; the root is FUSE_ROOT_ID.
    Inode& Of(uint64_t nodeId);
    uint64_t IdOf(Inode& inode);
    size_t size();

private:
    std::mutex lock_;  // guards map_ and every node's lookups
    std::map<std::pair<dev_t, ino_t>, std::unique_ptr<Inode>> map_;
    Inode root_;
};

// Where objects below a drive are, as '/'-separated paths from the drive's root ("/" for
// the root): the kernel's own name of a descriptor, less the drive directory's name.
class DrivePaths {
public:
    explicit DrivePaths(int rootFd);
    // "/dir/file"; empty when the object is no longer below the drive.
    std::string Of(const Inode& inode) const;
    // A name in a folder; empty when the folder's is.
    static std::string Child(const std::string& parent, const char* name);

private:
    std::string prefix_;  // the drive directory as the kernel names it
};

}  // namespace win::flt
