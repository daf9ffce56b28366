/*
 * Serves the service's side of the filter port: Init connects and binds the port to a completion
 * port, and each MFltThread worker waits there, parses a finished read, has Decide answer it and
 * re-posts the same record. Workers and replies read the port and completion handles from atomics
 * on each use, so Close, which swaps them to null and closes them, ends the workers at their next
 * wait. The MPortReplier is shared with the decisions' reply callbacks, so an answer may come
 * after its worker moved on.
 */
#include "service/filter/file_filter.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/log/log.h"
#include "common/settings/names.h"
#include "service/filter/device_path.h"

namespace nv {
namespace {

using win::HRESULT;

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// FilterGetMessage with an OVERLAPPED returns this when the read is queued; PostRead treats it as
// its only success.
constexpr HRESULT kIoPending = win::HRESULT_FROM_WIN32(win::ERROR_IO_PENDING);

}  // namespace

// ---------------------------------------------------------------------------------------
// MFltThread

MFltThread::MFltThread(MFileFilter& owner, int slot) : owner_(owner), slot_(slot) {}

MFltThread::~MFltThread() {
    if (thread_.joinable()) thread_.join();
}

void MFltThread::Start() {
    // Set before the thread exists so RunningThreads counts it at once; the catches make sure it
    // is cleared.
    running_.store(true);
    thread_ = std::thread([this] {
        try {
            Execute();
        } catch (const std::exception& e) {
            LogError(std::string("MFltThread.Execute EXCEPTION ") + e.what());
        } catch (...) {
            LogError("MFltThread.Execute EXCEPTION");
        }
        running_.store(false);
    });
}

void MFltThread::Execute() {
    HRESULT last = kIoPending;
    for (;;) {
        // Loaded on every turn: after Close swaps in null, the next turn stops without waiting on
        // a closed handle.
        win::HANDLE completion = owner_.completion_.load();
        win::DWORD bytes = 0;
        win::ULONG_PTR key = 0;
        win::LPOVERLAPPED overlapped = nullptr;
        if (completion == nullptr ||
            !win::GetQueuedCompletionStatus(completion, &bytes, &key, &overlapped, win::INFINITE_WAIT)) {
            win::DWORD error = completion == nullptr ? win::ERROR_INVALID_HANDLE : win::GetLastError();
            LogError("FILEFILTER: Port is disconnected. " + std::to_string(error));
            last = win::HRESULT_FROM_WIN32(error);
            break;
        }
        MFileFilter::MessageRecord* record = MFileFilter::RecordOf(overlapped);
        // A zero or oversized count reads the whole 2108-byte buffer; ParseScanMessage accepts any
        // length, so a count of 0 still parses all fields.
        std::size_t received = bytes == 0 || bytes > sizeof record->buffer ? sizeof record->buffer : bytes;
        ScanMessage message = ParseScanMessage(std::span<const uint8_t>(record->buffer, received));
        owner_.Decide(message);
        // Re-arms the same record at once, even while a tray's answer is still open; a read that
        // is not pending ends the loop with its HRESULT in last.
        if (!owner_.PostRead(*record, &last)) break;
    }
    if (last == win::HRESULT_FROM_WIN32(win::ERROR_INVALID_HANDLE)) {
        LogError("FILEFILTER: Port is disconnected, probably due to FILEFILTER filter unloading.");
    } else {
        LogError("FILEFILTER: Unknown error occured. Error = 0x" + Hex(static_cast<uint32_t>(last)));
    }
    LogInfo("MFltThread.Execute End " + std::to_string(slot_));
}

// ---------------------------------------------------------------------------------------
// MPortReplier

bool MPortReplier::Reply(uint64_t messageId, bool safeToDelete) {
    // The reply header needs the alignment of its 8-byte message id.
    alignas(8) uint8_t reply[24] = {};
    auto bytes = MakeScanReply(messageId, safeToDelete);
    std::memcpy(reply, bytes.data(), bytes.size());
    HRESULT hr = win::FilterReplyMessage(port_.load(), reinterpret_cast<win::PFILTER_REPLY_HEADER>(reply),
                                         static_cast<win::DWORD>(kScanReplySize));
    // Counted before the result is checked, so failed replies count too.
    answered_.fetch_add(1);
    if (!win::Succeeded(hr)) {
        LogError("FILEFILTER: Error replying message. Error = 0x" + Hex(static_cast<uint32_t>(hr)));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// MFileFilter

MFileFilter::MFileFilter() = default;

MFileFilter::~MFileFilter() {
    try {
        CloseAndWait();
    } catch (const std::exception& e) {
        LogError(std::string("MFileFilter.Free EXCEPTION ") + e.what());
    }
}

MFileFilter::MessageRecord* MFileFilter::RecordOf(win::LPOVERLAPPED overlapped) {
    // Steps back from the OVERLAPPED member to its record; this holds because PostRead always
    // passes the overlapped of a record in records_.
    return reinterpret_cast<MessageRecord*>(reinterpret_cast<uint8_t*>(overlapped) - offsetof(MessageRecord, overlapped));
}

bool MFileFilter::PostRead(MessageRecord& record, HRESULT* result) {
    // A completed read leaves its status in the OVERLAPPED, which must be zeroed before reuse.
    std::memset(&record.overlapped, 0, sizeof record.overlapped);
    HRESULT hr = win::FilterGetMessage(port_.load(), reinterpret_cast<win::PFILTER_MESSAGE_HEADER>(record.buffer),
                                       static_cast<win::DWORD>(kScanMessageSize), &record.overlapped);
    if (result != nullptr) *result = hr;
    return hr == kIoPending;
}

bool MFileFilter::Init() {
    try {
        std::lock_guard guard(closeLock_);
        if (port_.load() != nullptr) return true;
        // The connection context: two words, 1 and 0, that the driver does not read.
        const uint32_t context[2] = {1, 0};
        win::HANDLE port = nullptr;
        HRESULT hr = win::FilterConnectCommunicationPort(kFilterPort, 0, context, sizeof context, nullptr, &port);
        if (!win::Succeeded(hr) || port == nullptr) {
            char text[96];
            std::snprintf(text, sizeof text, "ERROR: Connecting to filter port: %8x error: %d", static_cast<uint32_t>(hr),
                          static_cast<int>(win::GetLastError()));
            LogError(text);
            return false;
        }
        port_.store(port);
        replier_->SetPort(port);
        // The concurrency value matches the two workers; key 0 is unused, since each read is found
        // by its OVERLAPPED.
        win::HANDLE completion = win::CreateIoCompletionPort(port, nullptr, 0, kThreadCount);
        if (completion == nullptr) {
            LogError("ERROR: Creating completion port: " + std::to_string(win::GetLastError()));
            win::CloseHandle(port_.exchange(nullptr));
            return false;
        }
        completion_.store(completion);

        // Threads left from an earlier connection have ended (their handles were closed).
        for (auto& thread : threads_) thread.reset();
        records_.clear();
        for (int slot = 0; slot < kThreadCount; ++slot) {
            threads_[slot] = std::make_unique<MFltThread>(*this, slot);
            threads_[slot]->Start();
            for (int i = 0; i < kReadsPerThread; ++i) {
                // Pushed before posting, so the vector owns the record for as long as the read can
                // complete into it.
                records_.push_back(std::make_unique<MessageRecord>());
                HRESULT posted = 0;
                if (!PostRead(*records_.back(), &posted)) {
                    LogError("MFileFilter.Init FilterGetMessage error 0x" + Hex(static_cast<uint32_t>(posted)));
                    // The workers end when their waits fail on the closed handles.
                    Close();
                    return false;
                }
            }
        }
        return true;
    } catch (const std::exception& e) {
        LogError(std::string("MFileFilter.Init EXCEPTION ") + e.what());
        return false;
    }
}

void MFileFilter::Close() {
    // Cleared first, so replies sent from other threads from now on fail rather than use a handle
    // being closed.
    replier_->SetPort(nullptr);
    if (win::HANDLE port = port_.exchange(nullptr)) win::CloseHandle(port);
    if (win::HANDLE completion = completion_.exchange(nullptr)) win::CloseHandle(completion);
}

void MFileFilter::CloseAndWait() {
    Close();
    // Resetting each pointer runs ~MFltThread, which joins; the workers end because Close made
    // their waits fail.
    for (auto& thread : threads_) thread.reset();
}

int MFileFilter::RunningThreads() const {
    int running = 0;
    for (const auto& thread : threads_) running += thread && thread->Running() ? 1 : 0;
    return running;
}

bool MFileFilter::EnableUser(const UserRecord& record) {
    try {
        win::HANDLE port = port_.load();
        if (port == nullptr) return false;
        auto command = MakeUserCommand(record);
        win::DWORD returned = 0;
        HRESULT hr = win::FilterSendMessage(port, command.data(), static_cast<win::DWORD>(command.size()), nullptr, 0,
                                            &returned);
        if (hr != win::S_OK) LogWarning("MFileFilter.EnableUser error 0x" + Hex(static_cast<uint32_t>(hr)));
        return hr == win::S_OK;
    } catch (const std::exception& e) {
        LogError(std::string("MFileFilter.EnableUser EXCEPTION ") + e.what());
        return false;
    }
}

void MFileFilter::Decide(const ScanMessage& message) {
    // This copy, captured by the reply callback below, keeps the replier alive until a late answer
    // is sent.
    const std::shared_ptr<MPortReplier> replier = replier_;
    const uint64_t id = message.messageId;
    std::string path;
    // The stream is cut while the path is still a device path, so the colon of "C:" is never taken
    // for a stream separator.
    if (!message.deviceName.empty()) path = DevicePathToDrivePath(CutStreamName(message.deviceName));
    // A cleared path passes below without asking the decision.
    if (IsOwnLogFile(path)) path.clear();
    std::shared_ptr<IFilterDecision> decision = decision_.load();
    if (decision == nullptr || !decision->DatabaseLoaded()) {
        LogInfo("Ignore, DB is not loaded yet!");
        replier->Reply(id, true);
        return;
    }
    if (path.empty()) {
        replier->Reply(id, true);
        return;
    }
    decision->ScanFileName(path, static_cast<pid_t>(message.processId), message.userHash, message.action,
                           [replier, id](bool deny) { replier->Reply(id, !deny); });
}

}  // namespace nv
