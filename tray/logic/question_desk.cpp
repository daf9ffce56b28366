/*
 * Turns the service's question messages into answers, cache entries and queued windows.
 * HandleQuestion runs on the pipe thread: it parses the message, answers at once for modes that
 * need no window, and otherwise uses AnswerOrQueue, which answers from the per-process cache or
 * queues the question. Queue posts kTrayNextQuestion, and ShowNext, on the GUI thread, shows one
 * window at a time and reposts that message after each. ApplyResult turns a window's choice into
 * an answer and cache entries. Separate mutexes guard the queue, the cache and the statistics, so
 * no lock is held while a window is open.
 */
#include "tray/logic/question_desk.h"

#include <cmath>
#include <exception>

#include "common/defs/hash32.h"
#include "common/ipc/pipe_messages.h"
#include "common/log/log.h"
#include "common/lists/user_safe_process_list.h"
#include "common/settings/settings.h"
#include "common/sys/sync.h"

namespace nv {
namespace {

constexpr double kMinuteDays = 1.0 / (24 * 60);
// 5 minutes in days is 5/1440, about 0.00347.
constexpr double kAnsweredWindowDays = 5 * kMinuteDays;  // an entry lives 5 minutes past its last answer

// A field of the message, cut to kMaxQuestionField (noted as a problem).
std::string Field(std::string_view message, const std::string& key, std::vector<std::string>& problems) {
    std::string_view value = MessageValue(message, key);
    // For example, a 5000-byte value is cut to its first 4096 bytes and a problem is noted.
    if (value.size() > kMaxQuestionField) {
        problems.push_back(key + " is " + std::to_string(value.size()) + " bytes long, cut to " +
                           std::to_string(kMaxQuestionField));
        value = value.substr(0, kMaxQuestionField);
    }
    return std::string(value);
}

TFileDetailedInfo Describe(std::string_view message, const std::string& prefix, std::vector<std::string>& problems) {
    // Every key is the prefix plus a suffix, for example "FILE_NAME" or "PROCESS_PID".
    auto f = [&](const char* name) { return Field(message, prefix + "_" + name, problems); };
    TFileDetailedInfo info;
    info.name = f("NAME");
    info.folder = f("PATH");
    info.product = f("PRODUCT");
    info.description = f("DESCRIPTION");
    info.company = f("COMPANY");
    info.originalName = f("ORIGINAL_NAME");
    info.internalName = f("INTERNAL_NAME");
    info.size = f("SIZE");
    info.created = f("CREATED");
    info.accessed = f("ACCESS");
    info.language = f("LANGUAGE");
    info.version = f("VERSION");
    info.notes = f("NOTES");
    info.pid = f("PID");
    info.fullPath = info.folder;
    // A backslash is added only between a non-empty folder and the name. Folder "C:\dir" with name
    // "a.txt" gives "C:\dir\a.txt"; an empty folder gives just "a.txt".
    if (!info.fullPath.empty() && info.fullPath.back() != '\\') info.fullPath += '\\';
    info.fullPath += info.name;
    return info;
}

int ParseAction(const std::string& text, std::vector<std::string>& problems) {
    // A missing or empty ACTION counts as 1, the same as a malformed one.
    if (text.empty()) return 1;
    int value = 0;
    for (char c : text) {
        // The bound is checked before multiplying: 100000000 * 10 + 9 still fits in an int, so the
        // loop cannot overflow. Any non-digit, a sign for example, makes the whole value 1.
        if (c < '0' || c > '9' || value > 100000000) {
            problems.push_back("ACTION \"" + text.substr(0, 32) + "\" is not a number, taken as 1");
            return 1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

double AttackSpanDays(int item) {
    switch (item) {
        case 1: return 5 * kMinuteDays;
        case 2: return 15 * kMinuteDays;
        case 3: return 30 * kMinuteDays;
        case 4: return 60 * kMinuteDays;
        // Item 5 gives 999 days, which in practice never expires within one session.
        case 5: return 999;
        default: return 0;
    }
}

int DayOfWeek(double dateTime) {
    // Day 0 (1899-12-30) was a Saturday.
    long long day = static_cast<long long>(std::floor(dateTime));
    // The inner % can be negative for days before day 0, so adding 7 and taking % again keeps the
    // result in 0..6. For example, 45000.5 gives day 45000, (45006 % 7) = 3, so the result is 4.
    return static_cast<int>(((day + 6) % 7 + 7) % 7) + 1;
}

ParsedQuestion ParseQuestion(std::string_view message) {
    ParsedQuestion parsed;
    auto& problems = parsed.problems;
    TNotifyWinData& d = parsed.data;
    // Parsing continues even when the type is wrong, so every field still gets a value.
    if (MessageValue(message, "type") != "question") problems.push_back("the message is no question");
    d.qid = Field(message, "qid", problems);
    if (d.qid.empty()) problems.push_back("no qid: answered with an empty id");
    d.file = Describe(message, "FILE", problems);
    d.process = Describe(message, "PROCESS", problems);
    if (d.file.name.empty()) problems.push_back("no FILE_NAME");
    if (d.process.name.empty()) problems.push_back("no PROCESS_NAME");
    d.processName = d.process.name;
    d.fileFullPath = d.file.fullPath;
    d.isFolder = MessageValue(message, "FOLDER") == "1";
    d.file.isFolder = d.isFolder;
    d.action = ParseAction(Field(message, "ACTION", problems), problems);
    // Only bit 0 of the action decides isDelete. For example, action 3 is a delete and action 2 is
    // not.
    d.isDelete = (d.action & 1) != 0;
    d.isCustom = MessageValue(message, "FILE_CUSTOM") == "1";
    return parsed;
}

TQuestionDesk::TQuestionDesk(TrayView& view, DeskContext context) : view_(view), context_(std::move(context)) {
    // Each empty member of the context gets a default here, so later code can call them without
    // checking. The default mode is 1, and translate falls back to the English text.
    if (!context_.now) context_.now = NowAsDateTime;
    if (!context_.mode) context_.mode = [] { return 1; };
    if (!context_.installMode) context_.installMode = [] { return false; };
    if (context_.systemDataPath.empty()) context_.systemDataPath = SystemDataPath();
    if (context_.userDataPath.empty()) context_.userDataPath = UserDataPath();
    if (context_.userProcsPath.empty()) context_.userProcsPath = UserProcsPath();
    if (!context_.translate) context_.translate = [](const TrText& t) { return t.english; };
}

TQuestionDesk::~TQuestionDesk() { ClearCache(); }

void TQuestionDesk::Answer(const TNotifyWinData& data, const char* answer) const {
    // With no client the question goes unanswered. An exception from the sink is logged here and
    // does not reach the caller.
    if (data.client == nullptr) return;
    try {
        data.client->SendAnswer(data.qid, answer);
    } catch (const std::exception& e) {
        LogError(std::string("Sending the answer EXCEPTION ") + e.what());
    }
}

void TQuestionDesk::HandleQuestion(std::string_view message, AnswerSink* client) {
    ParsedQuestion parsed = ParseQuestion(message);
    TNotifyWinData& d = parsed.data;
    d.client = client;
    for (const auto& problem : parsed.problems) {
        LogWarning("TQuestionDesk.HandleQuestion qid=" + d.qid.substr(0, 64) + ": " + problem);
    }
    const int mode = context_.mode();
    // Disabled mode and install mode answer "ignore" at once. Nothing is cached, queued or
    // counted.
    if (mode == kModeDisabled || context_.installMode()) {
        Answer(d, "ignore");
        return;
    }
    // The kind is set before the deny checks because deny-report goes on to queue an info window.
    d.kind = mode == kModeAsk ? WindowKind::AskOne : WindowKind::InfoOne;
    if (d.isFolder) d.file.typeName = context_.translate(TrText{"NotifyForm.FolderType", "Folder"});
    // Deny mode only answers "protect": there is no window and no count.
    if (mode == kModeDeny) {
        Answer(d, "protect");
        return;
    }
    // Deny-report answers now and then falls through, so the window it may queue is only
    // informational.
    if (mode == kModeDenyReport) Answer(d, "protect");
    // The count is a registry write that waits for the disk: it comes after the answer and
    // the window's message, so neither waits for it.
    const std::string process = d.processName;
    const std::string file = d.fileFullPath;
    AnswerOrQueue(std::move(d), mode);
    CountAttempt(process, file);
}

void TQuestionDesk::AnswerOrQueue(TNotifyWinData d, int mode) {
    const CacheLookup cached = CacheGet(d.processName, d.fileFullPath);
    const bool ask = mode == kModeAsk;
    // An unexpired expiry means the process was silenced from an attack window. Ask mode answers
    // "protect" at once, and other modes drop the question.
    if (context_.now() < cached.expiry) {
        if (ask) Answer(d, "protect");
        return;
    }
    if (!ask) {
        // Outside ask mode, a file already listed for this process, or a window still pending for
        // it, means no further window.
        if (cached.fileState != 0 || cached.lastAnswer == kAnswerPending) return;
    } else if (cached.fileState == kAnswerProtect || cached.lastAnswer == kAnswerPending) {
        Answer(d, "protect");
        return;
    } else if (cached.fileState == kAnswerAllow) {
        Answer(d, "ignore");
        return;
    }
    // A non-zero previous answer makes Queue open an attack window instead of a single-file one.
    d.previousAnswer = cached.lastAnswer;
    Queue(std::move(d));
}

void TQuestionDesk::Queue(TNotifyWinData data) {
    if (data.previousAnswer != 0) {
        data.kind = data.kind == WindowKind::AskOne ? WindowKind::AskAttack : WindowKind::InfoAttack;
    }
    // The pending mark makes later questions from the same process be answered or dropped by
    // AnswerOrQueue until ApplyResult replaces the entry.
    CacheSet(data.processName, data.fileFullPath, kAnswerPending, 0, 0);
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        queue_.push_back(std::move(data));
    }
    view_.PostTrayMessage(kTrayNextQuestion, 0);
}

size_t TQuestionDesk::QueueLength() const {
    std::lock_guard<std::mutex> hold(queueLock_);
    return queue_.size();
}

void TQuestionDesk::ShowNext() {
    // This stops a second window from opening while one is showing; the post after the window
    // closes picks up the rest of the queue.
    if (windowOpen_) return;
    std::optional<TNotifyWinData> next;
    {
        // The lock is held only while one question is taken, so the pipe thread can keep queueing
        // while the window is open.
        std::lock_guard<std::mutex> hold(queueLock_);
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
    }
    windowOpen_ = true;
    WindowResult result;
    bool shown = false;
    try {
        result = view_.ShowWindow(BuildModel(*next));
        shown = true;
    } catch (const std::exception& e) {
        LogError(std::string("TQuestionDesk.ShowNext the window failed: ") + e.what());
    }
    windowOpen_ = false;
    // A result is applied only when the window was actually shown; the repost happens in either
    // case so the queue keeps moving.
    if (shown) ApplyResult(*next, result);
    view_.PostTrayMessage(kTrayNextQuestion, 0);
}

void TQuestionDesk::ApplyResult(const TNotifyWinData& data, const WindowResult& window) {
    const int r = window.result;
    const double now = context_.now();
    switch (data.kind) {
        case WindowKind::AskOne:
            Answer(data, r == kAnswerAllow ? "ignore" : "protect");
            CacheSet(data.processName, data.fileFullPath, kAnswerOneFile, 0, r == kAnswerAllow ? kAnswerAllow : kAnswerProtect);
            break;
        case WindowKind::AskAttack:
            Answer(data, r == kAnswerAllow ? "ignore" : "protect");
            // Results 1..5 are items of the time-span list. For example, 2 silences the process
            // until now + 15/1440 days and answers "protect".
            if (r >= 1 && r <= 5) {
                CacheSet(data.processName, data.fileFullPath, kAnswerSilenced, now + AttackSpanDays(r), 0);
            } else {
                int value = r == kAnswerAllow ? kAnswerAllow : kAnswerProtect;
                CacheSet(data.processName, data.fileFullPath, value, 0, value);
            }
            break;
        case WindowKind::InfoOne:
            // Info windows send no answer here; only the cache records the file as protected.
            CacheSet(data.processName, data.fileFullPath, kAnswerOneFile, 0, kAnswerProtect);
            break;
        case WindowKind::InfoAttack:
            if (r >= 1 && r <= 5) {
                CacheSet(data.processName, data.fileFullPath, kAnswerSilenced, now + AttackSpanDays(r), kAnswerProtect);
            } else {
                CacheSet(data.processName, data.fileFullPath, kAnswerProtect, 0, kAnswerProtect);
            }
            break;
        default:
            break;
    }
    if (window.allowProcess) AllowProcess(data);
}

void TQuestionDesk::AllowProcess(const TNotifyWinData& data) {
    const std::string& name = data.file.name;
    size_t dot = name.rfind('.');
    // The extension runs from the last dot to the end: "report.docx" gives ".docx". "README" and
    // "name." give none, and nothing is allowed.
    if (dot == std::string::npos || dot + 1 >= name.size()) {
        LogWarning("TQuestionDesk.AllowProcess " + name + " has no extension: nothing allowed");
        return;
    }
    TUserSafeProcessList list(context_.userProcsPath);
    // A failed load is only logged, so the pair is then added to whatever the list holds.
    if (!list.LoadFromFile()) LogWarning("TQuestionDesk.AllowProcess " + list.FilePath() + " could not be read");
    if (!list.Add(data.process.fullPath, name.substr(dot))) {
        LogError("TQuestionDesk.AllowProcess the pair " + data.process.fullPath + ", " + name.substr(dot) +
                 " cannot be listed");
    } else if (list.SaveToFile()) {
        // Only after a successful save are other readers told: first through the global event,
        // then by a message to the center window if one is found.
        try {
            TGlobalEvent refresh(kEvRefreshUserProcs);
            refresh.Set();
        } catch (const std::exception& e) {
            LogError(std::string("TQuestionDesk.AllowProcess ") + kEvRefreshUserProcs + ": " + e.what());
        }
        if (win::HWND center = FindCenterWindow()) {
            win::PostMessage(center, win::RegisterWindowMessage(kMsgCenter), kCenterProcsChanged, 0);
        }
    }
    // The cache is cleared even when the list was not changed, so the next question is decided
    // afresh.
    ClearCache();
}

CacheLookup TQuestionDesk::CacheGet(const std::string& process, const std::string& file) {
    const int mode = context_.mode();
    const double now = context_.now();
    std::lock_guard<std::mutex> hold(cacheLock_);
    // A change of mode empties the cache, so answers given under one mode are never reused under
    // another.
    if (mode != lastLookupMode_) {
        cache_.clear();
        lastLookupMode_ = mode;
    }
    auto it = cache_.find(AnsiLowerCase(process));
    if (it == cache_.end()) return {};
    TNotifyAnswer& entry = it->second;
    // An entry lives until the later of lastSet + 5 minutes and its expiry. For example, lastSet
    // 45000.0 with no expiry ends at about 45000.00347; a lookup after that resets the entry,
    // which stays in the map.
    double end = entry.lastSet != 0 ? entry.lastSet + kAnsweredWindowDays : 0;
    if (entry.expiry > end) end = entry.expiry;
    if (end != 0 && now > end) entry = TNotifyAnswer{};
    CacheLookup out{entry.lastAnswer, entry.expiry, 0};
    const std::string key = AnsiLowerCase(file);
    // A file on the protected list wins over the allowed list when it is on both.
    if (entry.protectedFiles.count(key) != 0) {
        out.fileState = kAnswerProtect;
    } else if (entry.allowedFiles.count(key) != 0) {
        out.fileState = kAnswerAllow;
    }
    return out;
}

void TQuestionDesk::CacheSet(const std::string& process, const std::string& file, int lastAnswer, double expiry,
                             int listChoice) {
    const double now = context_.now();
    std::lock_guard<std::mutex> hold(cacheLock_);
    // operator[] creates the entry if the process is new. The answer, expiry and time are
    // overwritten, while the file lists only grow. A listChoice of 0 adds the file to neither
    // list.
    TNotifyAnswer& entry = cache_[AnsiLowerCase(process)];
    entry.lastAnswer = lastAnswer;
    entry.expiry = expiry;
    entry.lastSet = now;
    if (listChoice == kAnswerProtect) entry.protectedFiles.insert(AnsiLowerCase(file));
    if (listChoice == kAnswerAllow) entry.allowedFiles.insert(AnsiLowerCase(file));
}

void TQuestionDesk::ClearCache() {
    std::lock_guard<std::mutex> hold(cacheLock_);
    cache_.clear();
}

void TQuestionDesk::CountAttempt(const std::string& process, const std::string& file) {
    try {
        std::lock_guard<std::mutex> hold(statsLock_);
        // Each process and file pair is counted at most once while this desk lives, so repeated
        // questions from a window retry add nothing.
        if (!counted_.insert(AnsiLowerCase(process) + AnsiLowerCase(file)).second) return;
        const int day = DayOfWeek(context_.now());
        const std::string name = kValStatPrefix + std::to_string(day);
        int64_t value = 0;
        // The weekday's stored count is added to only on the first count or on the same day as the
        // last count. When the day has changed, the counter restarts at 1, replacing that
        // weekday's older value, and the time is recorded under kValStatLast. For example, a last
        // count on day 3 and a new one on day 4 write 1 for day 4.
        if (lastCountDay_ == 0 || lastCountDay_ == day) {
            value = ReadInt(name, 0);
        } else {
            WriteDateTime(kValStatLast, context_.now());
        }
        WriteInt(name, value + 1);
        lastCountDay_ = day;
    } catch (const std::exception& e) {
        LogWarning(std::string("TQuestionDesk.CountAttempt ") + e.what());
    }
}

}  // namespace nv
