// The stand-in for a Windows critical section: a lock of one process, recursive for the
// owning thread, with a try and a timed enter.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace win {

class CriticalSection {
  public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();                    // EnterCriticalSection
    bool TryEnter();                 // TryEnterCriticalSection
    bool Enter(uint32_t timeoutMs);  // waits at most timeoutMs (kInfinite: no limit)
    void Leave();                    // LeaveCriticalSection

  private:
    pthread_mutex_t mutex_;
};

}  // namespace win
