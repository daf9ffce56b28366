// The product's synchronisation helpers: named events that processes of every
// session and user share, named and unnamed mutexes, and a critical section with a time-out.
// Built on the kernel-object stand-in (platform/kernel). Like their Windows originals they
// never raise: an object that could not be opened or created has no handle, and its
// operations return false.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kernel/critical_section.h"
#include "platform/kernel/kernel_objects.h"

namespace nv {

// A named event, opened when it exists and created otherwise as a manual-reset event that
// starts cleared, open to every user (or, with ObjectAccess::OwnerOnly, to the creator's
// user only: the events only root may signal to a root service). TEvent(name) lives in the
// caller's session namespace (unless the name itself says "Global\").
class TEvent {
  public:
    explicit TEvent(const std::string& name,
                    win::ObjectAccess access = win::ObjectAccess::Everyone);
    virtual ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    bool Set();
    bool Reset();
    // True when the event is signalled within ms milliseconds (0xFFFFFFFF, or -1: no limit).
    bool Wait(uint32_t ms);

    const std::string& Name() const { return name_; }  // the name the event was opened by
    bool HasHandle() const { return handle_ != nullptr; }
    win::Event* Handle() const { return handle_.get(); }  // for waits on several objects

  protected:
    struct FullName {
        std::string name;
    };
    TEvent(FullName name, win::ObjectAccess access);

  private:
    void Open(win::ObjectAccess access);
    std::string name_;
    std::unique_ptr<win::Event> handle_;
};

// The same in the global namespace: "Global\" is put in front of the name.
class TGlobalEvent : public TEvent {
  public:
    explicit TGlobalEvent(const std::string& name,
                          win::ObjectAccess access = win::ObjectAccess::Everyone);
};

// A mutex: named (opened or created, open to every user unless access says OwnerOnly) or,
// with an empty name, unnamed.
// Wait takes ownership; Release gives it back; the levels this object took and did not give
// back are released when it is freed.
class TMutex {
  public:
    explicit TMutex(const std::string& name = {},
                    win::ObjectAccess access = win::ObjectAccess::Everyone);
    virtual ~TMutex();
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    // True when the calling thread got the mutex within ms milliseconds, also when its
    // previous owner died holding it (abandoned).
    bool Wait(uint32_t ms);
    bool Release();

    const std::string& Name() const { return name_; }
    bool HasHandle() const { return handle_ != nullptr; }
    bool Owned() const { return owned_.load() > 0; }
    win::Mutex* Handle() const { return handle_.get(); }

  private:
    std::string name_;
    std::unique_ptr<win::Mutex> handle_;
    std::atomic<int> owned_{0};  // levels taken through this object
};

// A lock of one process, recursive for the owning thread.
class TCriticalSection {
  public:
    TCriticalSection() = default;
    virtual ~TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    // timeoutMs 0xFFFFFFFF (-1): wait without limit, true. Otherwise try; while that fails,
    // wait 10 ms and try again as long as the ticks since the start are not more than
    // timeoutMs (unsigned); false then. Lock(0) on a section another thread holds thus tries
    // twice, 10 ms apart.
    bool Lock(uint32_t timeoutMs);
    void Unlock();

  private:
    win::CriticalSection section_;
};

}  // namespace nv
