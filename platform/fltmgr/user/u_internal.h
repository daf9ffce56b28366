// The user side's handle objects: completion ports and filter ports.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/fltmgr/user/fltuser.h"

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

// A handle whose messages the threads waiting for them read themselves (a filter port).
class MessageSource {
public:
    virtual ~MessageSource() = default;
    // What a waiting thread polls.
    virtual int ReadableFd() const = 0;
    // Reads every message waiting on the descriptor, without blocking, and delivers them; the
    // end of the stream or an error breaks the source.
    virtual void ReadAvailable() = 0;
};

// An I/O completion port. Its waiting threads sleep in epoll on the message sockets of the
// associated filter ports and on the port's own wake-up descriptor; a message wakes exactly
// one of them, which reads it and so takes the packet it makes with no other thread between.
class CompletionPort : public HandleObject {
public:
    CompletionPort();  // throws std::system_error when it gets no descriptors
    ~CompletionPort() override;
    void Close() override;
    // False when the port is closed (the packet is dropped).
    bool Post(const CompletionPacket& packet);
    // nullopt on time-out; a packet with overlapped NULL and ERROR_ABANDONED_WAIT_0 when closed.
    std::optional<CompletionPacket> Wait(DWORD milliseconds);
    // False when the source's descriptor cannot be watched.
    bool AddSource(const std::shared_ptr<MessageSource>& source);

private:
    void WakeOneWaiter();

    std::mutex lock_;  // guards packets_, closed_, sources_, nextSource_, waiting_
    std::deque<CompletionPacket> packets_;
    bool closed_ = false;
    std::unordered_map<uint64_t, std::weak_ptr<MessageSource>> sources_;  // by their epoll key
    uint64_t nextSource_ = 1;  // key 0 is wakeFd_
    int waiting_ = 0;          // threads in epoll_wait
    int epollFd_ = -1;
    int wakeFd_ = -1;          // eventfd, edge-triggered: a packet or the close for one waiter
};

// A filter port handle; defined in u_port.cpp.
class FilterPort;
// Associates a completion port with a filter port handle; false when `port` is no filter port.
bool AssociateCompletionPort(HANDLE port, std::shared_ptr<CompletionPort> completion, ULONG_PTR key);

}  // namespace win::flt
