/*
 * Implements the test tray. The constructor fills in default options, opens the record and starts
 * a worker thread for delayed answers. Run connects, logs in and then waits for a reason to leave.
 * OnMessage, called by the pipe client, records each message, stores the log-in result and cid_,
 * and answers each question at once or queues it in due_ for the worker. Shared state is guarded
 * by stateMutex_, and changed_ wakes both Run's waits and the worker; record writes have a mutex
 * of their own.
 */
#include "tools/testtray/test_tray.h"

#include <unistd.h>

#include <cctype>
#include <functional>

#include "common/ipc/ipc_frames.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "service/ipc/message_text.h"

namespace nvtray {

using Clock = std::chrono::steady_clock;

TestTray::TestTray(Options options) : options_(std::move(options)) {
    SetPipeName(options_.pipe);
    // A serverUid of -1 ("any") skips the requirement; any value of 0 or more is enforced.
    if (options_.serverUid >= 0) RequireServerUid(static_cast<uid_t>(options_.serverUid));
    if (!options_.sidGiven) options_.sid = win::SidOfUid(geteuid());
    if (options_.clientPid.empty()) options_.clientPid = std::to_string(getpid());
    if (options_.userDir.empty()) {
        try {
            // The profile lookup may throw; userDir then stays empty and the log-in is sent
            // without it.
            options_.userDir = win::ProfileFolder(geteuid());
        } catch (const std::exception&) {
            options_.userDir.clear();  // the service keeps the folder only
        }
    }
    // Other files are opened for append, so records from repeated runs pile up. A failed open
    // leaves record_ null, which Run turns into kExitUsage.
    if (options_.record == "-") {
        record_ = stdout;
    } else {
        record_ = std::fopen(options_.record.c_str(), "a");
    }
    // The worker starts last, once options_ is final, because it reads options_ through Answer.
    worker_ = std::thread([this] { AnswerWorker(); });
}

// The base client is stopped and waited for before the worker is told to stop. The file is closed
// only after the worker, which writes through Answer and Record, has been joined.
TestTray::~TestTray() {
    Stop();
    WaitFor();
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        workerStop_ = true;
    }
    changed_.notify_all();
    worker_.join();
    if (record_ != nullptr && record_ != stdout) std::fclose(record_);
}

// Builds "kind text" plus an optional " @ns" and a newline, then flushes each line so a reader of
// the file sees it at once.
void TestTray::Record(std::string_view kind, std::string_view text) {
    std::lock_guard<std::mutex> g(recordMutex_);
    if (record_ == nullptr) return;
    std::string line(kind);
    if (!text.empty()) line += " " + nv::IPCLogText(text);
    if (options_.stamp) {
        // steady_clock is CLOCK_MONOTONIC: other programs can set their own times against it.
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
        line += " @" + std::to_string(ns.count());
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), record_);
    std::fflush(record_);
}

// Messages other than a log-in answer or a question are only recorded.
void TestTray::OnMessage(const std::string& text) {
    Record("recv", text);
    std::string_view type = nv::MessageValue(text, "type");
    if (type == "login_answer") {
        std::lock_guard<std::mutex> g(stateMutex_);
        loginAnswered_ = true;
        cid_ = std::string(nv::MessageValue(text, "cid"));
        // As a tray does: logged in only with "ok", in any letter case.
        std::string status(nv::MessageValue(text, "status"));
        // Lowercasing first means "OK" and "Ok" both count as logged in.
        for (char& c : status) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        loggedIn_ = status == "ok";
        changed_.notify_all();
        return;
    }
    if (type != "question") return;
    std::string qid(nv::MessageValue(text, "qid"));
    // "never" sends nothing and never raises answered_, so --questions cannot end the run.
    if (options_.answer == "never") return;
    // leave_ makes Run leave, and the "exit" check there skips the logoff.
    if (options_.answer == "exit") {
        std::lock_guard<std::mutex> g(stateMutex_);
        leave_ = true;
        changed_.notify_all();
        return;
    }
    if (options_.delay.count() > 0) {
        AnswerLater(std::move(qid));
    } else {
        Answer(qid);
    }
}

