// The open question of one tray connection and its answer. Each tray has its own (one
// question open per tray at a time, see the decision's tray queues); the answer arrives on
// the pipe thread of the tray that was asked.
//
// Only the connection the question went to can answer it: a "question_answer" from any
// other connection (another user's tray, or a tray that asked nothing) is dropped, so no
// tray can decide about another user's process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace nv {

class HCComServerClientC;

class MPendingAnswer {
public:
    enum class Outcome {
        Answered,      // the tray answered; see deny
        Disconnected,  // the tray's connection ended first: allow
        TimedOut,      // no answer within the limit: allow
        Abandoned,     // the asker gave up (the service stops): allow
    };
    struct Result {
        Outcome outcome = Outcome::Disconnected;
        bool deny = false;
    };

    // The asking filter thread: opens a question to the client, with no answer yet.
    void Open(std::shared_ptr<HCComServerClientC> client);
    // Waits until the open question is answered or its client has disconnected, or the limit
    // has passed (a zero limit: no limit), or `abandon` (when given) is set and Interrupt
    // called.
    Result Wait(std::chrono::milliseconds limit, const std::atomic<bool>* abandon = nullptr);
    // Wakes a waiter so that it reads its abandon flag again.
    void Interrupt();
    // Closes the open question; later answers are dropped.
    void Close();

    // The pipe thread of `from`: the answer to the open question. False (the answer is
    // dropped) when no question is open to that connection.
    bool Answer(const HCComServerClientC* from, bool deny);
    // The pipe thread, after it marked its client disconnected: wakes the waiting thread.
    void ClientLeft(const HCComServerClientC* client);

    // True while a question is open (for tests and logs).
    bool IsOpen() const;

private:
    mutable std::mutex mutex_;  // guards client_, answered_ and deny_
    std::condition_variable changed_;
    std::shared_ptr<HCComServerClientC> client_;
    bool answered_ = false;
    bool deny_ = false;
};

}  // namespace nv
