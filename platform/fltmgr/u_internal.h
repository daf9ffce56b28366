// The user side's handle objects: completion ports and filter ports.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/fltmgr/fltuser.h"

namespace win::flt {

class HandleObject {
public:
    virtual ~HandleObject() = default;
    // CloseHandle: ends what the object does; it is freed when its last user lets go.
    virtual void Close() = 0;
};

HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

struct CompletionPacket {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    DWORD error = 0;
};

class CompletionPort : public HandleObject {
public:
    void Close() override;
    // False when the port is closed (the packet is dropped).
    bool Post(const CompletionPacket& packet);
    // nullopt on time-out; a packet with overlapped NULL and ERROR_ABANDONED_WAIT_0 when closed.
    std::optional<CompletionPacket> Wait(DWORD milliseconds);

private:
    std::mutex lock_;  // guards packets_, closed_
    std::condition_variable ready_;
    std::deque<CompletionPacket> packets_;
    bool closed_ = false;
};

// A filter port handle; defined in u_port.cpp.
class FilterPort;
// Associates a completion port with a filter port handle; false when `port` is no filter port.
bool AssociateCompletionPort(HANDLE port, std::shared_ptr<CompletionPort> completion, ULONG_PTR key);

}  // namespace win::flt
