// The filter manager's core, as the host (and tests that drive a driver's callbacks
// directly) see it: volumes, loading and unloading drivers, and the dispatch of create and
// set-information requests through the instances attached to a volume.
//
// A request comes with its Caller (thread id, uid, gid of the requesting thread); while the
// callbacks run, PsGetCurrentProcess and the token calls answer for that caller.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fltmgr/kernel/fltkernel.h"

namespace win::flt {

// A request whose caller gave it up (a signal reached the waiting program): the callbacks'
// waits for a port's answer end at once (FltSendMessage fails with
// STATUS_THREAD_IS_TERMINATING; a later answer is dropped), and the operation no longer
// reaches the files below (the request ends with STATUS_CANCELLED).
class Cancellation {
public:
    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    void Cancel();
    bool cancelled() const;
    // What a waiter runs when the request is given up: `wake` is kept, unless the request is
    // given up already (then false is returned); an empty `wake` withdraws it, and once that
    // returns it runs no more.
    bool OnCancel(std::function<void()> wake);

private:
    mutable std::mutex lock_;  // guards cancelled_ and wake_; held while wake_ runs
    bool cancelled_ = false;
    std::function<void()> wake_;
};

struct Caller {
    pid_t tid = 0;  // the requesting thread (FUSE reports thread ids)
    uid_t uid = 0;
    gid_t gid = 0;
    Cancellation* cancellation = nullptr;  // the request's, while it runs; none: never given up
    // The thread group of `tid` once a callback of the request needed it (0 before): the
    // requests of one operation (a create, then a set-information) look it up once.
    mutable pid_t tgid = 0;
};

// ---- Volumes ------------------------------------------------------------------------------

struct VolumeInfo {
    char letter = 0;              // 'C'
    std::string deviceName;       // "\Device\HarddiskVolume3"
    std::filesystem::path hostDir;
    DEVICE_TYPE deviceType = FILE_DEVICE_DISK_FILE_SYSTEM;
};

using VolumePtr = std::shared_ptr<_FLT_VOLUME>;

// Makes a volume known to the filter manager; filters that start filtering later are offered
// an instance on it. The volume stays until RemoveVolume.
VolumePtr AddVolume(const VolumeInfo& info);
void RemoveVolume(const VolumePtr& volume);
const VolumeInfo& InfoOf(const VolumePtr& volume);
// Whether any filter instance is attached (the host mounts exactly those volumes).
bool HasInstances(const VolumePtr& volume);
std::vector<VolumePtr> Volumes();

// ---- Drivers ------------------------------------------------------------------------------

// The "Instances" configuration of a driver's service key.
struct InstanceConfig {
    std::string name = "DefaultInstance";
    std::string altitude;   // decimal, "221300"
    uint32_t flags = 0;     // 1: no automatic attachment
};

using DriverEntryFunction = NTSTATUS (*)(PDRIVER_OBJECT, PUNICODE_STRING);

class LoadedDriver;
struct DriverDeleter {
    void operator()(LoadedDriver* driver) const;  // unregisters the filter, closes the library
};
using DriverPtr = std::unique_ptr<LoadedDriver, DriverDeleter>;

// dlopen()s the image and calls its DriverEntry with the service key's path
// ("\REGISTRY\MACHINE\SYSTEM\CurrentControlSet\Services\NAME"). Without an instance
// configuration the driver's FltRegisterFilter fails with STATUS_OBJECT_NAME_NOT_FOUND, as
// for a filter whose service key has no "Instances". On failure `driver` stays empty and the
// status says why (STATUS_OBJECT_NAME_NOT_FOUND: no file; STATUS_INVALID_IMAGE_FORMAT... as
// STATUS_INVALID_PARAMETER: not a loadable library or no DriverEntry).
NTSTATUS LoadDriver(const std::string& serviceName, const std::filesystem::path& image,
                    const std::optional<InstanceConfig>& instances, DriverPtr& driver);
// The same for a DriverEntry linked into this program.
NTSTATUS StartDriver(const std::string& serviceName, DriverEntryFunction entry,
                     const std::optional<InstanceConfig>& instances, DriverPtr& driver);
// Calls the filter's unload callback; a failure status (other than for `mandatory`) keeps
// the driver loaded. Afterwards the filter is unregistered (if the driver did not do it),
// its instances are detached and the library is closed.
NTSTATUS UnloadDriver(DriverPtr& driver, bool mandatory);
const std::string& DriverName(const LoadedDriver& driver);

// ---- Requests -----------------------------------------------------------------------------

// One open of a file or folder: a FILE_OBJECT and its stream-handle contexts, from the
// create to the close (destruction), which releases its contexts.
class FileHandle {
public:
    // path: below the volume, '/'-separated UTF-8, "/" for the root. Throws
    // std::length_error when the name does not fit a UNICODE_STRING.
    FileHandle(VolumePtr volume, std::string_view path);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    PFILE_OBJECT fileObject() { return &fileObject_; }
    const VolumePtr& volume() const { return volume_; }
    bool isDirectory() const { return isDirectory_; }
    void setDirectory(bool directory) { isDirectory_ = directory; }
    // "\Device\HarddiskVolume3\dir\file.txt"
    std::u16string NormalizedName() const;
    const std::u16string& name() const { return name_; }  // "\dir\file.txt"

