#include "service/decision/filter_decision.h"

#include <exception>

#include "common/defs/hash32.h"
#include "common/log/log.h"
#include "common/sys/process_utils.h"
#include "platform/process/process.h"
#include "service/decision/question_text.h"

namespace nv {

namespace {

// Holds the global filter lock for one scope.
class FilterLockHold {
public:
    explicit FilterLockHold(TCriticalSection& lock) : lock_(lock) { lock_.Lock(0xFFFFFFFFu); }
    ~FilterLockHold() { lock_.Unlock(); }
    FilterLockHold(const FilterLockHold&) = delete;
    FilterLockHold& operator=(const FilterLockHold&) = delete;

private:
    TCriticalSection& lock_;
};

// Closes the open question on every way out.
class QuestionHold {
public:
    QuestionHold(MPendingAnswer& pending, std::shared_ptr<HCComServerClientC> client) : pending_(pending) {
        pending_.Open(std::move(client));
    }
    ~QuestionHold() { pending_.Close(); }
    QuestionHold(const QuestionHold&) = delete;
    QuestionHold& operator=(const QuestionHold&) = delete;

private:
    MPendingAnswer& pending_;
};

}  // namespace

MFilterDecisionC::MFilterDecisionC(std::shared_ptr<TProtectionLists> lists) : lists_(std::move(lists)) {}

bool MFilterDecisionC::ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action,
                                    std::optional<uid_t> requestUid) {
    try {
        return Decide(path, pid, userHash, action, requestUid);
    } catch (...) {
        LogError("ScanFileName: EXCEPTION " + ExceptionText(std::current_exception()));
        return false;
    }
}

bool MFilterDecisionC::Decide(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action,
                              std::optional<uid_t> requestUid) {
    // 1. Protection mode 0.
    if (!wantAnswers_.load(std::memory_order_relaxed)) return false;
    // 2. The lists are loaded at the first log-in.
    if (!lists_) return false;
    const auto system = lists_->SystemLists();
    if (!system) return false;
    // 3. Nobody to ask.
    const auto server = server_.Load();
    if (!server || server->LoggedInCount() <= 0) return false;
    // 4.
    if (path.empty()) return false;

    // 8. Whether the path is a folder matters only to the custom lists (below).
    const std::string lowerPath = AnsiLowerCase(path);
    std::optional<bool> folder;
    // 9. The system definitions first, then the user's custom files and folders.
    bool custom = false;
    int id = system->definitions ? system->definitions->IndexOf(std::string_view(lowerPath)) : -1;
    if (id == -1) {
        const auto userLists = lists_->UserDBLists();
        if (userLists && !(userLists->Files().empty() && userLists->Folders().empty())) {
            // Whether the path is a folder needs the disk; it is asked only when it changes
            // the answer, which for most paths it does not (found neither way).
            const bool asFile = userLists->FindInUserDB(lowerPath, false) >= 0;
            const bool asFolder = userLists->FindInUserDB(lowerPath, true) >= 0;
            if (asFile != asFolder) folder = IsExistingFolder(path);
            custom = folder ? (*folder ? asFolder : asFile) : asFile;
            id = custom ? 0 : -1;
        }
    }
    // 10. Not protected.
    if (id == -1) return false;

    // 5. The requesting process (empty when it has ended).
    TProcess process;
    process.pid = pid;
    process.Create(pid);
    // 6. Trusted processes.
    if (system->trusted) {
        int safe = -1;
        try {
            safe = system->trusted->IndexOfProcess(process);
        } catch (...) {
            safe = -1;  // counts as not found
        }
        if (safe >= 0) {
            LogInfo("ScanFileName SAFE PROCESS " + process.fullPath + " (" + std::to_string(safe) + ") " + path);
            return false;
        }
    }
    // 7. Processes the user allowed for the file's extension.
    if (const auto userProcs = lists_->UserSafeProcs()) {
        int safe = -1;
        try {
            safe = userProcs->IndexOf(process.fullPath, PathExtension(path));
        } catch (...) {
            safe = -1;
        }
        if (safe >= 0) {
            LogInfo("ScanFileName SAFE USER PROCESS and EXTENSION " + process.fullPath + " " + path);
            return false;
        }
    }
    return Ask(path, custom, folder, process, userHash, action, requestUid);
}

bool MFilterDecisionC::Ask(const std::string& path, bool custom, std::optional<bool> folder, const TProcess& process,
                           uint32_t userHash, uint32_t action, std::optional<uid_t> requestUid) {
    // 11. One question at a time in the whole service.
    FilterLockHold hold(globalFilterLock_);
    QuestionData question;
    question.fileVersion = VersionFieldsOf(path);
    question.processVersion = VersionFieldsOf(process.fullPath);
    question.qid = ++questionCounter_;
    auto entry = FindFirstEntry(path);
    if (!entry) {
        LogInfo("ScanFileName " + path + " no longer exists");
        return false;
    }

    // 12.
    question.filePath = path;
    question.fileEntry = *entry;
    question.action = action;
    question.custom = custom;
    question.folder = folder ? *folder : IsExistingFolder(path);
    question.pid = process.pid;
    question.processPath = process.fullPath;
    if (!process.fullPath.empty()) question.processEntry = FindFirstEntry(process.fullPath);
    const std::string text = ComposeQuestion(question);

    // 13. The requesting user's tray.
    const auto server = server_.Load();
    std::shared_ptr<HCComServerClientC> client;
    if (server) {
        client = server->FindClientByHash(userHash, requestUid ? win::SidOfUid(*requestUid) : std::string());
    }
    if (!client) {
        LogInfo("Not Assigned client by hash: " + std::to_string(userHash));
        return false;
    }

    // 14. Ask and wait for the answer, or for the tray to leave.
    MPendingAnswer& pending = server->PendingAnswer();
    QuestionHold open(pending, client);
    if (!client->PostData(text)) {
        LogWarning("ScanFileName question " + std::to_string(question.qid) + " could not be sent: allowed");
        return false;
    }
    const auto result = pending.Wait(std::chrono::milliseconds(answerLimitMs_.load()));
    switch (result.outcome) {
        case MPendingAnswer::Outcome::Answered:
            return result.deny;  // 15.
        case MPendingAnswer::Outcome::Disconnected:
            LogInfo("ScanFileName question " + std::to_string(question.qid) + ": the tray left, allowed");
            return false;
        case MPendingAnswer::Outcome::TimedOut:
            LogWarning("ScanFileName question " + std::to_string(question.qid) + ": no answer in time, allowed");
            return false;
    }
    return false;
}

}  // namespace nv
