// Internal: the shared memory behind an event or a mutex, where it lives, how processes
// attach to it and let go of it. Not part of the stand-in's interface.
//
// A named object is the file <namespace folder>/<escaped name>, one page long, holding an
// ObjectBlock. Each process that holds the object keeps one descriptor with a shared flock
// on it (one per process and file: handles of one process to one object share a mapping).
// Opening and closing happen under an exclusive flock on the folder's ".lock" file, so:
//   - an opener that gets LOCK_EX|LOCK_NB on the object file is alone with it: the file is
//     new, or its holders all died; it (re)initialises the block, then keeps LOCK_SH;
//   - a closer drops its descriptor, opens the file anew and, when LOCK_EX|LOCK_NB
//     succeeds, was the last holder and unlinks it.
// (flock's exclusive-to-shared conversion is not atomic; the folder lock makes that safe.)
// Every set and mutex release also rings a doorbell word that WaitForAny sleeps on: one per
// machine root (".doorbell" in the global folder; a namespace folder's own when the global
// folder could not be made, fixed for the object's life), one per process for unnamed ones.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/kernel/kernel_objects.h"

namespace win::detail {

enum class ObjectKind : uint32_t { Event = 1, Mutex = 2 };
inline constexpr uint32_t kManualResetFlag = 1;
// The object rings its own folder's doorbell, not the machine's (made when the global
// folder could not be had).
inline constexpr uint32_t kFolderDoorbellFlag = 2;

// The shared block. Fields marked atomic are only touched through std::atomic_ref.
struct ObjectBlock {
    uint32_t magic;  // kMagic once initialised
    uint32_t version;
    uint32_t kind;       // ObjectKind
    uint32_t flags;      // kManualResetFlag, kFolderDoorbellFlag
    uint32_t state;      // events (atomic, futex word): bit 0 signalled, bits 1-31 count sets
    uint32_t waiters;    // events (atomic): threads sleeping on state
    int32_t ownerTid;    // mutexes (atomic): owning thread, 0 when free
    uint32_t recursion;  // mutexes: levels the owner holds (touched by the owner only)
    alignas(16) pthread_mutex_t mutex;  // mutexes: robust, recursive, process-shared
};

struct Doorbell {
    uint32_t ring;     // atomic futex word, bumped by every set and release
    uint32_t waiters;  // atomic: threads in WaitForAny on this doorbell
};

class SharedObject {
  public:
    SharedObject() = default;
    ~SharedObject();
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    ObjectKind Kind() const { return static_cast<ObjectKind>(block->kind); }
    // Wakes WaitForAny waiters: the object's doorbell; for an unnamed object every doorbell
    // this process has mapped, since a wait may mix it with named objects.
    void RingDoorbells() const;

    ObjectBlock* block = nullptr;
    Doorbell* doorbell = nullptr;
    bool named = false;
    std::string dir;   // named: the namespace folder
    std::string file;  // named: the file name in it
    int fd = -1;       // named: holds LOCK_SH
    dev_t dev = 0;
    ino_t ino = 0;
};

struct Opened {
    std::shared_ptr<SharedObject> object;  // null when !create and there is none
    bool existed = false;
};

// Runs on a zeroed block while the opener is alone with it, before anyone else can see it.
using Initialiser = std::function<void(ObjectBlock&)>;

Opened OpenNamed(std::string_view name, ObjectKind kind, bool create, const Initialiser& init);
std::shared_ptr<SharedObject> CreateUnnamed(ObjectKind kind, const Initialiser& init);

Doorbell* LocalDoorbell();
void Ring(Doorbell* bell);

// Operations on the blocks, shared by the handles and WaitForAny.
void InitEvent(ObjectBlock& b, bool manualReset, bool initialState);
void EventSet(const SharedObject& o);
void EventReset(const SharedObject& o);
// Takes the event if it is signalled (or, for a manual-reset event, was set since the state
// startState was read); never sleeps.
WaitResult EventTryTake(const SharedObject& o, uint32_t startState);
WaitResult EventWait(const SharedObject& o, uint32_t timeoutMs);
uint32_t EventState(const SharedObject& o);

void InitMutex(ObjectBlock& b);  // throws std::system_error
WaitResult MutexLock(const SharedObject& o, uint32_t timeoutMs);
bool MutexRelease(const SharedObject& o);
bool MutexOwnedByCaller(const SharedObject& o);

}  // namespace win::detail
