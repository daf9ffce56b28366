/*
 * Wraps the platform kernel objects in classes that report failure through return values instead
 * of exceptions. TEvent and TMutex create their win:: object in the constructor inside a try
 * block. When that throws, the name and the error are logged, the handle stays null, and every
 * later operation returns false. TGlobalEvent reaches the same TEvent code through the protected
 * FullName constructor, with "Global\" put in front of the name. TMutex counts the ownership
 * levels it took so that its destructor can give each one back. TCriticalSection adds a polling
 * time-out on top of TryEnter.
 */
#include "common/sys/sync.h"

#include <chrono>
#include <exception>
#include <string_view>
#include <thread>

#include "common/log/log.h"

namespace nv {
namespace {

// Builds one log line, for example "TEvent.Create name=Global\x error=" followed by the
// exception's what() text.
void LogFailure(std::string_view operation, const std::string& name, const std::exception& e) {
    LogError(std::string(operation) + " name=" + name + " error=" + e.what());
}

// Abandoned counts as success because the waiter then owns a mutex whose previous owner died
// holding it; the abandoned-mutex test relies on this.
bool Succeeded(win::WaitResult r) {
    return r == win::WaitResult::Signaled || r == win::WaitResult::Abandoned;
}

}  // namespace

// ---- TEvent ---------------------------------------------------------------------------

TEvent::TEvent(const std::string& name, win::ObjectAccess access) : name_(name) {
    Open(access);
}

TEvent::TEvent(FullName name, win::ObjectAccess access) : name_(std::move(name.name)) {
    Open(access);
}

TEvent::~TEvent() = default;

void TEvent::Open(win::ObjectAccess access) {
    try {
        handle_ = std::make_unique<win::Event>(name_, true, false, access);
    } catch (const std::exception& e) {
        LogFailure("TEvent.Create", name_, e);
    }
}

bool TEvent::Set() {
    if (!handle_) return false;
    handle_->Set();
    return true;
}

bool TEvent::Reset() {
    if (!handle_) return false;
    handle_->Reset();
    return true;
}

bool TEvent::Wait(uint32_t ms) {
    return handle_ && Succeeded(handle_->Wait(ms));
}

TGlobalEvent::TGlobalEvent(const std::string& name, win::ObjectAccess access)
    : TEvent(FullName{"Global\\" + name}, access) {}

// ---- TMutex ---------------------------------------------------------------------------

TMutex::TMutex(const std::string& name, win::ObjectAccess access) : name_(name) {
    try {
        handle_ = std::make_unique<win::Mutex>(name_, false, access);
    } catch (const std::exception& e) {
        LogFailure("TMutex.Create", name_, e);
    }
}

TMutex::~TMutex() {
    if (!handle_) return;
    // An owned mutex is released when the object is freed.
    for (int levels = owned_.exchange(0); levels > 0; --levels) {
        if (!handle_->Release()) break;
    }
}

bool TMutex::Wait(uint32_t ms) {
    if (!handle_ || !Succeeded(handle_->Wait(ms))) return false;
    ++owned_;
    return true;
}

bool TMutex::Release() {
    if (!handle_ || !handle_->Release()) return false;
    // The count never drops below zero, even when the thread releases a level that it took through
    // Handle() rather than through Wait.
    if (owned_.load() > 0) --owned_;
    return true;
}

// ---- TCriticalSection -------------------------------------------------------------------

bool TCriticalSection::Lock(uint32_t timeoutMs) {
    if (timeoutMs == win::kInfinite) {
        section_.Enter();
        return true;
    }
    // The subtraction is unsigned, so a tick counter that wraps between start and now still gives
    // the elapsed ticks.
    const uint32_t start = win::TickCount();
    do {
        if (section_.TryEnter()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (static_cast<uint32_t>(win::TickCount() - start) <= timeoutMs);
    return false;
}

void TCriticalSection::Unlock() {
    section_.Leave();
}

}  // namespace nv
