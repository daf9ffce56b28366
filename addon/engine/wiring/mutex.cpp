#include "addon/engine/wiring/mutex.h"

#include <exception>

#include "addon/engine/base/engine_log.h"
#include "platform/kernel/kernel_objects.h"

namespace mrg {

MMutexC::MMutexC(const std::string& name) : name_(name) {
    try {
        mutex_ = std::make_unique<win::Mutex>(name);
    } catch (const std::exception& e) {
        LogError("MMutexC cannot open " + name + ": " + e.what());
    }
}

MMutexC::~MMutexC() = default;

bool MMutexC::Acquire(uint32_t timeoutMs) {
    if (!mutex_) return false;
    win::WaitResult r = mutex_->Wait(timeoutMs);
    if (r == win::WaitResult::Abandoned) LogWarning("MMutexC.Acquire abandoned " + name_);
    return r == win::WaitResult::Signaled || r == win::WaitResult::Abandoned;
}

bool MMutexC::Release() { return mutex_ && mutex_->Release(); }

void MMutexC::Lock() {
    if (!Acquire()) LogError("MMutexC.Lock failed " + name_);
}

void MMutexC::Unlock() {
    if (!Release()) LogError("MMutexC.Unlock not owned " + name_);
}

void InstallDecodeLock() {
    // Decoding is serialised within the process; the lock lives as long as the process,
    // so the codec never points at a freed lock.
    static MMutexC* lock = [] {
        auto* m = new MMutexC();
        SetDecodeLock(m);
        return m;
    }();
    (void)lock;
}

}  // namespace mrg
