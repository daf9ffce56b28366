#include "service/decision/filter_decision.h"

#include <exception>
#include <future>

#include "common/defs/hash32.h"
#include "common/log/log.h"
#include "common/sys/process_utils.h"
#include "platform/process/process.h"
#include "platform/process/wine_process.h"
#include "platform/process/wine_server.h"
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

// True when a custom file or folder entry lies below the folder (lower-cased, without its
// trailing backslash).
bool HoldsCustomEntries(const TUserDBLists& lists, const std::string& lowerFolder) {
    const std::string prefix = lowerFolder + '\\';
    for (const auto* entries : {&lists.Files(), &lists.Folders()}) {
        for (const std::string& entry : *entries) {
            if (entry.size() > prefix.size() && entry.starts_with(prefix)) return true;
        }
    }
    return false;
}

}  // namespace

MFilterDecisionC::MFilterDecisionC(std::shared_ptr<TProtectionLists> lists)
    : lists_(std::move(lists)),
      questions_([this](const std::shared_ptr<HCComServerClientC>& tray, const QueuedRequest& request,
                        const std::atomic<bool>& stopping) { return AskTray(tray, request, stopping); }) {}

MFilterDecisionC::~MFilterDecisionC() { questions_.Stop(); }

bool MFilterDecisionC::ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action,
                                    std::optional<uid_t> requestUid) {
    try {
        auto tray = TrayToAsk(path, pid, userHash, action, requestUid);
        if (!tray) return false;
        std::promise<bool> answer;
        auto denied = answer.get_future();
        auto set = [&answer](bool deny) { answer.set_value(deny); };
        Enqueue(tray, QueuedRequest{path, pid, userHash, action, requestUid, set}, set);
        return denied.get();
    } catch (...) {
        LogError("ScanFileName: EXCEPTION " + ExceptionText(std::current_exception()));
        return false;
    }
}

void MFilterDecisionC::ScanFileName(const std::string& path, pid_t pid, uint32_t userHash, uint32_t action,
                                    std::optional<uid_t> requestUid, std::function<void(bool deny)> reply) {
    std::shared_ptr<HCComServerClientC> tray;
    try {
        tray = TrayToAsk(path, pid, userHash, action, requestUid);
    } catch (...) {
        LogError("ScanFileName: EXCEPTION " + ExceptionText(std::current_exception()));
    }
    if (!tray) return reply(false);
    auto answerNow = reply;  // for a request the queue does not take
    try {
        Enqueue(tray, QueuedRequest{path, pid, userHash, action, requestUid, std::move(reply)}, answerNow);
    } catch (...) {
        LogError("ScanFileName: EXCEPTION " + ExceptionText(std::current_exception()));
        answerNow(false);
    }
}

bool MFilterDecisionC::Enqueue(const std::shared_ptr<HCComServerClientC>& tray, QueuedRequest request,
                               const std::function<void(bool deny)>& answerNow) {
    // 11. The tray's queue asks it when its earlier questions are answered.
    switch (questions_.Enqueue(tray, std::move(request))) {
        case MTrayQuestionQueues::Taken::Yes:
            return true;
        case MTrayQuestionQueues::Taken::QueueFull:
            answerNow(true);
            return false;
        case MTrayQuestionQueues::Taken::Stopping:
            break;
    }
    answerNow(false);
    return false;
}

std::optional<MFilterDecisionC::Protection> MFilterDecisionC::Lookup(const std::string& path, uint32_t action,
                                                                     const TSystemLists& system) const {
    const std::string lowerPath = AnsiLowerCase(path);
    const bool folderRename = action == kActionRenameFolder;
    // 9. The system definitions first; a renamed folder also by its folder key (the folders
    // of the definitions are keys of the path with a trailing backslash).
    if (system.definitions) {
        if (system.definitions->IndexOf(std::string_view(lowerPath)) != -1) return Protection{};
        if (folderRename && system.definitions->IndexOf(std::string_view(lowerPath + '\\')) != -1) {
            return Protection{false, true};
        }
    }
    // Then the user's custom files and folders.
    const auto userLists = lists_->UserDBLists();
    if (!userLists || (userLists->Files().empty() && userLists->Folders().empty())) return std::nullopt;
    if (folderRename) {
        // The driver saw a folder; one that is or lies in a custom folder, or holds custom
        // entries, moves them along.
        if (userLists->FindInUserDB(lowerPath, true) >= 0 || HoldsCustomEntries(*userLists, lowerPath)) {
            return Protection{true, true};
        }
        return std::nullopt;
    }
    // Whether the path is a folder needs the disk; it is asked only when it changes the
    // answer, which for most paths it does not (found neither way).
    const bool asFile = userLists->FindInUserDB(lowerPath, false) >= 0;
    const bool asFolder = userLists->FindInUserDB(lowerPath, true) >= 0;
    std::optional<bool> folder;
    if (asFile != asFolder) folder = IsExistingFolder(path);
    const bool custom = folder ? (*folder ? asFolder : asFile) : asFile;
    if (!custom) return std::nullopt;  // 10. Not protected.
    return Protection{true, folder};
}

