// Filter port handles: the client end of a driver's communication port. One reader thread
// per handle receives the driver's messages and hands them to pending FilterGetMessage
// calls (or keeps them until one comes), and the answers to FilterSendMessage.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/fltmgr/fltmgr_sockets.h"
#include "platform/fltmgr/port_protocol.h"
#include "platform/fltmgr/u_internal.h"

namespace win {
namespace flt {
namespace {

// Maps a driver status to an HRESULT: success to S_OK, access denied to E_ACCESSDENIED, and a
// status whose Win32 mapping is 317 is kept as an NT HRESULT.
HRESULT FromStatus(NTSTATUS status) {
    if (NtSuccess(status)) return S_OK;
    if (status == STATUS_ACCESS_DENIED) return E_ACCESSDENIED;
    DWORD error = NtStatusToWin32(status);
    return error == 317 ? HRESULT_FROM_NT(status) : HRESULT_FROM_WIN32(error);
}

HRESULT Fail(HRESULT hr) {
    // The low 16 bits become the thread's last error: HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE),
    // 0x80070006, leaves 6.
    SetLastError(static_cast<DWORD>(hr) & 0xFFFF);
    return hr;
}

// Lives on the stack of a blocking GetMessage. Complete or Break fill it under lock_ and wake that
// thread.
struct SyncRead {
    std::condition_variable done;
    bool finished = false;
    DWORD error = 0;
};

// GetMessage sets exactly one of overlapped and sync. Complete picks its path by sync.
struct PendingRead {
    PFILTER_MESSAGE_HEADER buffer;
    DWORD size;
    LPOVERLAPPED overlapped;  // or
    SyncRead* sync;
};

// Lives on Send's stack while its pointer sits in sends_. The reader thread or Break fills it and
// sets finished.
struct SendCall {
    std::condition_variable done;
    bool finished = false;
    NTSTATUS status = STATUS_PORT_DISCONNECTED;
    LPVOID out = nullptr;
    DWORD outSize = 0;
    DWORD returned = 0;
};

}  // namespace

class FilterPort : public HandleObject {
public:
    explicit FilterPort(int fd) : fd_(fd) {}
    // Runs when the last shared_ptr goes. Close returns early if it already ran, and the socket is
    // released only after the reader has stopped.
    ~FilterPort() override {
        Close();
        close(fd_);
    }

    // Before the reader starts: messages that arrived ahead of the connection's answer.
    void Keep(std::vector<uint8_t> frame) { messages_.push_back(std::move(frame)); }
    // Keep is unlocked, so every Keep call must come before Start. The thread captures this, which
    // the destructor's Close join keeps valid.
    void Start() { reader_ = std::thread([this] { ReaderLoop(); }); }

    void Close() override {
        {
            std::lock_guard guard(lock_);
            if (closed_) return;
            closed_ = true;
        }
        // What is still pending is cancelled.
        Break(ERROR_OPERATION_ABORTED);
        // shutdown makes the reader's receive return so its loop ends. Its own Break then finds
        // broken_ set and keeps ERROR_OPERATION_ABORTED.
        shutdown(fd_, SHUT_RDWR);
        // Skips the join when Close runs on the reader thread itself, where joining would throw.
        if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    }

    bool Associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key) {
        std::lock_guard guard(lock_);
        if (completion_) return false;  // a handle joins one completion port
        completion_ = std::move(port);
        key_ = key;
        return true;
    }

