// MMutexC: the engine's mutex. With a name it is shared by every process of the session
// (or the machine with "Global\"), opened when it exists and created otherwise, open to
// every user; without a name it is local to the process. Acquire succeeds on a normal and on
// an abandoned wait (an owner that died). Recursive for the owning thread.
//
// It also serves as the whole-file codec's decoding lock (IDecodeLock); InstallDecodeLock
// puts the engine's one into the codec.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "addon/engine/codec/crypt_zlib.h"

namespace win {
class Mutex;
}

namespace mrg {

class MMutexC final : public IDecodeLock {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    // A mutex that cannot be opened is logged; Acquire then fails.
    explicit MMutexC(const std::string& name = {});
    ~MMutexC() override;
    MMutexC(const MMutexC&) = delete;
    MMutexC& operator=(const MMutexC&) = delete;

    bool Acquire(uint32_t timeoutMs = kInfinite);
    bool Release();
    bool Valid() const { return mutex_ != nullptr; }
    const std::string& Name() const { return name_; }

    // IDecodeLock: an unbounded Acquire and a Release.
    void Lock() override;
    void Unlock() override;

private:
    std::string name_;
    std::unique_ptr<win::Mutex> mutex_;
};

// Makes the engine's decoding lock (a process-wide MMutexC, created on first use) the
// codec's; call before decoding threads start. Idempotent.
void InstallDecodeLock();

}  // namespace mrg
