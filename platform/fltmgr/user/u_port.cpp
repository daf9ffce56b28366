// Filter port handles: the client end of a driver's communication port. There is no thread
// of its own: the driver's messages are read by the threads waiting for them (a
// FilterGetMessage without overlapped I/O, or GetQueuedCompletionStatus on the associated
// completion port) and handed to the pending reads oldest first, so overlapped reads
// complete while a thread waits on their completion port. FilterSendMessage exchanges its
// frames on the control socket, one call at a time.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/fltmgr/user/u_internal.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"
#include "platform/fltmgr/wire/port_protocol.h"

namespace win {
namespace flt {
namespace {

HRESULT FromStatus(NTSTATUS status) {
    if (NtSuccess(status)) return S_OK;
    if (status == STATUS_ACCESS_DENIED) return E_ACCESSDENIED;
    // Any other status goes through the NT-to-Win32 translation; a result of 317 keeps the NT
    // status itself in the HRESULT instead.
    DWORD error = NtStatusToWin32(status);
    return error == 317 ? HRESULT_FROM_NT(status) : HRESULT_FROM_WIN32(error);
}

HRESULT Fail(HRESULT hr) {
    // Keeps the low 16 bits as last error: E_INVALIDARG (0x80070057) leaves 87.
    SetLastError(static_cast<DWORD>(hr) & 0xFFFF);
    return hr;
}

// A FilterGetMessage without overlapped I/O: its thread polls the message socket and wakeFd,
// which whoever completes the read (maybe another thread's reading) rings.
struct SyncRead {
    // Set by Complete under the port's lock_ and read by GetMessage under the same lock, so the
    // SyncRead outlives every write made to it.
    bool finished = false;
    DWORD error = 0;
    // May fail; GetMessage checks for a negative value before queuing the read.
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    SyncRead() = default;
    SyncRead(const SyncRead&) = delete;
    SyncRead& operator=(const SyncRead&) = delete;
    ~SyncRead() {
        if (wakeFd >= 0) close(wakeFd);
    }
};

struct PendingRead {
    PFILTER_MESSAGE_HEADER buffer;
    DWORD size;
    // GetMessage sets exactly one of overlapped and sync; Complete tells the two kinds apart by
    // sync.
    LPOVERLAPPED overlapped;  // or
    SyncRead* sync;
};

}  // namespace

// Must be owned by a shared_ptr, as the connect function does with make_shared, because Associate
// hands shared_from_this to the completion port.
class FilterPort final : public HandleObject, public MessageSource, public std::enable_shared_from_this<FilterPort> {
public:
    // Takes the sockets: they close with it.
    FilterPort(int controlFd, int messageFd) : controlFd_(controlFd), messageFd_(messageFd) {}
    ~FilterPort() override {
        // Close does nothing a second time, so a port already closed through CloseHandle only has
        // its sockets closed here.
        Close();
        close(controlFd_);
        close(messageFd_);
    }

    void Close() override {
        {
            std::lock_guard guard(lock_);
            if (closed_) return;
            closed_ = true;
        }
        // What is still pending is cancelled; a thread reading or sending wakes up.
        Break(ERROR_OPERATION_ABORTED);
        // Shutting both sockets down makes a thread blocked in poll or receive on them return and
        // meet the end of the stream.
        shutdown(messageFd_, SHUT_RDWR);
        shutdown(controlFd_, SHUT_RDWR);
    }

    bool Associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key) {
        std::lock_guard guard(lock_);
        if (completion_) return false;  // a handle joins one completion port
        // lock_ is held while the completion port takes its own lock, the order Complete also uses
        // through Post; Wait drops the port's lock before ReadAvailable, so the two are never
        // taken the other way round.
        if (!port->AddSource(shared_from_this())) return false;
        completion_ = std::move(port);
        key_ = key;
        return true;
    }

