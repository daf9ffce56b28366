// Events, mutexes and the waits on them.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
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
// A robust, recursive, process-shared pthread mutex; ownerTid and recursion mirror the
// owner so that Release can refuse other threads and a closing handle can let go.

void InitMutex(ObjectBlock& b) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int r = pthread_mutex_init(&b.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (r != 0) throw std::system_error(r, std::generic_category(), "initialise a mutex");
    b.ownerTid = 0;
    b.recursion = 0;
}

namespace {

WaitResult Acquired(ObjectBlock& b, int r) {
    std::atomic_ref<int32_t> owner(b.ownerTid);
    const pid_t me = gettid();
    switch (r) {
        case 0:
            if (owner.load() == me) {
                ++b.recursion;
            } else {
                b.recursion = 1;
                owner.store(me);
            }
            return WaitResult::Signaled;
        case EOWNERDEAD:
            // The owner died holding it: ours now, abandoned, and usable again.
            pthread_mutex_consistent(&b.mutex);
            b.recursion = 1;
            owner.store(me);
            return WaitResult::Abandoned;
        case EBUSY:
        case ETIMEDOUT:
            return WaitResult::Timeout;
        default:
            errno = r;
            return WaitResult::Failed;
    }
}

}  // namespace

WaitResult MutexLock(const SharedObject& o, uint32_t timeoutMs) {
    ObjectBlock& b = *o.block;
    int r;
    if (timeoutMs == kInfinite) {
        r = pthread_mutex_lock(&b.mutex);
    } else if (timeoutMs == 0) {
        r = pthread_mutex_trylock(&b.mutex);
    } else {
        const timespec deadline = DeadlineAfter(timeoutMs);
        do {
            r = pthread_mutex_clocklock(&b.mutex, CLOCK_MONOTONIC, &deadline);
        } while (r == EINTR);
    }
    return Acquired(b, r);
}

bool MutexOwnedByCaller(const SharedObject& o) {
    return std::atomic_ref<int32_t>(o.block->ownerTid).load() == gettid();
}

bool MutexRelease(const SharedObject& o) {
    ObjectBlock& b = *o.block;
    if (!MutexOwnedByCaller(o)) {
        errno = EPERM;  // ERROR_NOT_OWNER
        return false;
    }
    const bool last = --b.recursion == 0;
    if (last) std::atomic_ref<int32_t>(b.ownerTid).store(0);
    if (pthread_mutex_unlock(&b.mutex) != 0) {
        if (last) std::atomic_ref<int32_t>(b.ownerTid).store(gettid());
        ++b.recursion;
        return false;
    }
    if (last) o.RingDoorbells();
    return true;
}

}  // namespace detail

// ---- handles --------------------------------------------------------------------------

WaitableObject::~WaitableObject() = default;

Event::Event(std::string_view name, bool manualReset, bool initialState) {
    name_ = std::string(name);
    auto init = [&](detail::ObjectBlock& b) { detail::InitEvent(b, manualReset, initialState); };
    if (name.empty()) {
        object_ = detail::CreateUnnamed(detail::ObjectKind::Event, init);
        return;
    }
    detail::Opened opened = detail::OpenNamed(name, detail::ObjectKind::Event, true, init);
    object_ = std::move(opened.object);
    existed_ = opened.existed;
}

std::unique_ptr<Event> Event::OpenExisting(std::string_view name) {
    if (name.empty()) return nullptr;
    detail::Opened opened =
        detail::OpenNamed(name, detail::ObjectKind::Event, false, [](detail::ObjectBlock&) {});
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

Mutex::Mutex(std::string_view name, bool initialOwner) {
    name_ = std::string(name);
    auto init = [&](detail::ObjectBlock& b) {
        detail::InitMutex(b);
        if (initialOwner) {
            // Taken before anyone else can see it; the mapping stays where it is, so the
            // robust list entry stays valid.
            pthread_mutex_lock(&b.mutex);
            b.recursion = 1;
            b.ownerTid = gettid();
        }
    };
    if (name.empty()) {
        object_ = detail::CreateUnnamed(detail::ObjectKind::Mutex, init);
        return;
    }
    detail::Opened opened = detail::OpenNamed(name, detail::ObjectKind::Mutex, true, init);
    object_ = std::move(opened.object);
    existed_ = opened.existed;  // CreateMutex gives initial ownership only to its creator
}

std::unique_ptr<Mutex> Mutex::OpenExisting(std::string_view name) {
    if (name.empty()) return nullptr;
    detail::Opened opened =
        detail::OpenNamed(name, detail::ObjectKind::Mutex, false, [](detail::ObjectBlock&) {});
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