    HRESULT GetMessage(PFILTER_MESSAGE_HEADER buffer, DWORD size, LPOVERLAPPED overlapped) {
        // The buffer must hold at least the 16-byte header. Data is copied after it.
        if (buffer == nullptr || size < sizeof(FILTER_MESSAGE_HEADER)) return flt::Fail(E_INVALIDARG);
        SyncRead sync;
        std::unique_lock guard(lock_);
        if (broken_) return flt::Fail(HRESULT_FROM_WIN32(brokenError_));
        if (overlapped != nullptr) {
            // Internal reads STATUS_PENDING until Complete writes the final status.
            overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
            overlapped->InternalHigh = 0;
            reads_.push_back({buffer, size, overlapped, nullptr});
            // A kept message can complete this read at once, posting to the completion port before
            // ERROR_IO_PENDING is returned.
            DeliverLocked();
            SetLastError(ERROR_IO_PENDING);
            return HRESULT_FROM_WIN32(ERROR_IO_PENDING);
        }
        reads_.push_back({buffer, size, nullptr, &sync});
        DeliverLocked();
        // The wait releases lock_ so the reader thread can deliver into reads_.
        sync.done.wait(guard, [&] { return sync.finished; });
        if (sync.error != 0) return flt::Fail(HRESULT_FROM_WIN32(sync.error));
        return S_OK;
    }