    HRESULT GetMessage(PFILTER_MESSAGE_HEADER buffer, DWORD size, LPOVERLAPPED overlapped) {
        // The buffer must hold at least the header; a smaller one is refused before anything is
        // queued.
        if (buffer == nullptr || size < sizeof(FILTER_MESSAGE_HEADER)) return flt::Fail(E_INVALIDARG);
        std::unique_lock guard(lock_);
        // A broken port fails every new read at once with the error that broke it.
        if (broken_) return flt::Fail(HRESULT_FROM_WIN32(brokenError_));
        if (overlapped != nullptr) {
            // Marked pending before queuing; Complete later overwrites Internal and InternalHigh.
            overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
            overlapped->InternalHigh = 0;
            reads_.push_back({buffer, size, overlapped, nullptr});
            // A message already kept may complete the read right here and post its packet; the
            // call still returns ERROR_IO_PENDING.
            DeliverLocked();
            SetLastError(ERROR_IO_PENDING);
            return HRESULT_FROM_WIN32(ERROR_IO_PENDING);
        }
        // Lives on this stack: the loop below only ends once Complete has set finished, after
        // which no pending entry refers to it.
        SyncRead sync;
        if (sync.wakeFd < 0) return flt::Fail(E_OUTOFMEMORY);
        reads_.push_back({buffer, size, nullptr, &sync});
        DeliverLocked();
        while (!sync.finished) {
            // Unlocked while polling, because ReadAvailable and whoever completes this read need
            // lock_.
            guard.unlock();
            pollfd ready[2] = {{messageFd_, POLLIN, 0}, {sync.wakeFd, POLLIN, 0}};
            // No time-out: the wait ends only when a message arrives here or another thread rings
            // wakeFd.
            int polled = poll(ready, 2, -1);
            // A poll failure other than EINTR breaks the port, which completes this read too and
            // so ends the loop.
            if (polled < 0 && errno != EINTR) Break(ERROR_INVALID_HANDLE);
            // The message read here may go to an older pending read; then this thread keeps
            // waiting.
            if (polled > 0 && ready[0].revents != 0) ReadAvailable();
            guard.lock();
        }
        if (sync.error != 0) return flt::Fail(HRESULT_FROM_WIN32(sync.error));
        return S_OK;
    }

