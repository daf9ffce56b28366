// Internal: shared (not PRIVATE) futex waits with absolute CLOCK_MONOTONIC deadlines, and
// the millisecond clock the waits count in. Not part of the stand-in's interface.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace win::detail {

inline constexpr uint32_t kInfiniteMs = 0xFFFFFFFFu;

inline timespec MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// The CLOCK_MONOTONIC instant timeoutMs from now.
inline timespec DeadlineAfter(uint32_t timeoutMs) {
    timespec t = MonotonicNow();
    t.tv_sec += timeoutMs / 1000;
    t.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

inline bool Reached(const timespec& deadline) {
    timespec now = MonotonicNow();
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

inline const timespec& Earlier(const timespec& a, const timespec& b) {
    if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec ? a : b;
    return a.tv_nsec <= b.tv_nsec ? a : b;
}

// Sleeps while *word == expected, until woken or the absolute monotonic deadline (nullptr:
// no limit). Returns 0 when woken, else the errno (EAGAIN: the word had changed, ETIMEDOUT,
// EINTR). Callers always recheck their condition.
inline int FutexWait(uint32_t* word, uint32_t expected, const timespec* deadline) {
    long r = syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                     FUTEX_BITSET_MATCH_ANY);
    return r == 0 ? 0 : errno;
}

inline void FutexWake(uint32_t* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

inline constexpr int kWakeAll = INT_MAX;

}  // namespace win::detail
