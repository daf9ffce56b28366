// Internal: the shared memory behind an event or a mutex, where it lives, how processes
// attach to it and let go of it. Not part of the stand-in's interface.
//
// A named object is the file <namespace folder>/<escaped name>, one page long, holding an
// ObjectBlock. Each process that holds the object keeps one descriptor with a shared flock
// on it (one per process and file: handles of one process to one object share a mapping).
// No folder-wide lock is taken, so no other user can stall opens:
//   - a creator makes the file under a temporary name (".new-..."), initialises the block,
//     takes LOCK_SH and only then link()s it to its name: a file under an object's name is
//     always initialised and, while it lives, always held;
//   - an opener takes LOCK_SH|LOCK_NB and checks that the name still leads to that file; a
//     file on which LOCK_EX|LOCK_NB succeeds has no holders (they all died) and is unlinked
//     by whoever holds that exclusive lock, after checking the name still leads to it;
//   - a closer drops its descriptor, opens the file anew and, when LOCK_EX|LOCK_NB
//     succeeds, was the last holder and unlinks it the same way.
// Only the holder of LOCK_EX on a file unlinks its name, and link() never replaces a name,
// so these steps need no lock between processes. Every lock is tried without blocking: a
// lock a user holds on a file that has no holders makes the opener retry a bounded number
// of times and then set the file aside (when it may) or fail.
// Owner-only objects (ObjectAccess::OwnerOnly) are 0600 files of their creator; an opener
// that asks for one accepts only a regular file of its own user that no one else may read
// or write, and sets anything else aside (root may, even in a sticky folder) to create the
// object afresh, so another user can neither squat the name nor touch the object.
// Every set and mutex release also rings a doorbell word that WaitForAny sleeps on: one per
// machine root (".doorbell" in the global folder; a namespace folder's own when the global
// folder could not be made, fixed for the object's life), one per process for unnamed ones.
// Shared memory holds only plain words (futex words, counters, thread ids), never an
// address that a process follows: another user may write to an Everyone object's block.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
    // mutexes (atomic): the owning thread's id in the low half, which is the futex word
    // waiters sleep on, and its process's id in the high half; 0 when free.
    uint64_t owner;
    uint32_t recursion;     // mutexes: levels the owner holds (touched by the owner only)
    uint32_t mutexWaiters;  // mutexes (atomic): threads sleeping on the owner word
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
    // Lets go of a named object that was never handed out: unmaps and closes, leaving the
    // folder alone.
    void Forget();

    ObjectBlock* block = nullptr;
    Doorbell* doorbell = nullptr;
    bool named = false;
    std::string dir;   // named: the namespace folder
    std::string file;  // named: the file name in it
    int fd = -1;       // named: holds LOCK_SH
    dev_t dev = 0;
    ino_t ino = 0;
    // Named mutexes: a second open description of the file on which each process that uses
    // the mutex holds a write lock (F_OFD_SETLK) on the byte at its process id while it
    // lives. A waiter that finds the owner's byte free knows the owning process is gone,
    // even when its id was reused. Guarded by markMutex.
    int markFd = -1;
    mutable pid_t markedPid = 0;  // the process whose mark markFd holds (a child marks anew)
    mutable std::mutex markMutex;
};

struct Opened {
    std::shared_ptr<SharedObject> object;  // null when !create and there is none
    bool existed = false;
};

// Runs on a zeroed block (object.block) while the creator is alone with it, before anyone
// else can see it.
using Initialiser = std::function<void(SharedObject&)>;

Opened OpenNamed(std::string_view name, ObjectKind kind, bool create, ObjectAccess access,
                 const Initialiser& init);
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

void InitMutex(ObjectBlock& b);
// Makes the calling thread the owner of a mutex nobody else can see yet.
void MutexTakeInitially(SharedObject& o);
WaitResult MutexLock(const SharedObject& o, uint32_t timeoutMs);
bool MutexRelease(const SharedObject& o);
// Releases every level the calling thread holds (its last handle closes).
void MutexReleaseAll(const SharedObject& o);
bool MutexOwnedByCaller(const SharedObject& o);
bool MutexOwnedByAnotherThreadOfThisProcess(const SharedObject& o);

}  // namespace win::detail