    HRESULT Reply(PFILTER_REPLY_HEADER reply, DWORD size) {
        // The payload after the reply header may not exceed kMaxPayload; a size equal to the
        // header alone sends an empty reply.
        if (reply == nullptr || size < sizeof(FILTER_REPLY_HEADER) || size - sizeof(FILTER_REPLY_HEADER) > kMaxPayload) {
            return flt::Fail(E_INVALIDARG);
        }
        uint64_t id = reply->MessageId;
        {
            std::lock_guard guard(lock_);
            if (broken_) return flt::Fail(HRESULT_FROM_WIN32(brokenError_));
            // Only a message delivered with a nonzero ReplyLength can be answered, and only once:
            // the id is removed here, so a second reply to it fails.
            if (awaitingReply_.erase(id) == 0) return flt::Fail(FLT_E_NO_WAITER_FOR_REPLY);
        }
        uint8_t header[kFrameHeaderSize];
        // The reply travels on the message socket with the caller's status and the message id; the
        // last header value is 0.
        EncodeHeader(header, FrameType::Reply, reply->Status, id, 0);
        auto* data = reinterpret_cast<const uint8_t*>(reply) + sizeof(FILTER_REPLY_HEADER);
        if (!SendDatagram(messageFd_, header, std::span<const uint8_t>(data, size - sizeof(FILTER_REPLY_HEADER)))) {
            return flt::Fail(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
        }
        return S_OK;
    }

    HRESULT Send(LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
        if (returned == nullptr || inSize > kMaxPayload || outSize > kMaxPayload || (inSize > 0 && in == nullptr) ||
            (outSize > 0 && out == nullptr)) {
            return flt::Fail(E_INVALIDARG);
        }
        *returned = 0;
        // The driver answers sends in order; one exchange at a time keeps the socket simple.
        std::lock_guard exchange(sendLock_);
        {
            std::lock_guard guard(lock_);
            // lock_ is held only for this check; the exchange runs without it, so reads and
            // replies go on meanwhile.
            if (broken_) return flt::Fail(HRESULT_FROM_WIN32(brokenError_));
        }
        // Sequences start at 1 and are guarded by sendLock_; the answer must carry the same one.
        uint64_t sequence = ++nextSequence_;
        uint8_t header[kFrameHeaderSize];
        // The header's value carries outSize, the room the caller has for the answer.
        EncodeHeader(header, FrameType::Send, 0, sequence, outSize);
        if (!SendDatagram(controlFd_, header, std::span<const uint8_t>(static_cast<const uint8_t*>(in), inSize))) {
            return flt::Fail(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
        }
        // Blocks until the driver answers or Close shuts the socket down, after which the receive
        // returns 0.
        ssize_t n = ReceiveDatagram(controlFd_, sendBuffer_);
        auto frame = n > 0 ? ParseFrame(std::span<const uint8_t>(sendBuffer_.data(), static_cast<size_t>(n)))
                           : std::nullopt;
        // Closed, ended by the driver, or not the filter manager speaking.
        if (!frame || frame->type != FrameType::SendDone || frame->id != sequence) {
            return flt::Fail(FromStatus(STATUS_PORT_DISCONNECTED));
        }
        // The answer is cut to outSize: a 40-byte payload with outSize 16 copies 16 bytes and
        // returns 16.
        size_t bytes = std::min<size_t>(frame->payload.size(), outSize);
        if (bytes > 0) std::memcpy(out, frame->payload.data(), bytes);
        *returned = static_cast<DWORD>(bytes);
        // The driver's status decides the result; the copied bytes and the returned count stand
        // even when it failed.
        HRESULT hr = FromStatus(frame->status);
        return Succeeded(hr) ? hr : flt::Fail(hr);
    }

    int ReadableFd() const override { return messageFd_; }

    void ReadAvailable() override {
        // One thread reads at a time, so messages are delivered in the order they came.
        std::lock_guard reading(readLock_);
        while (true) {
            // Loops until the socket has nothing more; each datagram is one frame.
            ssize_t n = ReceiveDatagram(messageFd_, readBuffer_, nullptr, false);
            // Only EAGAIN or EWOULDBLOCK ends the loop normally; 0 bytes, another error or a frame
            // that is not a Message breaks the port.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            auto frame = n > 0 ? ParseFrame(std::span<const uint8_t>(readBuffer_.data(), static_cast<size_t>(n)))
                               : std::nullopt;
            if (!frame || frame->type != FrameType::Message) {
                // The driver closed the port or went away (or something else speaks on it).
                Break(ERROR_INVALID_HANDLE);
                return;
            }
            std::lock_guard guard(lock_);
            // After a break, frames still read are dropped.
            if (broken_) return;
            // Only the first n bytes are kept, since readBuffer_ is reused for the next datagram.
            messages_.emplace_back(readBuffer_.begin(), readBuffer_.begin() + n);
            DeliverLocked();
        }
    }

private:
    // Hands kept messages to pending reads, oldest first. Caller holds lock_.
    void DeliverLocked() {
        while (!reads_.empty() && !messages_.empty()) {
            PendingRead read = reads_.front();
            reads_.pop_front();
            std::vector<uint8_t> bytes = std::move(messages_.front());
            messages_.pop_front();
            auto frame = ParseFrame(bytes);  // checked on arrival
            // GetMessage checked that size holds the header, so room cannot wrap: with size =
            // header + 8 and a 20-byte payload, 8 bytes are copied, the read ends with
            // ERROR_INSUFFICIENT_BUFFER and the other 12 go with the message.
            DWORD room = read.size - static_cast<DWORD>(sizeof(FILTER_MESSAGE_HEADER));
            DWORD copied = static_cast<DWORD>(std::min<size_t>(room, frame->payload.size()));
            // The frame's value becomes ReplyLength; a nonzero value records the id so Reply
            // accepts one answer for it.
            read.buffer->ReplyLength = frame->value;
            read.buffer->MessageId = frame->id;
            // buffer + 1 points just past the header, where the payload goes.
            if (copied > 0) std::memcpy(read.buffer + 1, frame->payload.data(), copied);
            if (frame->value != 0) awaitingReply_.insert(frame->id);
            DWORD error = copied < frame->payload.size() ? ERROR_INSUFFICIENT_BUFFER : 0;
            Complete(read, error, static_cast<DWORD>(sizeof(FILTER_MESSAGE_HEADER)) + copied);
        }
    }

    // Caller holds lock_.
    void Complete(const PendingRead& read, DWORD error, DWORD bytes) {
        if (read.sync != nullptr) {
            read.sync->finished = true;
            read.sync->error = error;
            uint64_t one = 1;
            // Rung after finished is set, under lock_, so the waiting thread's poll returns and it
            // finds finished.
            [[maybe_unused]] ssize_t written = write(read.sync->wakeFd, &one, sizeof one);
            return;
        }
        read.overlapped->InternalHigh = bytes;
        // Internal becomes 0 on success and STATUS_UNSUCCESSFUL on any error; InternalHigh is the
        // header plus the bytes copied.
        read.overlapped->Internal = error == 0 ? 0 : static_cast<ULONG_PTR>(STATUS_UNSUCCESSFUL);
        // Without an associated completion port, only the OVERLAPPED fields record the end.
        if (completion_) completion_->Post({bytes, key_, read.overlapped, error});
    }

    // Every pending read ends with `error`; later calls fail with it at once.
    void Break(DWORD error) {
        std::lock_guard guard(lock_);
        // The first error stays in brokenError_; reads pending now still end with this call's
        // error.
        if (!broken_) {
            broken_ = true;
            brokenError_ = error;
        }
        while (!reads_.empty()) {
            PendingRead read = reads_.front();
            reads_.pop_front();
            Complete(read, error, 0);
        }
        // Kept messages and reply ids are dropped; later calls fail as broken before they would
        // look at them.
        messages_.clear();
        awaitingReply_.clear();
    }

    const int controlFd_;
    const int messageFd_;
    std::mutex readLock_;   // guards reading messageFd_, readBuffer_
    // Sized once at kMaxFrame and reused for every datagram read.
    std::vector<uint8_t> readBuffer_ = std::vector<uint8_t>(kMaxFrame);
    std::mutex sendLock_;              // guards the control socket's exchanges, sendBuffer_, nextSequence_
    std::vector<uint8_t> sendBuffer_ = std::vector<uint8_t>(kMaxFrame);
    uint64_t nextSequence_ = 0;
    std::mutex lock_;  // guards everything below
    bool closed_ = false;
    bool broken_ = false;
    DWORD brokenError_ = 0;
    std::deque<PendingRead> reads_;
    std::deque<std::vector<uint8_t>> messages_;  // whole Message frames, not yet read
    // Ids of delivered messages that expect a reply and have not had one yet.
    std::unordered_set<uint64_t> awaitingReply_;
    // Keeps the completion port alive while this port is associated; the completion port holds
    // this one only weakly.
    std::shared_ptr<CompletionPort> completion_;
    ULONG_PTR key_ = 0;
};

bool AssociateCompletionPort(HANDLE port, std::shared_ptr<CompletionPort> completion, ULONG_PTR key) {
    auto filterPort = LookupAs<FilterPort>(port);
    // False when the handle is no filter port, already has a completion port, or epoll refuses its
    // socket.
    return filterPort && filterPort->Associate(std::move(completion), key);
}

}  // namespace flt

HRESULT FilterConnectCommunicationPort(std::string_view portName, DWORD, LPCVOID context, WORD sizeOfContext,
                                       LPSECURITY_ATTRIBUTES, HANDLE* port) {
    if (port == nullptr || portName.empty() || (sizeOfContext > 0 && context == nullptr)) return flt::Fail(E_INVALIDARG);
    *port = INVALID_HANDLE_VALUE;
    // The port name selects a socket file under PortsDir; EACCES or EPERM becomes access denied,
    // any other failure not found.
    int fd = flt::ConnectUnix(flt::PortsDir(), flt::PortFileName(portName));
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return flt::Fail(E_ACCESSDENIED);
        return flt::Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    uint8_t header[flt::kFrameHeaderSize];
    flt::EncodeHeader(header, flt::FrameType::Connect, 0, 0, 0);
    auto refuse = [fd](HRESULT hr) {
        close(fd);
        return flt::Fail(hr);
    };
    // The context bytes form the Connect frame's payload; with sizeOfContext 0 an empty payload is
    // sent.
    if (!flt::SendDatagram(fd, header, std::span<const uint8_t>(static_cast<const uint8_t*>(context), sizeOfContext))) {
        return refuse(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    std::vector<uint8_t> buffer(flt::kMaxFrame);
    int messageFd = -1;
    // The answer may carry a second descriptor, the message socket, returned in messageFd.
    ssize_t n = flt::ReceiveDatagram(fd, buffer, &messageFd);
    if (n <= 0) return refuse(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    auto frame = flt::ParseFrame(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    // Accepted only with a ConnectDone frame, a success status and a received descriptor.
    bool accepted = frame && frame->type == flt::FrameType::ConnectDone && NtSuccess(frame->status) && messageFd >= 0;
    if (!accepted) {
        // A descriptor that came with a refusal is closed here, since no port will own it.
        if (messageFd >= 0) close(messageFd);
        // A ConnectDone with a failure status reports that status; any other answer reports
        // E_HANDLE.
        if (frame && frame->type == flt::FrameType::ConnectDone && !NtSuccess(frame->status)) {
            return refuse(flt::FromStatus(frame->status));
        }
        return refuse(E_HANDLE);
    }
    // The port now owns both descriptors and closes them when it is freed.
    auto filterPort = std::make_shared<flt::FilterPort>(fd, messageFd);
    *port = flt::InsertHandle(filterPort);
    return S_OK;
}

HRESULT FilterConnectCommunicationPort(LPCWSTR portName, DWORD options, LPCVOID context, WORD sizeOfContext,
                                       LPSECURITY_ATTRIBUTES securityAttributes, HANDLE* port) {
    if (portName == nullptr) return flt::Fail(E_INVALIDARG);
    std::u16string_view name(portName);
    std::string narrow;
    // Unlike the load path, which substitutes '?', any non-ASCII unit fails the connect.
    for (char16_t c : name) {
        if (c >= 0x80) return flt::Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));  // port names are ASCII here
        narrow.push_back(static_cast<char>(c));
    }
    return FilterConnectCommunicationPort(narrow, options, context, sizeOfContext, securityAttributes, port);
}

HRESULT FilterGetMessage(HANDLE port, PFILTER_MESSAGE_HEADER buffer, DWORD size, LPOVERLAPPED overlapped) {
    // A handle of another kind, such as a completion port, fails the cast; the reference taken
    // keeps the port alive through the call even if CloseHandle runs meanwhile.
    auto filterPort = flt::LookupAs<flt::FilterPort>(port);
    if (!filterPort) return flt::Fail(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    return filterPort->GetMessage(buffer, size, overlapped);
}

HRESULT FilterReplyMessage(HANDLE port, PFILTER_REPLY_HEADER reply, DWORD size) {
    auto filterPort = flt::LookupAs<flt::FilterPort>(port);
    if (!filterPort) return flt::Fail(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    return filterPort->Reply(reply, size);
}

HRESULT FilterSendMessage(HANDLE port, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned) {
    auto filterPort = flt::LookupAs<flt::FilterPort>(port);
    if (!filterPort) return flt::Fail(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    return filterPort->Send(in, inSize, out, outSize, returned);
}

}  // namespace win