std::optional<MFilterDecisionC::Protection> MFilterDecisionC::NeedsQuestion(const std::string& path, pid_t pid,
                                                                            uint32_t action, TProcess& process) const {
    // 1. Protection mode 0.
    if (!wantAnswers_.load(std::memory_order_relaxed)) return std::nullopt;
    // 2. The lists are loaded at the first log-in.
    if (!lists_) return std::nullopt;
    const auto system = lists_->SystemLists();
    if (!system) return std::nullopt;
    // 3. Nobody to ask.
    const auto server = server_.Load();
    if (!server || server->LoggedInCount() <= 0) return std::nullopt;
    // 4.
    if (path.empty()) return std::nullopt;
    // 8.-10.
    auto protection = Lookup(path, action, *system);
    if (!protection) return std::nullopt;

    // 5. The requesting process (empty when it has ended).
    process = TProcess();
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
            return std::nullopt;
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
            return std::nullopt;
        }
    }
    return protection;
}

std::shared_ptr<HCComServerClientC> MFilterDecisionC::TrayToAsk(const std::string& path, pid_t pid, uint32_t userHash,
                                                               uint32_t action, std::optional<uid_t> requestUid) {
    TProcess process;
    if (!NeedsQuestion(path, pid, action, process)) return nullptr;

    // 13. The requesting user's tray: by the hash and by the SID of the requesting process's
    // user, so that two users whose SIDs share a hash never get each other's questions. The
    // process is held in the drive by this very request, so its pid still names it.
    std::optional<uid_t> uid = requestUid;
    if (!uid) {
        if (auto entry = win::QueryProcess(pid)) uid = entry->uid;
    }
    const auto server = server_.Load();
    std::shared_ptr<HCComServerClientC> tray;
    if (server) tray = server->FindClientByHash(userHash, uid ? win::SidOfUid(*uid) : std::string());
    if (!tray) {
        ++questionCounter_;  // the question's id is taken, as when it is composed first
        LogInfo("Not Assigned client by hash: " + std::to_string(userHash));
    }
    return tray;
}

bool MFilterDecisionC::AskTray(const std::shared_ptr<HCComServerClientC>& tray, const QueuedRequest& request,
                               const std::atomic<bool>& stopping) {
    QuestionData question;
    std::string text;
    {
        // 11. The question from the lists as they are now: a reload meanwhile may have
        // dropped the file, or the user taught the process.
        FilterLockHold hold(globalFilterLock_);
        TProcess process;
        auto protection = NeedsQuestion(request.path, request.pid, request.action, process);
        if (!protection) return false;
        // A process that ended (killed while it waited behind earlier questions) has no
        // operation left to decide on; its user is not asked.
        if (!win::QueryProcess(request.pid)) {
            LogInfo("ScanFileName process " + std::to_string(request.pid) + " has ended: " + request.path + " not asked");
            return false;
        }
        question.fileVersion = VersionFieldsOf(request.path);
        question.qid = ++questionCounter_;
        auto entry = FindFirstEntry(request.path);
        if (!entry) {
            LogInfo("ScanFileName " + request.path + " no longer exists");
            return false;
        }
        // 12.
        question.filePath = request.path;
        question.fileEntry = *entry;
        question.action = request.action;
        question.custom = protection->custom;
        question.folder = protection->folder ? *protection->folder : IsExistingFolder(request.path);
        question.pid = process.pid;
        // What Wine's server does, it does for the Windows program whose request it carries out.
        const pid_t asking = win::WineServerClient(process.pid).value_or(process.pid);
        if (auto wineProgram = win::WineProgramPath(asking)) {
            // A Windows program run by Wine is named as the user knows it. Its name is the
            // process's own word, so the file behind it is not looked at for size, date or
            // version, and trust was decided above by the process that really made the request.
            question.pid = asking;
            question.processPath = *wineProgram;
        } else {
            question.processPath = process.fullPath;
            question.processVersion = VersionFieldsOf(process.fullPath);
            if (!process.fullPath.empty()) question.processEntry = FindFirstEntry(process.fullPath);
        }
        text = ComposeQuestion(question);
    }
    if (tray->Disconnected()) {
        LogInfo("ScanFileName question " + std::to_string(question.qid) + ": the tray left, allowed");
        return false;
    }

    // 14. Ask and wait for the answer, or for the tray to leave; only this tray's own
    // requests wait meanwhile.
    MPendingAnswer& pending = tray->PendingAnswer();
    QuestionHold open(pending, tray);
    if (!tray->PostData(text)) {
        LogWarning("ScanFileName question " + std::to_string(question.qid) + " could not be sent: allowed");
        return false;
    }
    const auto result = pending.Wait(std::chrono::milliseconds(answerLimitMs_.load()), &stopping);
    switch (result.outcome) {
        case MPendingAnswer::Outcome::Answered:
            return result.deny;  // 15.
        case MPendingAnswer::Outcome::Disconnected:
            LogInfo("ScanFileName question " + std::to_string(question.qid) + ": the tray left, allowed");
            return false;
        case MPendingAnswer::Outcome::TimedOut:
            LogWarning("ScanFileName question " + std::to_string(question.qid) + ": no answer in time, allowed");
            return false;
        case MPendingAnswer::Outcome::Abandoned:
            LogInfo("ScanFileName question " + std::to_string(question.qid) + ": the service stops, allowed");
            return false;
    }
    return false;
}

}  // namespace nv
