// Handles of the user side, the thread's last error and I/O completion ports.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <unordered_map>

#include "platform/fltmgr/user/u_internal.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"

namespace win {
namespace flt {
namespace {

std::mutex handlesLock;  // guards handles, nextHandle
// Holds one shared reference per handle; LookupHandle hands out further references, so a caller
// keeps an object alive after CloseHandle removes it from here.
std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> handles;
// Advanced before each use, so the first handle is 0x1004 and every handle value is a multiple of
// 4.
uintptr_t nextHandle = 0x1000;

// Kept per thread: a failure recorded on one thread never changes what GetLastError returns on
// another.
thread_local DWORD lastError = 0;

}  // namespace

// Handle values are never reused while the process runs, so a stale handle finds nothing.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
    std::lock_guard guard(handlesLock);
    nextHandle += 4;
    handles.emplace(nextHandle, std::move(object));
    return reinterpret_cast<HANDLE>(nextHandle);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
    std::lock_guard guard(handlesLock);
    auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
    // Returns a new reference, so the object outlives a concurrent RemoveHandle for as long as the
    // caller holds it.
    return it == handles.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle) {
    std::lock_guard guard(handlesLock);
    auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles.end()) return nullptr;
    // Moving the reference out before erasing hands the table's ownership to the caller;
    // CloseHandle then calls Close outside handlesLock.
    auto object = std::move(it->second);
    handles.erase(it);
    return object;
}

CompletionPort::CompletionPort()
    : epollFd_(epoll_create1(EPOLL_CLOEXEC)), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The wake-up eventfd takes epoll key 0, which AddSource never hands out, so Wait can tell a
    // ring from a source's readiness.
    epoll_event wake{};
    wake.events = EPOLLIN | EPOLLET;
    wake.data.u64 = 0;
    if (epollFd_ < 0 || wakeFd_ < 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) {
        // errno is saved first because the close calls below may overwrite it.
        int error = errno;
        if (epollFd_ >= 0) close(epollFd_);
        if (wakeFd_ >= 0) close(wakeFd_);
        throw std::system_error(error, std::generic_category(), "completion port");
    }
}

CompletionPort::~CompletionPort() {
    close(epollFd_);
    close(wakeFd_);
}

namespace {

// The completion port whose waiter the current thread is reading messages for: packets it
// posts there itself are found by it without a wake-up.
thread_local const CompletionPort* readingFor = nullptr;

}  // namespace

// Edge-triggered: one thread in epoll_wait wakes for each ring.
void CompletionPort::WakeOneWaiter() {
    // Adding 1 to the eventfd counter makes it readable, a new edge for its edge-triggered
    // registration.
    uint64_t one = 1;
    // A counter at its limit still has its waiter woken; nothing else can fail here.
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
}

void CompletionPort::Close() {
    bool wake;
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        // Queued packets are dropped: from now on every Wait returns the abandoned packet, and
        // Post refuses new ones.
        packets_.clear();
        wake = waiting_ > 0;
    }
    if (wake) WakeOneWaiter();  // each waiter that sees the close wakes the next
}

bool CompletionPort::Post(const CompletionPacket& packet) {
    bool wake;
    {
        std::lock_guard guard(lock_);
        if (closed_) return false;
        packets_.push_back(packet);
        // A thread inside Wait's own ReadAvailable for this port loops back and takes the packet
        // itself, so ringing would only wake a second thread for nothing.
        wake = readingFor != this && waiting_ > 0;
    }
    if (wake) WakeOneWaiter();
    return true;
}

bool CompletionPort::AddSource(const std::shared_ptr<MessageSource>& source) {
    std::lock_guard guard(lock_);
    // Entries whose filter port has already been freed are pruned; Wait would skip their events
    // anyway.
    std::erase_if(sources_, [](const auto& known) { return known.second.expired(); });
    // Keys start at 1 and only grow, so a pruned key is never handed out again.
    uint64_t key = nextSource_++;
    // Messages already waiting make the descriptor ready at once.
    epoll_event ready{};
    // EPOLLRDHUP also reports the peer hanging up, so ReadAvailable runs and meets the end of the
    // stream.
    ready.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ready.data.u64 = key;
    // On failure the key is used up but nothing is stored.
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, source->ReadableFd(), &ready) != 0) return false;
    sources_.emplace(key, source);
    return true;
}

