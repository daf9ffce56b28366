// Handles of the user side, the thread's last error and I/O completion ports.
#include <chrono>
#include <unordered_map>

#include "platform/fltmgr/u_internal.h"

namespace win {
namespace flt {
namespace {

// Guards handles and nextHandle, so each insertion reads, bumps and uses nextHandle as one step.
std::mutex handlesLock;  // guards handles, nextHandle
// Holds strong references: a looked-up object stays alive for its caller even after CloseHandle
// removes its entry.
std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> handles;
// Bumped before each use, so the first handle is 0x1004, the next 0x1008, and so on.
uintptr_t nextHandle = 0x1000;

// Per thread: a call on one thread never overwrites the error another thread is about to read.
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
    // Returns a copy of the shared_ptr, so the object stays usable while the caller holds it.
    return it == handles.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle) {
    std::lock_guard guard(handlesLock);
    auto it = handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles.end()) return nullptr;
    // Moved out before the erase so CloseHandle gets the last table reference and calls Close
    // after the lock is released.
    auto object = std::move(it->second);
    handles.erase(it);
    return object;
}

void CompletionPort::Close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        // Queued packets are dropped. Waiters then see closed_ and get the abandoned packet
        // instead.
        packets_.clear();
    }
    // Every waiter is woken, since each one has to return ERROR_ABANDONED_WAIT_0.
    ready_.notify_all();
}

bool CompletionPort::Post(const CompletionPacket& packet) {
    {
        std::lock_guard guard(lock_);
        if (closed_) return false;
        packets_.push_back(packet);
    }
    ready_.notify_one();
    return true;
}

std::optional<CompletionPacket> CompletionPort::Wait(DWORD milliseconds) {
    std::unique_lock guard(lock_);
    auto ready = [&] { return closed_ || !packets_.empty(); };
    if (milliseconds == INFINITE_WAIT) {
        ready_.wait(guard, ready);
    } else if (!ready_.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
        return std::nullopt;
    }
    // closed_ stays true, so every later Wait also returns this packet at once.
    if (closed_) return CompletionPacket{0, 0, nullptr, ERROR_ABANDONED_WAIT_0};
    CompletionPacket packet = packets_.front();
    packets_.pop_front();
    return packet;
}

}  // namespace flt

DWORD GetLastError() { return flt::lastError; }
void SetLastError(DWORD error) { flt::lastError = error; }

BOOL CloseHandle(HANDLE handle) {
    auto object = flt::RemoveHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The handle is already gone from the table, so no new lookup finds it while Close runs.
    object->Close();
    return 1;
}

HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existing, ULONG_PTR key, DWORD) {
    std::shared_ptr<flt::CompletionPort> port;
    HANDLE result = existing;
    if (existing != nullptr) {
        port = flt::LookupAs<flt::CompletionPort>(existing);
        if (!port) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    } else {
        port = std::make_shared<flt::CompletionPort>();
    }
    // INVALID_HANDLE_VALUE means there is only a port to make. On failure a new port was never
    // inserted and is freed here.
    if (fileHandle != INVALID_HANDLE_VALUE && !flt::AssociateCompletionPort(fileHandle, port, key)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An existing port keeps its handle. A new one gets a handle only after any association has
    // succeeded.
    if (existing == nullptr) result = flt::InsertHandle(port);
    return result;
}

BOOL GetQueuedCompletionStatus(HANDLE completionPort, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* overlapped,
                               DWORD milliseconds) {
    // Cleared first, so every failure before a packet arrives leaves *overlapped NULL.
    if (overlapped != nullptr) *overlapped = nullptr;
    auto port = flt::LookupAs<flt::CompletionPort>(completionPort);
    if (!port) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto packet = port->Wait(milliseconds);
    if (!packet) {
        SetLastError(WAIT_TIMEOUT);
        return 0;
    }
    // Tells the closed-port packet apart from a failed read, which always carries its OVERLAPPED.
    if (packet->overlapped == nullptr && packet->error == ERROR_ABANDONED_WAIT_0) {
        SetLastError(ERROR_ABANDONED_WAIT_0);
        return 0;
    }
    if (bytes != nullptr) *bytes = packet->bytes;
    if (key != nullptr) *key = packet->key;
    if (overlapped != nullptr) *overlapped = packet->overlapped;
    // A failed completion still fills bytes, key and overlapped before returning FALSE.
    if (packet->error != 0) {
        SetLastError(packet->error);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

BOOL PostQueuedCompletionStatus(HANDLE completionPort, DWORD bytes, ULONG_PTR key, LPOVERLAPPED overlapped) {
    auto port = flt::LookupAs<flt::CompletionPort>(completionPort);
    // Posting to a closed port is reported the same way as a handle that is not a port.
    if (!port || !port->Post({bytes, key, overlapped, 0})) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

}  // namespace win
