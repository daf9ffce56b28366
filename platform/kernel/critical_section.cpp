/*
 * Implements the header's recursive in-process lock on a pthread mutex made recursive at
 * construction. Enter blocks, TryEnter never waits, and the timed Enter picks between those two or
 * a deadline wait. Each successful enter must be matched by one Leave from the same thread.
 */
#include "platform/kernel/critical_section.h"

#include <cerrno>
#include <system_error>

#include "platform/kernel/futex.h"

namespace win {

CriticalSection::CriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int r = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    // A failed init throws with the pthread error code, so no object exists with an unusable
    // mutex.
    if (r != 0) throw std::system_error(r, std::generic_category(), "CriticalSection");
}

CriticalSection::~CriticalSection() {
    pthread_mutex_destroy(&mutex_);
}

void CriticalSection::Enter() {
    pthread_mutex_lock(&mutex_);
}

bool CriticalSection::TryEnter() {
    return pthread_mutex_trylock(&mutex_) == 0;
}

// kInfiniteMs blocks, 0 becomes one try, and anything else waits until a CLOCK_MONOTONIC deadline,
// retrying when interrupted.
bool CriticalSection::Enter(uint32_t timeoutMs) {
    if (timeoutMs == detail::kInfiniteMs) {
        Enter();
        return true;
    }
    if (timeoutMs == 0) return TryEnter();
    timespec deadline = detail::DeadlineAfter(timeoutMs);
    int r;
    do {
        r = pthread_mutex_clocklock(&mutex_, CLOCK_MONOTONIC, &deadline);
    } while (r == EINTR);
    return r == 0;
}

void CriticalSection::Leave() {
    pthread_mutex_unlock(&mutex_);
}

}  // namespace win
