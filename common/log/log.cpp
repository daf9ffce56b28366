/*
 * Routes each message of the process to up to three places, as decided by the switches from
 * logging::Current(): the general log file, and either the log viewer window or the system log.
 * LogMessage writes the whole text once to the general file, then cuts it into chunks of up to 500
 * characters, stamps each with the desktop counter and a steady-clock time, and delivers them. In
 * the desktop's cache mode the chunks are instead queued per thread and delivered in order by that
 * thread's next message outside cache mode, or when the thread ends. LogUser also writes the
 * communication log file before passing its entry to LogMessage, and ReportError appends to the
 * error file under a mutex shared by name across processes.
 */
#include "common/log/log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log/log_desktop.h"
#include "common/log/log_switches.h"
#include "platform/kernel/kernel_objects.h"

namespace nv {
namespace {

namespace fs = std::filesystem;
using logging::Switches;

// Longest piece of a message sent at once to the viewer or the system log.
constexpr size_t kChunk = 500;
// The communication log is emptied when it is opened at or above this size. The general log passes
// 0, so it is only ever appended to.
constexpr uint64_t kCommLogRewriteSize = 128000;
constexpr uint64_t kErrorFileRewriteSize = 64000;

std::string ExePath() {
    std::error_code ec;
    // Resolved once per process through the static. If the link cannot be read, the path is empty
    // and the files become ".log", ".ulog" and ".err" in the working directory.
    static const std::string path = fs::read_symlink("/proc/self/exe", ec).string();
    return path;
}

std::string DateTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

uint64_t MillisecondsNow() {
    using namespace std::chrono;
    // Steady clock: milliseconds since an unspecified start, which is useful for ordering and
    // spacing chunks but is not wall time.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string Trim(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(start, end - start + 1));
}

// Opens a log file for appending, or rewrites it when it has grown past `rewriteAbove`.
std::ofstream OpenLogFile(const std::string& path, uint64_t rewriteAbove) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // The size is checked only when a file is opened, and the general and communication logs keep
    // their stream open for the whole process. A missing file sets ec and is created in append
    // mode.
    bool rewrite = !ec && rewriteAbove != 0 && size >= rewriteAbove;
    return std::ofstream(path, rewrite ? std::ios::trunc : std::ios::app);
}

// The general log file: guarded by its own lock, taken for at most 1000 ms.
struct FileLog {
    std::timed_mutex lock;
    std::ofstream out;
    bool failed = false;
};
FileLog& GeneralLog() {
    static FileLog log;
    return log;
}
FileLog& CommLog() {
    static FileLog log;
    return log;
}

void WriteGeneralLog(const Switches& s, int level, const std::string& prefix, std::string_view text) {
    FileLog& log = GeneralLog();
    // fileThreshold defaults to 10, so once fileLog is on, every level from 0 to 2 reaches the
    // file.
    if (!s.fileLog || level >= s.fileThreshold) return;
    // A writer waits at most one second for the lock; after that the line is dropped rather than
    // blocking the caller.
    std::unique_lock<std::timed_mutex> guard(log.lock, std::chrono::milliseconds(1000));
    if (!guard || log.failed) return;
    // The file is opened lazily at the first line, which is preceded by the start banner.
    if (!log.out.is_open()) {
        log.out = OpenLogFile(ExePath() + ".log", 0);
        log.out << "+|----------------- L O G  S T A R T : " << DateTimeText() << "-------------|+\n";
    }
    log.out << win::TickCount() << ",*P " << getpid() << ", " << prefix << text << '\n';
    log.out.flush();
    if (!log.out) log.failed = true;  // a failure switches the file off
}

// OutputDebugString: the system log, and standard error when asked for.
void OutputDebugText(const Switches& s, const std::string& text) {
    static std::once_flag opened;
    // openlog runs once per process. LOG_PID adds the process id to every system-log line.
    std::call_once(opened, [] { openlog(nullptr, LOG_PID, LOG_USER); });
    syslog(LOG_DEBUG, "%s", text.c_str());
    if (s.debugToStderr) std::fprintf(stderr, "%s\n", text.c_str());
}

void Deliver(const Switches& s, const std::string& chunk) {
    if (s.toViewer) {
        std::optional<uint64_t> window = logging::DesktopViewerWindow();
        // The desktop property, when set, takes precedence over the registry's windowHandle.
        if (!window) window = s.viewerWindow;
        // With no viewer window the message is dropped.
        if (window && logging::IsOwnViewerWindow(*window)) {
            logging::SendToViewer(*window, "*P " + std::to_string(getpid()) + ", " + chunk + " ");
        }
        return;
    }
    OutputDebugText(s, chunk);
}

// Chunks queued in cache mode, per thread, in order.
thread_local std::deque<std::string> t_queued;

// The thread_local destructor runs at thread exit and delivers, with the switches current at that
// moment, whatever the thread queued in cache mode and never sent.
struct QueueFlusher {
    ~QueueFlusher() {
        const Switches& s = logging::Current();
        for (const auto& chunk : t_queued) Deliver(s, chunk);
        t_queued.clear();
    }
};
thread_local QueueFlusher t_flusher;

}  // namespace

