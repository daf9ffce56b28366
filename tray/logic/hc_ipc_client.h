// ThcIPCClient: the tray's side of the pipe "HCService": log-in, log-off, the answers, and
// the questions it receives (handed to the question desk on the pipe client thread).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "common/ipc/pipe_ipc_client.h"
#include "tray/logic/question_desk.h"

namespace nv {

class ThcIPCClient : public TPipeIPCClient, public AnswerSink {
public:
    // sid: the user's SID text; userDir: the "userDir" of the log-in; desk: where questions
    // go (not owned, may be nullptr). The pipe is "HCService", served by root only.
    ThcIPCClient(std::string sid, std::string userDir, TQuestionDesk* desk);
    ~ThcIPCClient() override;

    // Starts the pipe client thread, sends "login" and waits (10 ms steps, at most 3001)
    // for "login_answer"; stopRequested ends the wait early. True when logged in.
    bool Login(const std::function<bool()>& stopRequested);
    // Sends "logoff" when logged in; clears the flag in any case.
    void Logoff();
    void SendAnswer(const std::string& qid, const std::string& answer) override;

    std::string Cid() const;
    const std::string& Sid() const { return sid_; }
    bool LoggedIn() const { return loggedIn_; }
    bool ConnectionEnded() const { return ended_; }

protected:
    void OnMessage(const std::string& text) override;
    void OnDisconnect() override;

private:
    const std::string sid_;
    const std::string userDir_;
    TQuestionDesk* const desk_;
    mutable std::mutex cidLock_;  // guards cid_
    std::string cid_;
    std::atomic<bool> loggedIn_{false};
    std::atomic<bool> loggingIn_{false};
    std::atomic<bool> ended_{false};
};

}  // namespace nv
