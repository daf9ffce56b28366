// One attached drive: a multithreaded FUSE pass-through (libfuse's low-level API) mounted
// in place over the drive's own directory. The files below are reached through a directory
// descriptor opened before the mount and the O_PATH descriptors of the nodes found from it
// (fuse_inodes.h). Requests are never serialised by path: a request that waits for a
// filter's answer holds up no other request, not even one for the same file. Every request that means something to a minifilter becomes create and
// set-information requests through the volume's instances:
//   open for reading only             create, read access
//   open/create for writing, O_TRUNC  create, FILE_GENERIC_WRITE (includes FILE_APPEND_DATA)
//   truncate by name                  create, FILE_GENERIC_WRITE
//   unlink, rmdir                     create with DELETE, then FileDispositionInformation
//   rename                            create of the source without DELETE or write access,
//                                     then FileRenameInformation; a target that is replaced
//                                     is first deleted as above
//   link                              the same with FileLinkInformation
// A denied request fails with EACCES; everything else passes through. Requests of the host
// itself pass without callbacks.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/fltmgr/host/fuse_inodes.h"
#include "platform/fltmgr/kernel/flt_core.h"

struct fuse_session;

namespace win::flt {

class FuseVolume {
public:
    explicit FuseVolume(VolumePtr volume);
    ~FuseVolume();
    FuseVolume(const FuseVolume&) = delete;
    FuseVolume& operator=(const FuseVolume&) = delete;

    // Mounts over the drive's directory; false with the reason in `error`.
    bool Mount(std::string& error);
    // Detaches the mount (lazily: handles that are open keep working) and waits a while
    // for the session to end. True when it ended.
    bool Unmount();
    bool mounted() const { return session_ != nullptr; }
    const VolumePtr& volume() const { return volume_; }
    int dirFd() const { return dirFd_; }
    InodeTable& inodes() { return *inodes_; }
    const DrivePaths& paths() const { return *paths_; }
    // Whether the kernel leaves the caller's umask to this host (FUSE_CAP_DONT_MASK); set at
    // the session's start, before any request.
    bool callerMasks() const { return callerMasks_.load(std::memory_order_relaxed); }
    void setCallerMasks(bool value) { callerMasks_.store(value, std::memory_order_relaxed); }

private:
    void Loop();

    VolumePtr volume_;
    std::string mountpoint_;
    std::string mountType_;  // "fuse.nvflt<pid>g<n>": this mount's own
    int dirFd_ = -1;
    std::unique_ptr<InodeTable> inodes_;
    std::unique_ptr<DrivePaths> paths_;
    struct fuse_session* session_ = nullptr;
    std::thread loop_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> callerMasks_{false};
};

}  // namespace win::flt
