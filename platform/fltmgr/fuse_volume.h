// One attached drive: a multithreaded FUSE pass-through mounted in place over the drive's
// own directory. The files below are reached through a directory descriptor opened before
// the mount; every request that means something to a minifilter becomes create and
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
#include <string>
#include <thread>

#include "platform/fltmgr/flt_core.h"

struct fuse;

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
    bool mounted() const { return fuse_ != nullptr; }
    const VolumePtr& volume() const { return volume_; }
    int dirFd() const { return dirFd_; }

private:
    void Loop();

    VolumePtr volume_;
    std::string mountpoint_;
    std::string mountType_;  // "fuse.nvflt<pid>g<n>": this mount's own
    int dirFd_ = -1;
    struct fuse* fuse_ = nullptr;
    std::thread loop_;
    std::atomic<bool> ended_{false};
};

}  // namespace win::flt