void LogMessage(int level, std::string_view text) {
    const Switches& s = logging::Current();
    if (!s.on) return;
    std::string prefix = "*L " + std::to_string(level) + ", *T " + std::to_string(gettid()) + ", ";
    WriteGeneralLog(s, level, prefix, text);

    std::vector<std::string> chunks;
    std::string rest(text);
    // Each cut takes exactly 500 characters and trims whitespace from the rest. So a
    // 1200-character text gives chunks of 500, 500 and 200, and a text of exactly 500 gives one
    // chunk, because the empty rest is dropped. An empty text still yields one empty chunk.
    while (rest.size() >= kChunk) {
        chunks.push_back(rest.substr(0, kChunk));
        rest = Trim(std::string_view(rest).substr(kChunk));
    }
    if (!rest.empty() || chunks.empty()) chunks.push_back(rest);

    (void)t_flusher;  // makes sure this thread's queue is delivered when the thread ends
    for (const auto& body : chunks) {
        std::string chunk = "*c " + std::to_string(logging::NextDesktopCounter()) + ",*a " +
                            std::to_string(MillisecondsNow()) + "," + prefix + body;
        if (logging::DesktopCacheMode()) {
            t_queued.push_back(std::move(chunk));
            continue;
        }
        // Once out of cache mode, this thread's queued chunks are sent first, so the viewer
        // receives the thread's lines in the order they were logged.
        for (const auto& queued : t_queued) Deliver(s, queued);
        t_queued.clear();
        Deliver(s, chunk);
    }
}

void LogInfo(std::string_view text) { LogMessage(0, text); }
void LogWarning(std::string_view text) { LogMessage(1, text); }
void LogError(std::string_view text) { LogMessage(2, text); }

std::string ExceptionText(const std::exception_ptr& error) {
    try {
        // Rethrowing is the portable way to inspect the type of an exception held in an
        // exception_ptr.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void LogUser(int level, int kind, std::string_view source, std::string_view text) {
    const Switches& s = logging::Current();
    // The threshold is inclusive: with the default 0 only level-0 entries pass, and comm=3 lets
    // levels up to 3 through. A refused entry does not reach LogMessage either.
    if (!s.on || !s.commLog || level > s.commThreshold) return;
    // Example: level 3, kind 1 and source "COMM" give "COMM: (Warning) (Debug) " followed by the
    // text.
    std::string prefixes = kind == 1 ? "(Warning) " : kind == 2 ? "(Error) " : "";
    if (level == 2) prefixes += "(Detail) ";
    if (level == 3) prefixes += "(Debug) ";
    std::string entry = std::string(source) + ": " + prefixes + std::string(text);
    {
        FileLog& log = CommLog();
        std::unique_lock<std::timed_mutex> guard(log.lock, std::chrono::milliseconds(1000));
        if (guard && !log.failed) {
            if (!log.out.is_open()) {
                log.out = OpenLogFile(ExePath() + ".ulog", kCommLogRewriteSize);
                log.out << "+|----------------- U L O G  S T A R T : " << DateTimeText() << "-------------|+\n";
            }
            log.out << DateTimeText() << ": " << entry << '\n';
            log.out.flush();
            if (!log.out) log.failed = true;
        }
    }
    // The entry also goes out as a level-0 message even when the file write was skipped because of
    // the lock or an earlier failure.
    LogMessage(0, entry);
}

void ReportError(int kind, std::string_view text, std::string_view source) {
    // This message is logged before the switches are checked, so it is written even when reports
    // are off.
    LogMessage(2, "Report Error: " + std::string(text));
    const Switches& s = logging::Current();
    if (!s.on || !s.errorReports) return;
    // Reports of all processes go through one named mutex; after more than four time-outs
    // in a row this process stops reporting.
    static std::mutex stateLock;  // guards timeouts and disabled
    static int timeouts = 0;
    static bool disabled = false;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        if (disabled) return;
    }
    try {
        win::Mutex mutex("NV_REPORTLOGMUTEX");
        // Waits 300 ms. The fifth failed wait in a row makes timeouts 5 and disables reports for
        // the rest of the process; any successful wait resets the count to 0.
        win::WaitResult got = mutex.Wait(300);
        if (got == win::WaitResult::Timeout || got == win::WaitResult::Failed) {
            std::lock_guard<std::mutex> guard(stateLock);
            if (++timeouts > 4) disabled = true;
            return;
        }
        {
            std::lock_guard<std::mutex> guard(stateLock);
            timeouts = 0;
        }
        // An empty source is replaced by the executable's file name.
        std::string name = source.empty() ? fs::path(ExePath()).filename().string() : std::string(source);
        // The error file is opened for each report and emptied once it reaches 64000 bytes. Each
        // line has the form name|time|text|kind|.
        std::ofstream out = OpenLogFile(ExePath() + ".err", kErrorFileRewriteSize);
        out << name << '|' << DateTimeText() << '|' << text << '|' << kind << "|\n";
        mutex.Release();
    } catch (const std::exception& e) {
        // A failure while reporting is logged as a level-2 message and is not passed on to the
        // caller.
        LogMessage(2, std::string("ReportError failed: ") + e.what());
    }
}

}  // namespace nv
