// nv_fltmgr_host: the filter-manager host of one machine root. Started by the first
// FilterLoad; loads drivers from their service keys, attaches their instances to the fixed
// drives by mounting a FUSE pass-through over each, and answers the control socket. It
// ends when it holds no driver after a load or unload (the last unload, or a failed first
// load), or on SIGTERM (unloading everything first). When it
// dies, the mounts' auto_unmount helpers make the drives' files reachable again.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <memory>

#include "platform/drives/drives.h"
#include "platform/fltmgr/host/control_connections.h"
#include "platform/fltmgr/host/fuse_volume.h"
#include "platform/fltmgr/host/mount_watchdog.h"
#include "platform/fltmgr/kernel/flt_core.h"
#include "platform/fltmgr/wire/below_links.h"
#include "platform/fltmgr/wire/control_protocol.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "platform/root/machine_root.h"
#include "platform/scm/scm.h"

namespace win::flt {
namespace {
namespace fs = std::filesystem;

HRESULT FromStatus(NTSTATUS status) {
    if (NtSuccess(status)) return S_OK;
    DWORD error = NtStatusToWin32(status);
    return error == 317 ? HRESULT_FROM_NT(status) : HRESULT_FROM_WIN32(error);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

// The driver file named by ImagePath: "\SystemRoot\System32\drivers\x.sys",
// "System32\drivers\x.sys" (below the Windows folder), "\??\C:\...", a drive path or a host
// path.
std::optional<fs::path> ImageFile(std::string image) {
    if (image.rfind("\\??\\", 0) == 0) image.erase(0, 4);
    std::string lower = Lower(image);
    if (lower.rfind("\\systemroot\\", 0) == 0) {
        image = WindowsDirectory() + image.substr(11);
    } else if (!image.empty() && image[0] != '\\' && image[0] != '/' && image[0] != '"' && image[0] != '%' &&
               (image.size() < 2 || image[1] != ':')) {
        image = WindowsDirectory() + "\\" + image;
    }
    auto argv = ServiceImageArgv(image);
    if (argv.empty()) return std::nullopt;
    return fs::path(argv[0]);
}

class Host {
public:
    // HRESULT of FilterLoad.
    HRESULT Load(const std::string& name) {
        std::string key = Lower(name);
        if (drivers_.count(key) != 0) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        std::string keyPath = std::string(kServicesKey) + "\\" + name;
        auto service = RegistryKey::Open(Hive::LocalMachine, keyPath);
        if (!service) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        uint32_t type = service->ReadDword("Type").value_or(0);
        if (type != kServiceKernelDriver && type != kServiceFileSystemDriver) {
            Log("%s: not a driver service (type %u)", name.c_str(), type);
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        }
        if (service->ReadDword("DeleteFlag").value_or(0) != 0) return HRESULT_FROM_WIN32(kScErrorServiceMarkedForDelete);
        auto imagePath = service->ReadString("ImagePath");
        std::optional<fs::path> image = imagePath ? ImageFile(*imagePath) : std::nullopt;
        if (!image) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        std::optional<InstanceConfig> instances;
        if (auto list = RegistryKey::Open(Hive::LocalMachine, keyPath + "\\Instances")) {
            if (auto defaultName = list->ReadString("DefaultInstance")) {
                if (auto entry = RegistryKey::Open(Hive::LocalMachine, keyPath + "\\Instances\\" + *defaultName)) {
                    if (auto altitude = entry->ReadString("Altitude")) {
                        instances = InstanceConfig{*defaultName, *altitude, entry->ReadDword("Flags").value_or(0)};
                    }
                }
            }
        }
        AddNewDrives();
        DriverPtr driver;
        NTSTATUS status = LoadDriver(name, *image, instances, driver);
        if (!NtSuccess(status)) return FromStatus(status);
        std::string error;
        if (!MountAttached(error)) {
            Log("%s: %s; unloading it", name.c_str(), error.c_str());
            UnloadDriver(driver, true);
            UnmountDetached();
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        }
        Log("%s: loaded from %s", name.c_str(), image->c_str());
        drivers_.emplace(key, std::move(driver));
        return S_OK;
    }

    HRESULT Unload(const std::string& name, bool mandatory) {
        auto it = drivers_.find(Lower(name));
        if (it == drivers_.end()) return FLT_E_FILTER_NOT_FOUND;
        NTSTATUS status = UnloadDriver(it->second, mandatory);
        if (!NtSuccess(status)) return FromStatus(status);
        drivers_.erase(it);
        UnmountDetached();
        Log("%s: unloaded", name.c_str());
        return S_OK;
    }

    void UnloadAll() {
        while (!drivers_.empty()) Unload(drivers_.begin()->first, true);
    }

    bool Idle() const { return drivers_.empty(); }
    bool Loaded(const std::string& name) const { return drivers_.count(Lower(name)) != 0; }

    std::string VolumesText() const {
        std::string text;
        for (const auto& [letter, volume] : mounts_) {
            if (!volume->mounted()) continue;
            const VolumeInfo& info = InfoOf(volume->volume());
            text += std::string(1, info.letter) + ":\t" + info.deviceName + "\t" + info.hostDir.string() + "\n";
        }
        return text;
    }

private:
    // Fixed drives become volumes; z: (the host's own file system) and other kinds never do.
    void AddNewDrives() {
        std::vector<Drive> drives;
        try {
            drives = ListDrives();
        } catch (const std::exception& e) {
            Log("cannot list the drives: %s", e.what());
            return;
        }
        for (const Drive& drive : drives) {
            if (drive.type != DriveType::Fixed || known_.count(drive.letter) != 0) continue;
            std::error_code ec;
            if (!fs::is_directory(drive.hostDir, ec) || drive.hostDir == "/") continue;
            known_.insert(drive.letter);
            AddVolume(VolumeInfo{drive.letter, drive.deviceName, drive.hostDir, FILE_DEVICE_DISK_FILE_SYSTEM});
        }
    }

    bool MountAttached(std::string& error) {
        for (const VolumePtr& volume : Volumes()) {
            if (!HasInstances(volume)) continue;
            char letter = InfoOf(volume).letter;
            auto& mount = mounts_[letter];
            if (mount && mount->mounted()) continue;
            mount = std::make_unique<FuseVolume>(volume);
            if (!mount->Mount(error)) {
                mount.reset();
                return false;
            }
            Log("%c: attached, %s over %s", letter, InfoOf(volume).deviceName.c_str(), InfoOf(volume).hostDir.c_str());
        }
        return true;
    }

    void UnmountDetached() {
        for (auto it = mounts_.begin(); it != mounts_.end();) {
            if (HasInstances(it->second->volume())) {
                ++it;
                continue;
            }
            if (!it->second->Unmount()) {
                draining_.push_back(std::move(it->second));  // still serving open handles
            }
            it = mounts_.erase(it);
        }
    }

    std::map<std::string, DriverPtr> drivers_;            // by lower-case service name
    std::set<char> known_;                                // drives made volumes
    std::map<char, std::unique_ptr<FuseVolume>> mounts_;  // attached drives by letter
    std::vector<std::unique_ptr<FuseVolume>> draining_;   // unmounted, handles still open
};

void Ready(int fd, char state) {
    if (fd < 0) return;
    if (write(fd, &state, 1) != 1) Log("cannot report readiness: %s", std::strerror(errno));
    close(fd);
}

ControlAnswer Handle(Host& host, const ControlRequest& request, const PeerCredentials& peer) {
    switch (request.op) {
        case ControlOp::Load:
        case ControlOp::Unload:
            if (peer.uid != 0) return {HRESULT_FROM_WIN32(ERROR_PRIVILEGE_NOT_HELD), {}};
            return {request.op == ControlOp::Load ? host.Load(request.argument) : host.Unload(request.argument, false),
                    {}};
        case ControlOp::Volumes:
            return {S_OK, host.VolumesText()};
        case ControlOp::Query:
            return {S_OK, host.Loaded(request.argument) ? std::to_string(getpid()) : std::string()};
        case ControlOp::Ports:
            return {S_OK, PortStatisticsText()};
    }
    return {E_INVALIDARG, {}};
}

int Run(int readyFd) {
    if (geteuid() != 0) {
        Log("the filter-manager host must run as root");
        Ready(readyFd, 'F');
        return 1;
    }
    if (!EnsureRootFolder(FltmgrDir(), 0755)) {
        Log("cannot use %s: %s", FltmgrDir().c_str(), std::strerror(errno));
        Ready(readyFd, 'F');
        return 1;
    }
    int lockFd = open((FltmgrDir() / "host.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        Ready(readyFd, 'B');  // another host serves this root
        return 0;
    }
    // The lock file names the host's pid for whoever needs to find it.
    std::string pidText = std::to_string(getpid()) + "\n";
    if (ftruncate(lockFd, 0) != 0 || pwrite(lockFd, pidText.data(), pidText.size(), 0) < 0) {
        Log("cannot record the pid: %s", std::strerror(errno));
    }
    if (!StartMountWatchdog()) Log("no mount watchdog: %s", std::strerror(errno));
    // Links of a host that died are stale.
    if (std::error_code ec = ClearBelow()) Log("cannot clear %s: %s", BelowDir().c_str(), ec.message().c_str());
    // Only root may connect: the socket is root's alone, and each peer is checked as well.
    int listenFd = ListenUnix(FltmgrDir(), "control", 0600);
    if (listenFd < 0) {
        Log("cannot listen on %s: %s", ControlSocketPath().c_str(), std::strerror(errno));
        Ready(readyFd, 'F');
        return 1;
    }
    // Connections are taken as they come, without blocking the loop.
    fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts: all inherit it
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    Log("host started for %s", MachineRoot().c_str());
    Ready(readyFd, 'R');

    Host host;
    ControlConnections connections;
    bool stop = false;
    while (!stop) {
        std::vector<pollfd> fds = {{listenFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        connections.AddPollFds(fds);
        if (poll(fds.data(), fds.size(), connections.PollTimeout()) < 0) {
            if (errno == EINTR) continue;
            Log("poll failed: %s", std::strerror(errno));
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            Log("stopping on a signal");
            break;
        }
        // The connections polled first (fds holds them in their order), then the new ones.
        connections.ServeReady(fds, [&](const ControlRequest& request,
                                        const PeerCredentials& peer) -> std::optional<ControlAnswer> {
            if (stop) return std::nullopt;  // this host is ending: the next one answers
            ControlAnswer answer = Handle(host, request, peer);
            // A host without drivers has nothing to serve: the last unload ends it, and so
            // does a load that failed in a host that holds no other driver (else the host
            // that FilterLoad started for it would run on for ever). It stops listening before
            // answering, so that the next FilterLoad starts a new one.
            if ((request.op == ControlOp::Unload || request.op == ControlOp::Load) && host.Idle()) {
                unlinkat(AT_FDCWD, ControlSocketPath().c_str(), 0);
                close(listenFd);
                listenFd = -1;
                stop = true;
            }
            return answer;
        });
        if (listenFd >= 0 && (fds[0].revents & POLLIN) != 0) connections.AcceptWaiting(listenFd);
        connections.DropExpired();
    }
    if (listenFd >= 0) {
        unlinkat(AT_FDCWD, ControlSocketPath().c_str(), 0);
        close(listenFd);
    }
    host.UnloadAll();
    Log("host ends");
    // Sessions that still serve handles opened before their unmount end with the process.
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace
}  // namespace win::flt

int main(int argc, char** argv) {
    int readyFd = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--ready-fd") == 0) readyFd = std::atoi(argv[i + 1]);
    }
    if (readyFd >= 0) {
        // Started by FilterLoad: leave the starter, which reaps this first process at once.
        pid_t child = fork();
        if (child < 0) {
            win::flt::Ready(readyFd, 'F');
            return 1;
        }
        if (child > 0) _exit(0);
        fcntl(readyFd, F_SETFD, FD_CLOEXEC);
    }
    return win::flt::Run(readyFd);
}
