// MFileFilter: the service's end of the driver's port "\NV_Prot_Port". Init connects, makes
// an I/O completion port for the connection, starts two MFltThread workers and posts ten
// reads (five per worker). Each worker takes a completed read from the completion port,
// turns the driver's device path into a drive path, hands it to the decision and posts the
// read again at once. The decision replies with one byte (1 let pass, 0 deny) by the
// request's message id: at once, or later from another thread when a tray's answer decides,
// so a question that waits never holds a worker. EnableUser tells the driver that a user's
// tray agent logged in or left.
//
// While no decision is attached (the lists are not there before the pipe server runs), or
// the system list is not loaded yet, every request passes ("Ignore, DB is not loaded yet!").
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fltmgr/user/fltuser.h"
#include "service/filter/filter_wire.h"
#include "service/ipc/user_record.h"

namespace nv {

// What the workers ask about a request.
class IFilterDecision {
public:
    virtual ~IFilterDecision() = default;
    // The system list is loaded (at the first tray log-in).
    virtual bool DatabaseLoaded() const = 0;
    // ScanFileName: true denies. path: a drive path in the letter case the driver reported.
    virtual bool ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action) = 0;
    // The same without holding the caller: `reply` gets the deny flag exactly once, on any
    // thread, possibly after this returned. A decision that may wait overrides it.
    virtual void ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action,
                              std::function<void(bool deny)> reply) {
        reply(ScanFileName(path, pid, userHash, action));
    }
};

// Replies to the driver's requests by message id, from any thread and at any time: the port
// handle is read at each reply, so a reply after Close fails (logged) instead of touching a
// closed port.
class MPortReplier {
public:
    void SetPort(win::HANDLE port) { port_.store(port); }
    // SafeToDelete: true lets the operation pass. False when the reply failed.
    bool Reply(uint64_t messageId, bool safeToDelete);
    // Requests answered since the port was connected (for tests and diagnostics).
    uint64_t Answered() const { return answered_.load(); }

private:
    std::atomic<win::HANDLE> port_{nullptr};
    std::atomic<uint64_t> answered_{0};
};

class MFileFilter;

// One worker. It serves requests until its wait on the completion port or its reply fails.
class MFltThread {
public:
    MFltThread(MFileFilter& owner, int slot);
    ~MFltThread();  // waits for the thread
    MFltThread(const MFltThread&) = delete;
    MFltThread& operator=(const MFltThread&) = delete;

    void Start();
    bool Running() const { return running_.load(); }

private:
    void Execute();

    MFileFilter& owner_;
    const int slot_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class MFileFilter : public IDriverUserState {
public:
    static constexpr int kThreadCount = 2;
    static constexpr int kReadsPerThread = 5;

    MFileFilter();
    // Closes both handles and waits for the workers: a worker holding a question ends when
    // that question does.
    ~MFileFilter() override;
    MFileFilter(const MFileFilter&) = delete;
    MFileFilter& operator=(const MFileFilter&) = delete;

    // Connects, makes the completion port, starts the workers and posts the reads. True when
    // everything succeeded; on failure nothing stays open.
    bool Init();
    // Closes the port and the completion port; the workers end when their next wait fails.
    void Close();
    // Close, then wait until both workers have ended.
    void CloseAndWait();

    // Sends the set-user-state command; true when the driver took it.
    bool EnableUser(const UserRecord& record) override;

    // The decision the workers ask; nullptr lets every request pass.
    void SetDecision(std::shared_ptr<IFilterDecision> decision) { decision_.store(std::move(decision)); }

    bool Connected() const { return port_.load() != nullptr; }
    // Workers still serving.
    int RunningThreads() const;
    // Requests answered since Init (for tests and diagnostics).
    uint64_t Answered() const { return replier_->Answered(); }

    // One read: the request buffer and its OVERLAPPED, found again from the OVERLAPPED
    // pointer of a completion.
    struct MessageRecord {
        alignas(8) uint8_t buffer[kScanMessageSize];
        win::OVERLAPPED overlapped;
    };
    static MessageRecord* RecordOf(win::LPOVERLAPPED overlapped);

    // Decides on one request by the rules of the workers (the name cut at its stream, made a
    // drive path; our own log files and empty names pass unasked; without a loaded list
    // everything passes) and replies to the driver, now or when the decision comes.
    void Decide(const ScanMessage& message);

private:
    friend class MFltThread;

    // Posts the read of a record; false unless it is pending.
    bool PostRead(MessageRecord& record, win::HRESULT* result);

    std::atomic<win::HANDLE> port_{nullptr};
    std::atomic<win::HANDLE> completion_{nullptr};
    std::atomic<std::shared_ptr<IFilterDecision>> decision_;
    const std::shared_ptr<MPortReplier> replier_ = std::make_shared<MPortReplier>();
    std::mutex closeLock_;  // the close lock: serialises Close against Init
    // Owned here and freed only after the workers and the port are gone, so no completion
    // ever points into freed memory.
    std::vector<std::unique_ptr<MessageRecord>> records_;
    std::unique_ptr<MFltThread> threads_[kThreadCount];
};

}  // namespace nv