    // Called by FltUnregisterFilter for the instances it detaches.
    void DropContexts(PFLT_INSTANCE instance);

    struct ContextSlot {
        PFLT_INSTANCE instance;
        PFLT_CONTEXT context;
    };
    std::mutex contextsLock;              // guards contexts
    std::vector<ContextSlot> contexts;    // stream-handle contexts, one per instance

private:
    friend struct VolumeAccess;
    VolumePtr volume_;
    std::u16string name_;
    FILE_OBJECT fileObject_{};
    bool isDirectory_ = false;
    FileHandle* prev_ = nullptr;  // the volume's list of open handles (its lock)
    FileHandle* next_ = nullptr;
};

// Performs the operation on the files below once no filter completed the request; returns
// its status. For a create it also tells whether the object is a folder.
struct CreateTarget {
    virtual NTSTATUS Open(bool& isDirectory) = 0;

protected:
    ~CreateTarget() = default;
};
struct SetInfoTarget {
    virtual NTSTATUS Apply() = 0;

protected:
    ~SetInfoTarget() = default;
};

// IRP_MJ_CREATE. access: mapped rights (FILE_GENERIC_WRITE, DELETE ...); options:
// disposition << 24 | create options. Returns the status the caller sees: the completion
// status of the filter that completed the request, or the target's.
NTSTATUS Create(const Caller& caller, FileHandle& handle, ACCESS_MASK access, ULONG options, CreateTarget& target);
// IRP_MJ_SET_INFORMATION on an open handle.
NTSTATUS SetInformation(const Caller& caller, FileHandle& handle, FILE_INFORMATION_CLASS infoClass, PVOID buffer,
                        ULONG length, SetInfoTarget& target);

// Builds a FILE_RENAME_INFORMATION / FILE_LINK_INFORMATION buffer (8-byte aligned storage).
std::vector<uint64_t> MakeRenameInformation(bool replaceIfExists, std::u16string_view newName, ULONG& length);

// ---- Helpers ------------------------------------------------------------------------------

// '/'-separated UTF-8 -> '\'-separated UTF-16; bytes that are not valid UTF-8 become
// U+DC80..U+DCFF so that every Linux name keeps a distinct spelling.
std::u16string PathToNt(std::string_view path);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Outstanding pool allocations (count) with the given tag, or of every tag when 0.
size_t PoolAllocations(ULONG tag = 0);

// One line per connected client port: port name, TAB, the client's pid, TAB, messages
// answered, TAB, round trip p50 in µs, TAB, p99 in µs.
std::string PortStatisticsText();

// The filter manager's log: standard error of the host, one line per message.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace win::flt
