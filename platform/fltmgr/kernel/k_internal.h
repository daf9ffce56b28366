// The objects behind the filter manager's handles (filters, instances, volumes, ports,
// processes, threads), shared by the kernel-side sources.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fltmgr/kernel/flt_core.h"
#include "platform/fltmgr/kernel/fltkernel.h"

namespace win {

// Rundown protection: callers enter while the object is open; Close waits until every
// caller has left, and no one enters afterwards.
class Rundown {
public:
    bool Acquire() {
        uint64_t previous = state_.fetch_add(1, std::memory_order_acquire);
        if ((previous & kClosing) != 0) {
            Release();
            return false;
        }
        return true;
    }
    void Release() {
        uint64_t now = state_.fetch_sub(1, std::memory_order_release) - 1;
        if (now == kClosing) state_.notify_all();
    }
    void Close() {
        state_.fetch_or(kClosing);
        uint64_t seen;
        while ((seen = state_.load()) != kClosing) state_.wait(seen);
    }
    bool Closed() const { return (state_.load() & kClosing) != 0; }

private:
    static constexpr uint64_t kClosing = 1ull << 63;
    std::atomic<uint64_t> state_{0};
};

struct _EPROCESS {
    pid_t pid = 0;     // thread-group id; 0 until known
    pid_t tid = 0;     // a thread of it (for a process known only by a request)
    uid_t uid = 0;
    bool known = false;                  // a port's peer: compared by identity
    std::atomic<bool> live{false};       // connected now (its threads resolve to it)
};

struct _ETHREAD {
    flt::Caller caller;
    _EPROCESS* process = nullptr;  // resolved on first use
    _EPROCESS own;                 // the process when it is no known one
};

struct SECURITY_DESCRIPTOR {
    bool adminOnly = true;
};

struct DRIVER_OBJECT {
    CSHORT Type = 4;
    CSHORT Size = sizeof(DRIVER_OBJECT);
    std::string serviceName;
    std::u16string registryPath;
    std::optional<flt::InstanceConfig> instances;
    PFLT_FILTER filter = nullptr;  // what FltRegisterFilter made
};

struct _FLT_VOLUME;

struct _FLT_INSTANCE {
    _FLT_FILTER* filter = nullptr;
    _FLT_VOLUME* volume = nullptr;
    std::string altitude;
    uint64_t altitudeValue = 0;
};

struct _FLT_PORT;

struct _FLT_FILTER {
    DRIVER_OBJECT* driver = nullptr;
    FLT_REGISTRATION registration{};
    std::vector<FLT_CONTEXT_REGISTRATION> contexts;
    PFLT_PRE_OPERATION_CALLBACK preCreate = nullptr;
    PFLT_POST_OPERATION_CALLBACK postCreate = nullptr;
    PFLT_PRE_OPERATION_CALLBACK preSetInformation = nullptr;
    PFLT_POST_OPERATION_CALLBACK postSetInformation = nullptr;
    Rundown rundown;  // callbacks in progress
    std::mutex lock;  // guards instances, ports, started, unregistered
    std::vector<std::unique_ptr<_FLT_INSTANCE>> instances;
    // Detached instances stay: a request that read a volume's list just before the detach
    // may still look at them (and finds the filter's rundown closed).
    std::vector<std::unique_ptr<_FLT_INSTANCE>> detached;
    std::vector<std::shared_ptr<_FLT_PORT>> ports;  // server and client ports, kept until unregistration
    bool started = false;
    bool unregistered = false;
};

struct _FLT_VOLUME {
    flt::VolumeInfo info;
    std::u16string deviceName;
    std::mutex lock;  // guards instances and openHandles
    // Sorted by altitude, highest first: the order of pre-operation callbacks.
    std::shared_ptr<const std::vector<_FLT_INSTANCE*>> instances = std::make_shared<std::vector<_FLT_INSTANCE*>>();
    flt::FileHandle* openHandles = nullptr;
};

namespace flt {

// The thread context of the current request (or of the host itself when none).
_ETHREAD* CurrentThread();
class ThreadScope {
public:
    explicit ThreadScope(_ETHREAD* thread);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

private:
    _ETHREAD* previous_;
};
_EPROCESS* ResolveProcess(_ETHREAD* thread);
// A process object for a port's peer; it lives as long as the program.
_EPROCESS* KnownProcess(pid_t pid, uid_t uid);
void SetProcessLive(_EPROCESS* process, bool live);

// Ports: closes every port of a filter (at unregistration), and frees them once no callback
// of the filter can run any more.
void ClosePortsOfFilter(_FLT_FILTER* filter);
void FreePortsOfFilter(_FLT_FILTER* filter);
// Unloaded filters are kept (small) for the rest of the process, for the same reason as
// detached instances.
void Bury(std::unique_ptr<_FLT_FILTER> filter);

// Context internals.
void ReleaseContextReference(PFLT_CONTEXT context);

// Attaches the filter to every volume that accepts it (FltStartFiltering).
NTSTATUS AttachToVolumes(_FLT_FILTER* filter);
// Detaches every instance of the filter, dropping the contexts its instances hold.
void DetachFromVolumes(_FLT_FILTER* filter);

// Altitude text -> number; nullopt when it is not a decimal altitude.
std::optional<uint64_t> ParseAltitude(std::string_view text);

}  // namespace flt
}  // namespace win