    HRESULT Reply(PFILTER_REPLY_HEADER reply, DWORD size) {
        // size covers the header plus the reply data. For example, size 16 sends an empty reply,
        // and data beyond kMaxPayload is refused.
        if (reply == nullptr || size < sizeof(FILTER_REPLY_HEADER) || size - sizeof(FILTER_REPLY_HEADER) > kMaxPayload) {
            return flt::Fail(E_INVALIDARG);
        }
        uint64_t id = reply->MessageId;
        {
            std::lock_guard guard(lock_);
            if (broken_) return flt::Fail(HRESULT_FROM_WIN32(brokenError_));
            // Each id waiting for a reply is consumed once, so a second reply to the same message
            // gets FLT_E_NO_WAITER_FOR_REPLY.
            if (awaitingReply_.erase(id) == 0) return flt::Fail(FLT_E_NO_WAITER_FOR_REPLY);
        }
        uint8_t header[kFrameHeaderSize];
        EncodeHeader(header, FrameType::Reply, reply->Status, id, 0);
        auto* data = reinterpret_cast<const uint8_t*>(reply) + sizeof(FILTER_REPLY_HEADER);
        // Only the bytes after FILTER_REPLY_HEADER are sent; the id and status travel in the frame
        // header.
        if (!SendDatagram(fd_, header, std::span<const uint8_t>(data, size - sizeof(FILTER_REPLY_HEADER)))) {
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
        SendCall call;
        call.out = out;
        call.outSize = outSize;
        uint64_t sequence;
        {
            std::lock_guard guard(lock_);
            if (broken_) return flt::Fail(HRESULT_FROM_WIN32(brokenError_));
            // Sequences start at 1 and match each SendDone to its caller.
            sequence = ++nextSequence_;
            // Registered before the datagram goes out, so a SendDone that arrives at once finds
            // the call.
            sends_.emplace(sequence, &call);
        }
        uint8_t header[kFrameHeaderSize];
        EncodeHeader(header, FrameType::Send, 0, sequence, outSize);
        bool sent = SendDatagram(fd_, header, std::span<const uint8_t>(static_cast<const uint8_t*>(in), inSize));
        std::unique_lock guard(lock_);
        // If the send failed but the reader or Break already removed the entry, the call is
        // finished and the wait below returns at once.
        if (!sent && sends_.erase(sequence) == 1) return flt::Fail(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
        call.done.wait(guard, [&] { return call.finished; });
        *returned = call.returned;
        HRESULT hr = FromStatus(call.status);
        // Success HRESULTs leave the last error untouched.
        return Succeeded(hr) ? hr : flt::Fail(hr);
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
            // room excludes the header. With size 116 and a 150-byte payload, 100 bytes are
            // copied, the read gets ERROR_INSUFFICIENT_BUFFER and 116 bytes.
            DWORD room = read.size - static_cast<DWORD>(sizeof(FILTER_MESSAGE_HEADER));
            DWORD copied = static_cast<DWORD>(std::min<size_t>(room, frame->payload.size()));
            // The frame's value is the driver's expected reply length; zero means no reply.
            read.buffer->ReplyLength = frame->value;
            read.buffer->MessageId = frame->id;
            // read.buffer + 1 is the first byte after the 16-byte header.
            if (copied > 0) std::memcpy(read.buffer + 1, frame->payload.data(), copied);
            // Only messages that expect a reply can later be answered by Reply, including
            // truncated ones.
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
            read.sync->done.notify_one();
            return;
        }
        // Without an associated completion port, only the OVERLAPPED records the result; no packet
        // is posted.
        read.overlapped->InternalHigh = bytes;
        read.overlapped->Internal = error == 0 ? 0 : static_cast<ULONG_PTR>(STATUS_UNSUCCESSFUL);
        // The packet carries the error, so GetQueuedCompletionStatus returns FALSE with this
        // OVERLAPPED set.
        if (completion_) completion_->Post({bytes, key_, read.overlapped, error});
    }

    // Every pending call ends with `error`; later calls fail with it at once.
    void Break(DWORD error) {
        std::lock_guard guard(lock_);
        // The first cause wins: after Close, the reader's later Break(ERROR_INVALID_HANDLE) does
        // not replace ERROR_OPERATION_ABORTED.
        if (!broken_) {
            broken_ = true;
            brokenError_ = error;
        }
        while (!reads_.empty()) {
            PendingRead read = reads_.front();
            reads_.pop_front();
            // Overlapped reads complete to the port with zero bytes.
            Complete(read, error, 0);
        }
        for (auto& [sequence, call] : sends_) {
            call->finished = true;
            // FromStatus turns this into the HRESULT that Send returns.
            call->status = STATUS_PORT_DISCONNECTED;
            call->done.notify_one();
        }
        sends_.clear();
        // Kept messages are dropped, and any later Reply fails on broken_ before it reaches
        // awaitingReply_.
        messages_.clear();
        awaitingReply_.clear();
    }

    void ReaderLoop() {
        // One buffer is reused for every datagram; Message frames are copied out up to their
        // length.
        std::vector<uint8_t> buffer(kMaxFrame);
        while (true) {
            ssize_t n = ReceiveDatagram(fd_, buffer);
            // Zero or a negative count means the peer closed, Close shut the socket down, or the
            // receive failed.
            if (n <= 0) break;
            auto frame = ParseFrame(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            if (!frame) break;  // not the filter manager speaking
            std::lock_guard guard(lock_);
            if (frame->type == FrameType::Message) {
                messages_.emplace_back(buffer.begin(), buffer.begin() + n);
                DeliverLocked();
            } else if (frame->type == FrameType::SendDone) {
                auto it = sends_.find(frame->id);
                // No entry means Send's failure path or Break already ended that call, so the
                // frame is ignored.
                if (it == sends_.end()) continue;
                SendCall* call = it->second;
                sends_.erase(it);
                // Output longer than the caller's outSize is cut, and returned reports only what
                // was copied.
                size_t bytes = std::min<size_t>(frame->payload.size(), call->outSize);
                if (bytes > 0) std::memcpy(call->out, frame->payload.data(), bytes);
                call->returned = static_cast<DWORD>(bytes);
                call->status = frame->status;
                call->finished = true;
                call->done.notify_one();
            } else {
                // Any other frame type ends the reader and breaks the port.
                break;
            }
        }
        // The driver closed the port or went away: STATUS_PORT_DISCONNECTED.
        Break(ERROR_INVALID_HANDLE);
    }

    // Owned by this object and closed only in the destructor.
    int fd_;
    std::thread reader_;
    std::mutex lock_;  // guards everything below
    // closed_ only makes Close run once. broken_ is set by Close or by the reader's end and fails
    // new calls.
    bool closed_ = false;
    bool broken_ = false;
    DWORD brokenError_ = 0;
    std::deque<PendingRead> reads_;
    std::deque<std::vector<uint8_t>> messages_;  // whole Message frames, not yet read
    // Ids of delivered messages that expect a reply and have not yet been answered.
    std::unordered_set<uint64_t> awaitingReply_;
    // Pending FilterSendMessage calls by sequence. The pointers are into their callers' stacks.
    std::unordered_map<uint64_t, SendCall*> sends_;
    uint64_t nextSequence_ = 0;
    // Held strongly, so the port object outlives its own handle. After the port closes, Post fails
    // and the completion is dropped.
    std::shared_ptr<CompletionPort> completion_;
    ULONG_PTR key_ = 0;
};

bool AssociateCompletionPort(HANDLE port, std::shared_ptr<CompletionPort> completion, ULONG_PTR key) {
    auto filterPort = LookupAs<FilterPort>(port);
    // Fails when the handle is no filter port or the port already has a completion port.
    return filterPort && filterPort->Associate(std::move(completion), key);
}

}  // namespace flt

HRESULT FilterConnectCommunicationPort(std::string_view portName, DWORD, LPCVOID context, WORD sizeOfContext,
                                       LPSECURITY_ATTRIBUTES, HANDLE* port) {
    // A non-empty context needs a buffer. *port stays INVALID_HANDLE_VALUE on every failure below.
    if (port == nullptr || portName.empty() || (sizeOfContext > 0 && context == nullptr)) return flt::Fail(E_INVALIDARG);
    *port = INVALID_HANDLE_VALUE;
    int fd = flt::ConnectUnix(flt::PortsDir(), flt::PortFileName(portName));
    if (fd < 0) {
        // Permission errors become E_ACCESSDENIED; any other connect failure reads as no such
        // port.
        if (errno == EACCES || errno == EPERM) return flt::Fail(E_ACCESSDENIED);
        return flt::Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    // Made before the handshake to hold early messages. On an early return it is freed and its
    // destructor closes fd, with no reader to join.
    auto filterPort = std::make_shared<flt::FilterPort>(fd);
    uint8_t header[flt::kFrameHeaderSize];
    flt::EncodeHeader(header, flt::FrameType::Connect, 0, 0, 0);
    // The Connect frame carries the caller's context as its payload.
    if (!flt::SendDatagram(fd, header, std::span<const uint8_t>(static_cast<const uint8_t*>(context), sizeOfContext))) {
        return flt::Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    // The driver may send before the connection's answer arrives: keep those messages.
    std::vector<uint8_t> buffer(flt::kMaxFrame);
    while (true) {
        ssize_t n = flt::ReceiveDatagram(fd, buffer);
        if (n <= 0) return flt::Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        auto frame = flt::ParseFrame(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
        if (!frame) return flt::Fail(E_HANDLE);
        if (frame->type == flt::FrameType::Message) {
            filterPort->Keep(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
            continue;
        }
        if (frame->type != flt::FrameType::ConnectDone) return flt::Fail(E_HANDLE);
        // The driver's refusal status is returned through FromStatus.
        if (!NtSuccess(frame->status)) return flt::Fail(flt::FromStatus(frame->status));
        break;
    }
    // The reader starts only after every Keep call. The handle is published only once the port is
    // connected.
    filterPort->Start();
    *port = flt::InsertHandle(filterPort);
    return S_OK;
}

HRESULT FilterConnectCommunicationPort(LPCWSTR portName, DWORD options, LPCVOID context, WORD sizeOfContext,
                                       LPSECURITY_ATTRIBUTES securityAttributes, HANDLE* port) {
    if (portName == nullptr) return flt::Fail(E_INVALIDARG);
    std::u16string_view name(portName);
    std::string narrow;
    for (char16_t c : name) {
        if (c >= 0x80) return flt::Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));  // port names are ASCII here
        narrow.push_back(static_cast<char>(c));
    }
    return FilterConnectCommunicationPort(narrow, options, context, sizeOfContext, securityAttributes, port);
}

HRESULT FilterGetMessage(HANDLE port, PFILTER_MESSAGE_HEADER buffer, DWORD size, LPOVERLAPPED overlapped) {
    // The lookup's shared_ptr keeps the port alive for the whole call, even if CloseHandle runs
    // meanwhile.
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
