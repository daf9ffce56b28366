// Events, mutexes and the waits on them.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/kernel/futex.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/kernel/shared_object.h"

namespace win {

namespace detail {

// ---- events ---------------------------------------------------------------------------
// state: bit 0 = signalled, bits 1-31 count the sets. A set wakes every sleeper; each one
// rechecks, and an auto-reset event's signal goes to whoever clears bit 0 by compare-and-
// swap first, so one set releases exactly one waiter (and a waiter killed after its wake
// cannot swallow the signal). A manual-reset event that was set and reset again while a
// waiter slept still releases that waiter, as SetEvent releases the waiters of its moment.

void InitEvent(ObjectBlock& b, bool manualReset, bool initialState) {
    b.flags = manualReset ? kManualResetFlag : 0;
    b.state = initialState ? 1u : 0u;
    b.waiters = 0;
}

uint32_t EventState(const SharedObject& o) {
    return std::atomic_ref<uint32_t>(o.block->state).load();
}

void EventSet(const SharedObject& o) {
    ObjectBlock& b = *o.block;
    std::atomic_ref<uint32_t> state(b.state);
    uint32_t s = state.load();
    do {
        if ((s & 1u) != 0) return;  // already set
    } while (!state.compare_exchange_weak(s, (s + 2u) | 1u));
    if (std::atomic_ref<uint32_t>(b.waiters).load() != 0) FutexWake(&b.state, kWakeAll);
    o.RingDoorbells();
}

void EventReset(const SharedObject& o) {
    std::atomic_ref<uint32_t>(o.block->state).fetch_and(~1u);
}

namespace {

bool IsManual(const ObjectBlock& b) {
    return (b.flags & kManualResetFlag) != 0;
}

// One look at the event: Signaled when it can be taken (and takes it), Timeout otherwise.
WaitResult TakeIfSignalled(ObjectBlock& b, uint32_t& s, uint32_t startState) {
    std::atomic_ref<uint32_t> state(b.state);
    for (;;) {
        if ((s & 1u) != 0) {
            if (IsManual(b)) return WaitResult::Signaled;
            if (state.compare_exchange_weak(s, s & ~1u)) return WaitResult::Signaled;
            continue;  // s reloaded
        }
        if (IsManual(b) && (s >> 1) != (startState >> 1)) return WaitResult::Signaled;
        return WaitResult::Timeout;
    }
}

}  // namespace

WaitResult EventTryTake(const SharedObject& o, uint32_t startState) {
    uint32_t s = EventState(o);
    return TakeIfSignalled(*o.block, s, startState);
}

WaitResult EventWait(const SharedObject& o, uint32_t timeoutMs) {
    ObjectBlock& b = *o.block;
    std::atomic_ref<uint32_t> state(b.state);
    std::atomic_ref<uint32_t> waiters(b.waiters);
    const bool limited = timeoutMs != kInfinite;
    const timespec deadline = limited ? DeadlineAfter(timeoutMs) : timespec{};
    uint32_t s = state.load();
    const uint32_t start = s;
    for (;;) {
        if (TakeIfSignalled(b, s, start) == WaitResult::Signaled) return WaitResult::Signaled;
        if (timeoutMs == 0 || (limited && Reached(deadline))) return WaitResult::Timeout;
        waiters.fetch_add(1);
        FutexWait(&b.state, s, limited ? &deadline : nullptr);
        waiters.fetch_sub(1);
        s = state.load();
    }
}

// ---- mutexes --------------------------------------------------------------------------
// The owner word holds the owning thread's id (low half, the futex word waiters sleep on)
// and its process's id (high half); 0 when free. Taking is a compare-and-swap from 0 (or,
// for an abandoned mutex, from the dead owner's value). A waiter finds the owner dead when
//   - its process no longer holds its mark, a write lock on the byte at its process id
//     taken by every process before it takes a named mutex (the lock goes with the last
//     descriptor of the file, so a reused process id is never taken for the owner), or
//   - its thread is gone from its process (tgkill with signal 0).
// Death wakes nobody, so waiters look again every kAbandonPollMs. recursion is touched by
// the owner only.

namespace {

constexpr uint32_t kAbandonPollMs = 10;
static_assert(std::endian::native == std::endian::little, "the futex word is the low half");

uint64_t OwnerValue(pid_t tid, pid_t pid) {
    return static_cast<uint32_t>(tid) | (static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32);
}
pid_t OwnerTid(uint64_t v) { return static_cast<pid_t>(static_cast<uint32_t>(v)); }
pid_t OwnerPid(uint64_t v) { return static_cast<pid_t>(static_cast<uint32_t>(v >> 32)); }

uint64_t Me() { return OwnerValue(gettid(), getpid()); }

uint32_t* OwnerWord(ObjectBlock& b) { return reinterpret_cast<uint32_t*>(&b.owner); }

flock MarkRange(short type, pid_t pid) {
    flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = pid;
    range.l_len = 1;
    return range;
}

// Takes this process's mark on a named mutex once (again in a forked child). A mark that
// cannot be had (a dead process's id reused for us while a descendant keeps its mark) only
// leaves our death to the thread test.
void MarkThisProcess(const SharedObject& o) {
    if (o.markFd < 0) return;
    const pid_t pid = getpid();
    std::lock_guard lock(o.markMutex);
    if (o.markedPid == pid) return;
    flock range = MarkRange(F_WRLCK, pid);
    if (fcntl(o.markFd, F_OFD_SETLK, &range) != 0) return;
    o.markedPid = pid;
}

bool ThreadGone(pid_t pid, pid_t tid) {
    return syscall(SYS_tgkill, pid, tid, 0) != 0 && errno == ESRCH;
}

// True when the owner of value v (not this thread) has died.
bool OwnerDied(const SharedObject& o, uint64_t v) {
    const pid_t tid = OwnerTid(v), pid = OwnerPid(v);
    if (tid <= 0 || pid <= 0) return true;  // no thread owns it so (a damaged word)
    if (pid != getpid() && o.markFd >= 0) {
        // Asked through o.fd, a description apart from every mark: our own marks count too.
        flock range = MarkRange(F_WRLCK, pid);
        if (fcntl(o.fd, F_OFD_GETLK, &range) == 0 && range.l_type == F_UNLCK) return true;
    }
    return ThreadGone(pid, tid);
}

}  // namespace

void InitMutex(ObjectBlock& b) {
    b.owner = 0;
    b.recursion = 0;
    b.mutexWaiters = 0;
}

void MutexTakeInitially(SharedObject& o) {
    MarkThisProcess(o);
    o.block->owner = Me();
    o.block->recursion = 1;
}

WaitResult MutexLock(const SharedObject& o, uint32_t timeoutMs) {
    ObjectBlock& b = *o.block;
    std::atomic_ref<uint64_t> owner(b.owner);
    const uint64_t me = Me();
    if (owner.load() == me) {
        ++b.recursion;
        return WaitResult::Signaled;
    }
    MarkThisProcess(o);
    const bool limited = timeoutMs != kInfinite;
    const timespec deadline = limited ? DeadlineAfter(timeoutMs) : timespec{};
    std::atomic_ref<uint32_t> waiters(b.mutexWaiters);
    for (;;) {
        uint64_t seen = 0;
        if (owner.compare_exchange_strong(seen, me)) {
            b.recursion = 1;
            return WaitResult::Signaled;
        }
        if (OwnerDied(o, seen) && owner.compare_exchange_strong(seen, me)) {
            b.recursion = 1;
            return WaitResult::Abandoned;
        }
        if (timeoutMs == 0 || (limited && Reached(deadline))) return WaitResult::Timeout;
        const timespec poll = DeadlineAfter(kAbandonPollMs);
        waiters.fetch_add(1);
        FutexWait(OwnerWord(b), static_cast<uint32_t>(seen), limited ? &Earlier(deadline, poll) : &poll);
        waiters.fetch_sub(1);
    }
}

bool MutexOwnedByCaller(const SharedObject& o) {
    return std::atomic_ref<uint64_t>(o.block->owner).load() == Me();
}

bool MutexOwnedByAnotherThreadOfThisProcess(const SharedObject& o) {
    const uint64_t v = std::atomic_ref<uint64_t>(o.block->owner).load();
    return v != 0 && v != Me() && OwnerPid(v) == getpid() && !ThreadGone(getpid(), OwnerTid(v));
}

namespace {

void Free(const SharedObject& o) {
    ObjectBlock& b = *o.block;
    b.recursion = 0;
    std::atomic_ref<uint64_t>(b.owner).store(0);
    if (std::atomic_ref<uint32_t>(b.mutexWaiters).load() != 0) FutexWake(OwnerWord(b), 1);
    o.RingDoorbells();
}

}  // namespace

bool MutexRelease(const SharedObject& o) {
    if (!MutexOwnedByCaller(o)) {
        errno = EPERM;  // ERROR_NOT_OWNER
        return false;
    }
    if (--o.block->recursion == 0) Free(o);
    return true;
}

void MutexReleaseAll(const SharedObject& o) {
    if (MutexOwnedByCaller(o)) Free(o);
}

}  // namespace detail

// ---- handles --------------------------------------------------------------------------

WaitableObject::~WaitableObject() = default;

Event::Event(std::string_view name, bool manualReset, bool initialState, ObjectAccess access) {
    name_ = std::string(name);
    auto init = [&](detail::SharedObject& o) {
        detail::InitEvent(*o.block, manualReset, initialState);
    };
    if (name.empty()) {
        object_ = detail::CreateUnnamed(detail::ObjectKind::Event, init);
        return;
    }
    detail::Opened opened = detail::OpenNamed(name, detail::ObjectKind::Event, true, access, init);
    object_ = std::move(opened.object);
    existed_ = opened.existed;
}

std::unique_ptr<Event> Event::OpenExisting(std::string_view name) {
    if (name.empty()) return nullptr;
    detail::Opened opened =
        detail::OpenNamed(name, detail::ObjectKind::Event, false, ObjectAccess::Everyone,
                          [](detail::SharedObject&) {});
    if (!opened.object) return nullptr;
    std::unique_ptr<Event> event(new Event(PrivateTag{}));
    event->name_ = std::string(name);
    event->object_ = std::move(opened.object);
    event->existed_ = true;
    return event;
}

void Event::Set() {
    detail::EventSet(*object_);
}
void Event::Reset() {
    detail::EventReset(*object_);
}
WaitResult Event::Wait(uint32_t timeoutMs) {
    return detail::EventWait(*object_, timeoutMs);
}
bool Event::IsSet() const {
    return (detail::EventState(*object_) & 1u) != 0;
}
bool Event::IsManualReset() const {
    return (object_->block->flags & detail::kManualResetFlag) != 0;
}

Mutex::Mutex(std::string_view name, bool initialOwner, ObjectAccess access) {
    name_ = std::string(name);
    auto init = [&](detail::SharedObject& o) {
        detail::InitMutex(*o.block);
        if (initialOwner) detail::MutexTakeInitially(o);  // before anyone else can see it
    };
    if (name.empty()) {
        object_ = detail::CreateUnnamed(detail::ObjectKind::Mutex, init);
        return;
    }
    detail::Opened opened = detail::OpenNamed(name, detail::ObjectKind::Mutex, true, access, init);
    object_ = std::move(opened.object);
    existed_ = opened.existed;  // CreateMutex gives initial ownership only to its creator
}

std::unique_ptr<Mutex> Mutex::OpenExisting(std::string_view name) {
    if (name.empty()) return nullptr;
    detail::Opened opened =
        detail::OpenNamed(name, detail::ObjectKind::Mutex, false, ObjectAccess::Everyone,
                          [](detail::SharedObject&) {});
    if (!opened.object) return nullptr;
    std::unique_ptr<Mutex> mutex(new Mutex(PrivateTag{}));
    mutex->name_ = std::string(name);
    mutex->object_ = std::move(opened.object);
    mutex->existed_ = true;
    return mutex;
}

WaitResult Mutex::Wait(uint32_t timeoutMs) {
    return detail::MutexLock(*object_, timeoutMs);
}
bool Mutex::Release() {
    return detail::MutexRelease(*object_);
}
bool Mutex::OwnedByCaller() const {
    return detail::MutexOwnedByCaller(*object_);
}

// ---- waits on several objects ---------------------------------------------------------

struct WaitAccess {
    static detail::SharedObject* Get(WaitableObject* o) { return o->object_.get(); }
};

WaitAnyResult WaitForAny(std::span<WaitableObject* const> objects, uint32_t timeoutMs) {
    if (objects.empty()) return {WaitResult::Failed, 0};
    std::vector<detail::SharedObject*> shared;
    std::vector<uint32_t> startState;
    shared.reserve(objects.size());
    startState.reserve(objects.size());
    // Every set and release rings the object's doorbell; unnamed objects ring all the
    // doorbells this process has mapped, so a named object's doorbell covers them too.
    detail::Doorbell* bell = nullptr;
    bool bellIsNamed = false;
    bool poll = false;  // some wake-up may not ring our doorbell: look again every 10 ms
    for (WaitableObject* object : objects) {
        detail::SharedObject* o = object != nullptr ? WaitAccess::Get(object) : nullptr;
        if (o == nullptr) return {WaitResult::Failed, 0};
        shared.push_back(o);
        startState.push_back(o->Kind() == detail::ObjectKind::Event ? detail::EventState(*o) : 0);
        if (o->Kind() == detail::ObjectKind::Mutex) poll = true;  // an owner's death rings none
        if (o->named) {
            if (!bellIsNamed) {
                bell = o->doorbell;
                bellIsNamed = true;
            } else if (bell != o->doorbell) {
                poll = true;
            }
        } else if (bell == nullptr) {
            bell = o->doorbell;
        }
    }

    const bool limited = timeoutMs != kInfinite;
    const timespec deadline = limited ? detail::DeadlineAfter(timeoutMs) : timespec{};
    std::atomic_ref<uint32_t> ring(bell->ring);
    std::atomic_ref<uint32_t> waiters(bell->waiters);
    // Counted as a waiter before the first look, so no set between look and sleep is missed.
    waiters.fetch_add(1);
    WaitAnyResult result{WaitResult::Timeout, 0};
    for (;;) {
        const uint32_t rung = ring.load();
        bool done = false;
        for (size_t i = 0; i < shared.size() && !done; ++i) {
            detail::SharedObject& o = *shared[i];
            WaitResult r = o.Kind() == detail::ObjectKind::Event
                               ? detail::EventTryTake(o, startState[i])
                               : detail::MutexLock(o, 0);
            if (r != WaitResult::Timeout) {
                result = {r, i};
                done = true;
            }
        }
        if (done) break;
        if (timeoutMs == 0 || (limited && detail::Reached(deadline))) break;
        if (poll) {
            const timespec slice = detail::DeadlineAfter(10);
            detail::FutexWait(&bell->ring, rung,
                              limited ? &detail::Earlier(deadline, slice) : &slice);
        } else {
            detail::FutexWait(&bell->ring, rung, limited ? &deadline : nullptr);
        }
    }
    waiters.fetch_sub(1);
    return result;
}

uint32_t TickCount() {
    const timespec now = detail::MonotonicNow();
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace win
