// A tray agent for tests: logs in to the service over its pipe as the calling user and
// answers every question by a fixed policy, recording each message it gets. Kept out of the
// product.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/ipc/pipe_ipc_client.h"

namespace nvtray {

struct Options {
    std::string pipe = "HCService";
    std::string sid;            // the calling user's unless sidGiven
    bool sidGiven = false;
    std::string userDir;        // default: the user's profile folder
    std::string clientPid;      // default: our process id
    std::string answer = "protect";  // the answer value; "never" answers nothing, "exit" leaves
    std::chrono::milliseconds delay{0};
    int questions = 0;          // leave after answering this many (0: never)
    std::chrono::milliseconds runFor{0};  // leave after this long (0: when the service goes)
    std::chrono::milliseconds loginWait{10000};
    std::chrono::milliseconds connectWait{5000};
    long serverUid = 0;         // -1: any
    std::string record = "-";   // a file, or "-" for standard output
    bool stamp = false;         // end each record line with " @" and the monotonic clock in ns
};

// Exit codes of the program.
enum Exit { kExitOk = 0, kExitUsage = 1, kExitNoServer = 2, kExitNoLoginAnswer = 3 };

class TestTray : public nv::TPipeIPCClient {
public:
    explicit TestTray(Options options);
    ~TestTray() override;

    // Connects (retrying until connectWait), logs in and answers until told to leave, the
    // connection ends, the question count or the run time is reached. Returns an Exit code.
    int Run(const std::function<bool()>& stopRequested);

protected:
    void OnMessage(const std::string& text) override;
    void OnDisconnect() override;

private:
    void Record(std::string_view kind, std::string_view text = {});
    void AnswerLater(std::string qid);
    void AnswerWorker();
    void Answer(const std::string& qid);

    Options options_;
    std::FILE* record_ = nullptr;  // owned unless it is stdout
    std::mutex recordMutex_;       // guards writes to record_

    std::mutex stateMutex_;  // guards everything below
    std::condition_variable changed_;
    bool loggedIn_ = false;
    bool loginAnswered_ = false;
    bool disconnected_ = false;
    bool leave_ = false;
    std::string cid_;
    int answered_ = 0;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> due_;  // delayed answers
    bool workerStop_ = false;
    std::thread worker_;
};

}  // namespace nvtray
