// The question desk: everything the tray does with the service's questions. It decides per
// question whether to answer at once, from the answer cache, or through a window; keeps the
// notification queue and the answer cache; counts the saved files for the start-up window;
// and applies what a window returns.
//
// Threads: HandleQuestion runs on the pipe client thread; ShowNext, LoadStatistics and the
// allow-process update run on the GUI thread. queueLock_ guards the notification queue,
// cacheLock_ the answer cache (held for one lookup or one update only), statsLock_ the
// statistics counting.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tray/logic/file_details.h"
#include "tray/logic/tray_settings.h"
#include "tray/logic/tray_view.h"
#include "tray/logic/window_model.h"

namespace nv {

// Who gets the answer of a question: the pipe client (ThcIPCClient) or a test.
class AnswerSink {
public:
    virtual ~AnswerSink() = default;
    // answer: "protect" or "ignore".
    virtual void SendAnswer(const std::string& qid, const std::string& answer) = 0;
};

// TNotifyWinData: one queued question.
struct TNotifyWinData {
    std::string qid;
    std::string processName;  // the cache key (lower-cased there)
    WindowKind kind = WindowKind::AskOne;
    TFileDetailedInfo file;
    TFileDetailedInfo process;
    std::string fileFullPath;
    AnswerSink* client = nullptr;  // not owned
    int previousAnswer = 0;
    int action = 1;               // "ACTION"
    bool isDelete = true;         // bit 0 of the action
    bool isCustom = false;        // "FILE_CUSTOM" = "1"
    bool isFolder = false;        // "FOLDER" = "1"
};

// A question as parsed from the service's message. Never fails: missing lines give empty
// fields and the defaults; problems are listed in `problems` for the log.
struct ParsedQuestion {
    TNotifyWinData data;
    std::vector<std::string> problems;
};
// Fields longer than this are cut (a problem is noted).
inline constexpr size_t kMaxQuestionField = 4096;
ParsedQuestion ParseQuestion(std::string_view message);

// TNotifyAnswer: the remembered answers of one process.
struct TNotifyAnswer {
    int lastAnswer = 0;
    double expiry = 0;    // date-time; 0 = none
    double lastSet = 0;   // date-time; 0 = never
    std::set<std::string> protectedFiles;
    std::set<std::string> allowedFiles;
};
// What a cache lookup gives.
struct CacheLookup {
    int lastAnswer = 0;
    double expiry = 0;
    int fileState = 0;  // -1 protected file, -2 allowed file, 0 unknown
};

// The continuous-attack time spans (list items 1..5) in days; item 5 is "until computer
// reboots", now + 999 days. 0 for anything else.
double AttackSpanDays(int item);
// The texts of that list.
std::vector<TrText> AttackSpanTexts();
// The allow-process box's text before "%extension%" is put in.
TrText AllowProcessBoxText();
// The extension as the allow-process box shows it: upper case with its dot; more than 5
// characters become the first 4 and ".."; "" when the name has none.
std::string DisplayExtension(const std::string& fileName);
// Day of the week of a date-time, 1 = Sunday .. 7 = Saturday.
int DayOfWeek(double dateTime);

// What the start-up window shows.
struct StartupStats {
    int64_t protectedCount = 0;  // entries of "BIN_NVDATA.HCF"
    int64_t userItemCount = 0;   // lines of "USER_NVDATA.TXT"
    int64_t savedCount = 0;      // sum of "Stat1".."Stat7"
};

// The state of the tray the desk reads (owned by TTrayCore).
struct DeskContext {
    std::function<int()> mode;            // the current protection mode
    std::function<bool()> installMode;    // install mode on
    std::function<double()> now;          // the current date-time
    std::function<std::string()> language;  // the current language code ("en")
    std::function<TraySettings()> settings;  // the settings copy (URLs)
    std::function<std::string(const TrText&)> translate;  // default: the English text
    // The files of the program folder (drive or host paths); default the tray's own folder.
    std::string systemDataPath;  // "BIN_NVDATA.HCF"
    std::string userDataPath;    // "USER_NVDATA.TXT"
    std::string userProcsPath;   // "USER_PROCDATA.TXT"
};

class TQuestionDesk {
public:
    TQuestionDesk(TrayView& view, DeskContext context);
    ~TQuestionDesk();
    TQuestionDesk(const TQuestionDesk&) = delete;
    TQuestionDesk& operator=(const TQuestionDesk&) = delete;

    // Pipe client thread: one "question" message. Every path answers (or leaves the answer
    // to the window) and logs what was wrong with the message.
    void HandleQuestion(std::string_view message, AnswerSink* client);

    // GUI thread, on "wmNorvaneTray" wParam 2: when no question window is open, shows the
    // next queued one, applies its result and posts wParam 2 again.
    void ShowNext();
    // The window of a queued question, as it would be shown.
    WindowModel BuildModel(const TNotifyWinData& data) const;
    // Applies a window's result: the answer, the cache, the allow-process box.
    void ApplyResult(const TNotifyWinData& data, const WindowResult& result);

    // GUI thread, at start: moves the week counters forward and reads the counts.
    StartupStats LoadStatistics();
    // The start-up window (kind 0).
    WindowModel StartupModel(const StartupStats& stats) const;

    // The answer cache.
    CacheLookup CacheGet(const std::string& process, const std::string& file);
    // listChoice -1 or -2 adds the file to the protected or the allowed list.
    void CacheSet(const std::string& process, const std::string& file, int lastAnswer, double expiry,
                  int listChoice);
    void ClearCache();
    size_t QueueLength() const;
    bool WindowOpen() const { return windowOpen_; }

private:
    // Answers the question from the cache or queues it for a window.
    void AnswerOrQueue(TNotifyWinData d, int mode);
    void CountAttempt(const std::string& process, const std::string& file);
    void Queue(TNotifyWinData data);
    void Answer(const TNotifyWinData& data, const char* answer) const;
    void AllowProcess(const TNotifyWinData& data);

    TrayView& view_;
    DeskContext context_;

    mutable std::mutex queueLock_;  // guards queue_
    std::deque<TNotifyWinData> queue_;
    std::atomic<bool> windowOpen_{false};  // GUI thread writes; read anywhere

    mutable std::mutex cacheLock_;  // guards cache_ and lastLookupMode_
    std::map<std::string, TNotifyAnswer> cache_;
    int lastLookupMode_ = -1;

    std::mutex statsLock_;  // guards counted_ and lastCountDay_
    std::set<std::string> counted_;
    int lastCountDay_ = 0;
};

}  // namespace nv