std::optional<CompletionPacket> CompletionPort::Wait(DWORD milliseconds) {
    Deadline deadline;
    // Fixed once before the loop, so e.g. 250 ms stays 250 ms from the call even when the loop
    // runs several times; with INFINITE_WAIT the deadline stays default-constructed.
    if (milliseconds != INFINITE_WAIT) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock guard(lock_);
    while (true) {
        if (closed_ || !packets_.empty()) {
            std::optional<CompletionPacket> packet;
            // The close takes precedence; Close already emptied packets_, so nothing queued is
            // skipped.
            if (closed_) {
                packet = CompletionPacket{0, 0, nullptr, ERROR_ABANDONED_WAIT_0};
            } else {
                packet = packets_.front();
                packets_.pop_front();
            }
            // One ring wakes one waiter: pass it on while there is more for them.
            bool more = (closed_ || !packets_.empty()) && waiting_ > 0;
            guard.unlock();
            if (more) WakeOneWaiter();
            return packet;
        }
        // PollTimeout turns the deadline into epoll milliseconds; a result of 0 is treated as the
        // time-out.
        int waitMs = PollTimeout(deadline);
        if (waitMs == 0) return std::nullopt;
        // Counted before unlocking, so a Post or Close made while this thread is about to sleep
        // sees it and rings.
        ++waiting_;
        guard.unlock();
        epoll_event events[8];
        // At most 8 events per call; the rest stay ready for the next call. A negative count, as
        // on EINTR, just runs the loop again.
        int count = epoll_wait(epollFd_, events, 8, waitMs);
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == 0) {
                uint64_t rings = 0;
                // Resets the counter; the read is non-blocking, so it cannot stall when another
                // waiter drained it first.
                [[maybe_unused]] ssize_t drained = read(wakeFd_, &rings, sizeof rings);
                continue;
            }
            std::shared_ptr<MessageSource> source;
            {
                std::lock_guard find(lock_);
                auto it = sources_.find(events[i].data.u64);
                // The weak reference fails to lock once the filter port is freed; such events are
                // skipped.
                if (it != sources_.end()) source = it->second.lock();
            }
            if (!source) continue;
            // Marks this thread so the Posts that ReadAvailable makes for this port skip the
            // wake-up.
            readingFor = this;
            source->ReadAvailable();
            readingFor = nullptr;
        }
        // Relocked to undo the count and check packets_ and closed_ again, where a packet just
        // delivered by ReadAvailable is now found.
        guard.lock();
        --waiting_;
    }
}

}  // namespace flt

DWORD GetLastError() { return flt::lastError; }
void SetLastError(DWORD error) { flt::lastError = error; }

BOOL CloseHandle(HANDLE handle) {
    // Taken out of the table first, so no later lookup finds the handle while Close runs, and a
    // second CloseHandle on the same value fails.
    auto object = flt::RemoveHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Ends the object's work; the object itself is freed when the last shared reference to it
    // drops.
    object->Close();
    return 1;
}

HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existing, ULONG_PTR key, DWORD) {
    std::shared_ptr<flt::CompletionPort> port;
    HANDLE result = existing;
    // A non-null existing port is reused: the call only adds an association and returns the same
    // handle.
    if (existing != nullptr) {
        port = flt::LookupAs<flt::CompletionPort>(existing);
        if (!port) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    } else {
        try {
            port = std::make_shared<flt::CompletionPort>();
        } catch (const std::exception&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // no descriptor or memory left for it
            return nullptr;
        }
    }
    // INVALID_HANDLE_VALUE means create or reuse the port without associating any handle.
    if (fileHandle != INVALID_HANDLE_VALUE && !flt::AssociateCompletionPort(fileHandle, port, key)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A new port gets a handle only after the association succeeded; otherwise it is dropped
    // without one.
    if (existing == nullptr) result = flt::InsertHandle(port);
    return result;
}

BOOL GetQueuedCompletionStatus(HANDLE completionPort, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* overlapped,
                               DWORD milliseconds) {
    // Cleared first, so every failure before a packet is taken leaves it NULL.
    if (overlapped != nullptr) *overlapped = nullptr;
    auto port = flt::LookupAs<flt::CompletionPort>(completionPort);
    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto packet = port->Wait(milliseconds);
    if (!packet) {
        // Nothing was taken; the other outputs are left untouched.
        SetLastError(WAIT_TIMEOUT);
        return 0;
    }
    // This packet only comes from a closed port; it fills no outputs.
    if (packet->overlapped == nullptr && packet->error == ERROR_ABANDONED_WAIT_0) {
        SetLastError(ERROR_ABANDONED_WAIT_0);
        return 0;
    }
    if (bytes != nullptr) *bytes = packet->bytes;
    if (key != nullptr) *key = packet->key;
    if (overlapped != nullptr) *overlapped = packet->overlapped;
    // A failed I/O still fills every output, then returns FALSE with its error, so the caller can
    // tell which request ended.
    if (packet->error != 0) {
        SetLastError(packet->error);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

BOOL PostQueuedCompletionStatus(HANDLE completionPort, DWORD bytes, ULONG_PTR key, LPOVERLAPPED overlapped) {
    auto port = flt::LookupAs<flt::CompletionPort>(completionPort);
    // A closed port refuses the packet and is reported the same way as a wrong handle.
    if (!port || !port->Post({bytes, key, overlapped, 0})) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

}  // namespace win