// cid_ is copied under the lock, but the message is sent outside it, so a send never blocks
// OnMessage or Run. answered_ grows even when the send fails.
void TestTray::Answer(const std::string& qid) {
    std::string cid;
    {
        std::lock_guard<std::mutex> g(stateMutex_);
        cid = cid_;
    }
    std::string text = nv::AnswerText(cid, options_.sid, qid, options_.answer);
    if (SendMessage(text)) Record("sent", text);
    std::lock_guard<std::mutex> g(stateMutex_);
    ++answered_;
    // With questions=3, leave_ is set after the third answer; 0 never sets it.
    if (options_.questions > 0 && answered_ >= options_.questions) leave_ = true;
    changed_.notify_all();
}

// Every entry gets now+delay with the same delay, so due times rise in arrival order and the front
// is always the earliest.
void TestTray::AnswerLater(std::string qid) {
    std::lock_guard<std::mutex> g(stateMutex_);
    due_.emplace_back(Clock::now() + options_.delay, std::move(qid));
    changed_.notify_all();
}

// Holds the lock except while answering. It re-checks after every wake, since a wake may be
// spurious or caused by a new entry.
void TestTray::AnswerWorker() {
    std::unique_lock<std::mutex> g(stateMutex_);
    for (;;) {
        if (workerStop_) return;
        if (due_.empty()) {
            changed_.wait(g);
            continue;
        }
        // Copies the front, so the later pop_front does not leave qid dangling.
        auto [when, qid] = due_.front();
        if (Clock::now() < when) {
            changed_.wait_until(g, when);
            continue;
        }
        due_.pop_front();
        // Answer locks stateMutex_ itself, and std::mutex is not recursive, so it must be released
        // first.
        g.unlock();
        Answer(qid);
        g.lock();
    }
}

// Setting disconnected_ ends either of Run's waits on the next check.
void TestTray::OnDisconnect() {
    Record("disconnected");
    std::lock_guard<std::mutex> g(stateMutex_);
    disconnected_ = true;
    changed_.notify_all();
}

int TestTray::Run(const std::function<bool()>& stopRequested) {
    // A record that could not be opened ends the run before any connection.
    if (record_ == nullptr) return kExitUsage;
    // Start is retried every 50 ms, so connectWait 5000 allows about 100 tries.
    const auto connectEnd = Clock::now() + options_.connectWait;
    while (!Start()) {
        if (Clock::now() >= connectEnd || stopRequested()) {
            Record("no-server");
            return kExitNoServer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Record("connected");
    SendMessage(nv::LoginText(options_.sid, options_.userDir, options_.clientPid));

    // Waits run in 20 ms slices because stopRequested (a signal flag) never notifies changed_.
    const auto slice = std::chrono::milliseconds(20);
    {
        const auto loginEnd = Clock::now() + options_.loginWait;
        std::unique_lock<std::mutex> g(stateMutex_);
        while (!loginAnswered_ && !disconnected_ && Clock::now() < loginEnd && !stopRequested()) {
            changed_.wait_for(g, slice);
        }
        // A timeout, a disconnect or a stop before any log-in answer all give exit code 3.
        if (!loginAnswered_) {
            g.unlock();
            Record("no-login-answer");
            Stop();
            WaitFor();
            return kExitNoLoginAnswer;
        }
    }

    // A runFor of 0 removes the time limit.
    const auto runEnd = Clock::now() + options_.runFor;
    bool leaving = false;
    {
        std::unique_lock<std::mutex> g(stateMutex_);
        while (!leave_ && !disconnected_ && !stopRequested() &&
               (options_.runFor.count() == 0 || Clock::now() < runEnd)) {
            changed_.wait_for(g, slice);
        }
        // After a disconnect the client simply stops, with no logoff and no "leaving" record.
        leaving = !disconnected_;
    }
    if (leaving) {
        // A tray that leaves on its own says so first, as Norvane_Tray does; one that was told
        // to leave at a question just goes.
        bool loggedIn = false;
        std::string cid;
        {
            std::lock_guard<std::mutex> g(stateMutex_);
            loggedIn = loggedIn_;
            cid = cid_;
        }
        if (loggedIn && options_.answer != "exit") {
            SendMessage(nv::LogoffText(options_.sid, cid));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // one exchange carries it
        }
        Record("leaving");
    }
    Stop();
    WaitFor();
    return kExitOk;
}

}  // namespace nvtray
