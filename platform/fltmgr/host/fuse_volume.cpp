#define FUSE_USE_VERSION 312
#include "platform/fltmgr/host/fuse_volume.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/fltmgr/host/fuse_operations.h"
#include "platform/fltmgr/host/mount_watchdog.h"
#include "platform/fltmgr/wire/below_links.h"

namespace win::flt {
namespace {

std::atomic<unsigned> mountGeneration{0};

}  // namespace

FuseVolume::FuseVolume(VolumePtr volume) : volume_(std::move(volume)) {}

FuseVolume::~FuseVolume() {
    if (mounted()) Unmount();
    // A session still serving handles opened before the unmount uses this object: the
    // owner keeps such volumes alive (see Unmount); waiting here is the last resort.
    if (loop_.joinable()) loop_.join();
}

bool FuseVolume::Mount(std::string& error) {
    const VolumeInfo& info = InfoOf(volume_);
    mountpoint_ = info.hostDir.string();
    // The files below stay reachable through this descriptor once the mount covers them.
    dirFd_ = open(mountpoint_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        error = "cannot open " + mountpoint_ + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](std::string reason) {
        error = std::move(reason);
        paths_.reset();
        inodes_.reset();
        close(dirFd_);
        dirFd_ = -1;
        return false;
    };
    try {
        inodes_ = std::make_unique<InodeTable>(dirFd_);
        paths_ = std::make_unique<DrivePaths>(dirFd_, *inodes_);
    } catch (const std::exception& e) {
        return fail(mountpoint_ + ": " + e.what());
    }
    // A subtype of its own per mount, so that the helper that unmounts after the host's death
    // can never take a later mount at the same place for this one.
    std::string subtype = "nvflt" + std::to_string(getpid()) + "g" + std::to_string(++mountGeneration);
    mountType_ = "fuse." + subtype;
    std::string options = "allow_other,default_permissions,auto_unmount,fsname=norvane-" +
                          std::string(1, info.letter) + ",subtype=" + subtype;
    std::string program = "nv_fltmgr_host";
    std::string dashO = "-o";
    char* argv[] = {program.data(), dashO.data(), options.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    session_ = fuse_session_new(&args, &LowLevelOperations(), sizeof(fuse_lowlevel_ops), this);
    if (session_ == nullptr) return fail("cannot start a FUSE session for " + mountpoint_);
    if (fuse_session_mount(session_, mountpoint_.c_str()) != 0) {
        fuse_session_destroy(session_);
        session_ = nullptr;
        return fail("cannot mount over " + mountpoint_ + " (is /dev/fuse there and fusermount3 installed?)");
    }
    WatchMount(mountType_, mountpoint_);
    if (!PublishBelow(info.letter, dirFd_)) {
        Log("%c: cannot publish the drive below the filter in %s: %s", info.letter, BelowDir().c_str(),
            std::strerror(errno));
    }
    ended_ = false;
    loop_ = std::thread([this] { Loop(); });
    return true;
}

void FuseVolume::Loop() {
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(config, 1);
    fuse_loop_cfg_set_idle_threads(config, 8);
    // Requests may wait for the service's answer as long as it takes: keep enough threads
    // that other programs are not held up behind them.
    fuse_loop_cfg_set_max_threads(config, 256);
    int rc = fuse_session_loop_mt(session_, config);
    fuse_loop_cfg_destroy(config);
    if (rc != 0) Log("%c: the FUSE session ended with %d", InfoOf(volume_).letter, rc);
    ended_ = true;
    ended_.notify_all();
}

bool FuseVolume::Unmount() {
    if (session_ == nullptr) return true;
    // Lazy: files that are open keep working until they are closed; new opens see the
    // directory below at once.
    ForgetMount(mountType_, mountpoint_);
    char letter = InfoOf(volume_).letter;
    if (std::error_code ec = WithdrawBelow(letter)) Log("%c: cannot withdraw its link below: %s", letter, ec.message().c_str());
    if (umount2(mountpoint_.c_str(), MNT_DETACH) != 0) {
        Log("%c: cannot unmount %s: %s", InfoOf(volume_).letter, mountpoint_.c_str(), std::strerror(errno));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended_.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended_.load()) {
        Log("%c: handles opened before the unmount are still in use; serving them on", InfoOf(volume_).letter);
        return false;
    }
    loop_.join();
    fuse_session_unmount(session_);  // releases the unmount helper
    fuse_session_destroy(session_);
    session_ = nullptr;
    paths_.reset();
    inodes_.reset();
    close(dirFd_);
    dirFd_ = -1;
    return true;
}

}  // namespace win::flt
