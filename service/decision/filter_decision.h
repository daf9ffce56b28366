// The service's decision on one file operation that the filter driver holds: ScanFileName
// looks the file up in the protection lists, exempts trusted and user-taught processes, and
// asks the tray agent of the requesting user, whose answer decides. It answers the deny flag:
// true refuses the operation, false lets it pass.
//
// The order of the steps:
//  1. protection mode 0 (want-answers clear): allow;
//  2. the system list not loaded: allow;
//  3. no pipe server or no tray logged in: allow;
//  4. an empty path: allow;
//  8.-10. the path, lower-cased, looked up in the system definitions, else in the user's
//     custom files and folders (whether the path is an existing folder counts there, and
//     is asked of the disk only when the two lookups differ); not found: allow;
//  5.-7. the requesting process described (image name, full path, parent); a trusted process
//     ("SAFE PROCESS") or one the user allowed for the path's extension ("SAFE USER PROCESS
//     and EXTENSION"): allow;
//  13. the requesting user's tray, found by the user hash and the SID of the requesting
//     process's uid (given, or read from the process; when it cannot be read, by the hash
//     alone); none: allow;
//  11.-15. the request joins that tray's question queue (tray_questions.h) and the port's
//     worker goes on; the queue's thread composes the question under the global filter lock,
//     sends it, waits for the answer without that lock, and replies.
// Every step before 11 can only allow, so looking the path up before describing the process
// gives the same decision for every request; it keeps unprotected paths, the great majority,
// to in-memory lookups: describing a process reads /proc, which costs far more than the rest.
//
// A rename of a folder (action 8) is asked when the folder holds protected files: a system
// definition of the folder (the definition file carries each entry's folders, as keys of the
// folder path with a trailing backslash, see def_file.h), or a custom file or folder entry
// below it. Otherwise a protected file's folder could be renamed away and the file then
// changed under its new name, which no definition names.
//
// One question is open per tray at a time, and a tray that is slow or never answers holds up
// only its own user's asked operations: unprotected requests and other users' questions go
// on. The global filter lock orders question composition against the list reloads of the
// service's worker thread (a question is composed from the lists as they are when it is
// sent, and re-checked then); it is never held while a tray is awaited.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/lists/protection_lists.h"
#include "common/lists/snapshot_slot.h"
#include "common/sys/process_utils.h"
#include "common/sys/sync.h"
#include "service/decision/tray_questions.h"
#include "service/ipc/rssc_server.h"

namespace nv {

// Action codes of the driver's requests.
enum FilterAction : uint32_t {
    kActionDelete = 1,
    kActionRenameFile = 2,
    kActionOpenForWriting = 4,
    kActionRenameFolder = 8,
    kActionHardLink = 16,
};

class MFilterDecisionC {
public:
    explicit MFilterDecisionC(std::shared_ptr<TProtectionLists> lists);
    // Answers what still waits for a tray with allow and waits for the queues' threads.
    ~MFilterDecisionC();
    MFilterDecisionC(const MFilterDecisionC&) = delete;
    MFilterDecisionC& operator=(const MFilterDecisionC&) = delete;

    // The pipe server whose trays are asked; nullptr while there is none.
    void SetPipeServer(std::shared_ptr<MRSSCServerC> server) { server_.Store(std::move(server)); }
    std::shared_ptr<MRSSCServerC> PipeServer() const { return server_.Load(); }

    // The want-answers flag: protection mode above 0.
    void SetWantAnswers(bool want) { wantAnswers_.store(want, std::memory_order_relaxed); }
    bool WantAnswers() const { return wantAnswers_.load(std::memory_order_relaxed); }

    // Held without time limit by every question's composition and every list reload.
    TCriticalSection& GlobalFilterLock() { return globalFilterLock_; }

    // How long a question waits for its tray; a zero limit waits without one. A tray that
    // neither answers nor leaves would otherwise hold its user's protected-file operations
    // for good; past the limit the operation passes, as when the tray leaves. The default is
    // far longer than any window of the tray counts down.
    void SetAnswerLimit(std::chrono::milliseconds limit) { answerLimitMs_.store(limit.count()); }
    static constexpr std::chrono::milliseconds kDefaultAnswerLimit{300000};

    // The decision. path: the drive path ("C:\x\a.txt") in the letter case the driver
    // reported; pid: the requesting process; userHash: Hash32 of its user's SID text; action:
    // a FilterAction. With requestUid (known to the port), the question goes only to a tray
    // whose SID is that uid's, so a clash of two users' hashes cannot route it astray.
    // Waits for the answer on the calling thread.
    bool ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action,
                      std::optional<uid_t> requestUid = std::nullopt);
    // The same decision without waiting: `reply` gets the deny flag exactly once, on the
    // calling thread when no question is needed, else later on the tray queue's thread.
    void ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action,
                      std::optional<uid_t> requestUid, std::function<void(bool deny)> reply);

    // The last question id given (0 before the first question).
    int LastQuestionId() const { return questionCounter_.load(); }

    // Requests waiting for that tray, the one being asked included (for tests).
    std::size_t WaitingFor(const HCComServerClientC* tray) const { return questions_.Waiting(tray); }

private:
    // Where a protected path was found.
    struct Protection {
        bool custom = false;          // in the user's custom lists, not the system definitions
        std::optional<bool> folder;   // whether the path is a folder, when that was needed
    };
    // Steps 1.-10. and 5.-7.: the protection that asks for a question, or none (allow).
    std::optional<Protection> NeedsQuestion(const std::string& path, pid_t pid, uint32_t action,
                                            TProcess& process) const;
    std::optional<Protection> Lookup(const std::string& path, uint32_t action, const TSystemLists& system) const;
    // Steps 1.-10., 5.-7. and 13.: the tray to ask, or none (allow).
    std::shared_ptr<HCComServerClientC> TrayToAsk(const std::string& path, pid_t pid, uint32_t userHash,
                                                  uint32_t action, std::optional<uid_t> requestUid);
    // Hands the request to the tray's queue; when it is not taken, answers it with
    // answerNow (deny for a full queue, allow while stopping) and returns false.
    bool Enqueue(const std::shared_ptr<HCComServerClientC>& tray, QueuedRequest request,
                 const std::function<void(bool deny)>& answerNow);
    // The queue's thread: composes the question, asks the tray, answers the deny flag.
    bool AskTray(const std::shared_ptr<HCComServerClientC>& tray, const QueuedRequest& request,
                 const std::atomic<bool>& stopping);

    const std::shared_ptr<TProtectionLists> lists_;
    SnapshotSlot<MRSSCServerC> server_;
    std::atomic<bool> wantAnswers_{false};
    std::atomic<int64_t> answerLimitMs_{kDefaultAnswerLimit.count()};
    TCriticalSection globalFilterLock_;
    std::atomic<int> questionCounter_{0};  // question ids count 1, 2, 3, ... from service start
    MTrayQuestionQueues questions_;        // last: its threads use the members above
};

}  // namespace nv
