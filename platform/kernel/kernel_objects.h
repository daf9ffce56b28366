// Named kernel objects: the stand-in for the Windows events and mutexes that processes of
// different sessions and users share, and for the waits on them.
//
// Names are spelt as on Windows. "Global\NAME" lives in the machine-wide namespace
// (win::GlobalObjectsDir()), "Local\NAME" and a bare "NAME" in the session of the calling
// process (win::SessionObjectsDir(win::CurrentSessionId())), "Session\<n>\NAME" in session n
// (the kernel's per-session namespace, as a service reaches it). An empty name makes an unnamed
// object that only this process (and children it forks) can reach.
//
// Each named object is a small shared-memory file in its namespace's folder. The folders
// are sticky (1777: any user makes objects there, only their owner or root removes them)
// and their parents root's own (run/ 0755). An object's access is chosen by its creator:
//   - ObjectAccess::Everyone, a 0666 file: any local user may open, set, reset and wait,
//     like a DACL granting Everyone full access (the events users signal to a service);
//   - ObjectAccess::OwnerOnly, a 0600 file: only the creator's user (and root) may open it.
//     An opener that asks for OwnerOnly takes only a file of its own user that no one else
//     may read or write; root sets any other file found under the name aside and creates
//     the object afresh, so no user can set, squat or hold an object root made owner-only.
// The object lives while some process holds it: the last closer removes the file, and the
// file of holders that were all killed is taken as a fresh object by the next opener, so
// no state outlives its holders. Opening never blocks on a lock another user could hold.
//
// Events are futex words. Mutexes are futex words holding the owner's thread and process
// ids, recursive; a mutex whose owning thread or process dies passes to the next waiter as
// abandoned (the owner's process is known alive by a byte-range lock it holds on the file,
// its thread by the kernel's thread table). Shared memory holds no addresses, so a user
// who writes into an Everyone object can disturb only that object; one who cuts its file
// (or the doorbell's) short leaves the object dead in the processes that map it, which
// run on (a private zero page takes the cut page's place instead of SIGBUS).
// Objects are used from any thread. Failures to open or create raise std::system_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace win {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // INFINITE

enum class WaitResult {
    Signaled,   // WAIT_OBJECT_0
    Abandoned,  // WAIT_ABANDONED: a mutex whose owner died; the caller owns it now
    Timeout,    // WAIT_TIMEOUT
    Failed,     // WAIT_FAILED
};

// Who may open a named object, fixed when it is created (a DACL's two common forms).
enum class ObjectAccess {
    Everyone,   // any local user
    OwnerOnly,  // the creator's user and root; see above for what an opener that asks checks
};

namespace detail {
class SharedObject;
}

// Anything WaitForAny can wait on.
class WaitableObject {
  public:
    virtual ~WaitableObject();
    WaitableObject(const WaitableObject&) = delete;
    WaitableObject& operator=(const WaitableObject&) = delete;

    // WaitForSingleObject: timeoutMs 0 polls, kInfinite waits without limit.
    virtual WaitResult Wait(uint32_t timeoutMs) = 0;

    // The name as given (empty for an unnamed object).
    const std::string& Name() const { return name_; }
    // True when opening found the object already there (ERROR_ALREADY_EXISTS).
    bool AlreadyExisted() const { return existed_; }

  protected:
    WaitableObject() = default;
    std::string name_;
    bool existed_ = false;
    std::shared_ptr<detail::SharedObject> object_;

    friend struct WaitAccess;
};

class Event : public WaitableObject {
  public:
    // CreateEvent: opens the event of that name when it exists (its own kind and state are
    // kept), creates it with manualReset, initialState and access otherwise. An empty name
    // makes an unnamed event. Throws std::system_error when the name is unusable, is held by
    // a mutex, or the object cannot be opened (EACCES: another user's owner-only object, or
    // OwnerOnly asked and the name is another user's that this user may not set aside).
    explicit Event(std::string_view name, bool manualReset = true, bool initialState = false,
                   ObjectAccess access = ObjectAccess::Everyone);
    // OpenEvent: the existing event of that name, or nullptr when there is none.
    static std::unique_ptr<Event> OpenExisting(std::string_view name);

    void Set();
    void Reset();
    // A set manual-reset event releases every waiter and stays set until Reset; a set
    // auto-reset event releases exactly one waiter and clears itself.
    WaitResult Wait(uint32_t timeoutMs) override;
    // The state, without consuming an auto-reset event's signal.
    bool IsSet() const;
    bool IsManualReset() const;

  private:
    struct PrivateTag {};
    explicit Event(PrivateTag) {}
};

class Mutex : public WaitableObject {
  public:
    // CreateMutex: opens the mutex of that name or creates it; an empty name makes an
    // unnamed mutex. With initialOwner the calling thread takes it at once (waiting as long
    // as needed, like Wait(kInfinite)). access as for Event.
    explicit Mutex(std::string_view name = {}, bool initialOwner = false,
                   ObjectAccess access = ObjectAccess::Everyone);
    static std::unique_ptr<Mutex> OpenExisting(std::string_view name);

    // Takes ownership: Signaled, or Abandoned when the previous owner died holding it.
    // Recursive for the owning thread.
    WaitResult Wait(uint32_t timeoutMs) override;
    // ReleaseMutex: false when the calling thread does not own it.
    bool Release();
    // True when the calling thread owns it.
    bool OwnedByCaller() const;

    // When the last handle of this process to a mutex closes while the calling thread owns
    // it, it is released (every level). When another thread of this process owns it, the
    // process keeps the object until it ends.

  private:
    struct PrivateTag {};
    explicit Mutex(PrivateTag) {}
};

// WaitForMultipleObjects(bWaitAll = FALSE): index of the first object (lowest index) that is
// signalled, taking it as a single Wait would (an auto-reset event is consumed, a mutex
// owned). Named objects must belong to one machine root.
struct WaitAnyResult {
    WaitResult result;
    size_t index;  // meaningful for Signaled and Abandoned
};
WaitAnyResult WaitForAny(std::span<WaitableObject* const> objects, uint32_t timeoutMs);

// Where the object of that name lives (the file is there while the object exists). Throws
// std::system_error (EINVAL, ENAMETOOLONG) for names that cannot be objects.
std::filesystem::path ObjectPath(std::string_view name);

// The file name a name's last part (after "Global\" or "Local\") maps to: bytes that are
// not safe in a file name ('/', '\', '%', control characters, a leading '.') become "%XX",
// so every name stays one entry of its folder and distinct names stay distinct.
std::string EscapeObjectName(std::string_view name);

// GetTickCount: milliseconds of the monotonic clock, wrapping at 2^32.
uint32_t TickCount();

}  // namespace win
