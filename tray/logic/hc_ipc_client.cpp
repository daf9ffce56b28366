/*
 * Runs the tray's side of the service pipe. The constructor sets the pipe name and requires the
 * server's uid to be 0. Login starts the base client and then waits until OnMessage, running on
 * the pipe thread, confirms the login and stores the cid. SendAnswer and Logoff then send that
 * cid. Questions go to the desk with this object as their answer sink.
 */
#include "tray/logic/hc_ipc_client.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <thread>

#include "common/ipc/pipe_messages.h"
#include "common/log/log.h"
#include "common/settings/names.h"

namespace nv {

ThcIPCClient::ThcIPCClient(std::string sid, std::string userDir, TQuestionDesk* desk)
    : sid_(std::move(sid)), userDir_(std::move(userDir)), desk_(desk) {
    SetPipeName(kServicePipe);
    RequireServerUid(0);  // only root's service may ask us
}

ThcIPCClient::~ThcIPCClient() {
    // Stop and WaitFor end the pipe thread before members it touches, such as desk_ and cid_, are
    // destroyed.
    Stop();
    WaitFor();
}

bool ThcIPCClient::Login(const std::function<bool()>& stopRequested) {
    loggedIn_ = false;
    loggingIn_ = true;
    try {
        if (!Start()) {
            LogError("ThcIPCClient.Login the pipe " + std::string(kServicePipe) + " cannot be opened");
        } else {
            SendMessage(LoginText(sid_, userDir_, std::to_string(::getpid())));
            // At most 3001 passes of 10 ms, about 30 seconds. The loop ends early when OnMessage
            // sets loggedIn_, when the connection is no longer active, or when a stop is
            // requested.
            for (int pass = 0; pass < 3001 && !loggedIn_ && IsActive(); ++pass) {
                if (stopRequested && stopRequested()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!loggedIn_) ReportError(0, "ThcIPCClient.Login waiting for the connection timed out");
        }
    } catch (const std::exception& e) {
        loggedIn_ = false;
        LogError(std::string("ThcIPCClient.Login ") + e.what());
    }
    loggingIn_ = false;
    return loggedIn_;
}

void ThcIPCClient::Logoff() {
    if (!loggedIn_) return;
    try {
        SendMessage(LogoffText(sid_, Cid()));
    } catch (const std::exception& e) {
        LogWarning(std::string("ThcIPCClient.Logoff ") + e.what());
    }
    loggedIn_ = false;
}

void ThcIPCClient::SendAnswer(const std::string& qid, const std::string& answer) {
    if (!SendMessage(AnswerText(Cid(), sid_, qid, answer))) {
        LogWarning("ThcIPCClient.SendAnswer qid=" + qid.substr(0, 64) + " could not be sent");
    }
}

std::string ThcIPCClient::Cid() const {
    std::lock_guard<std::mutex> hold(cidLock_);
    return cid_;
}

void ThcIPCClient::OnMessage(const std::string& text) {
    try {
        const std::string_view type = MessageValue(text, "type");
        if (type == "login_answer") {
            const std::string status(MessageValue(text, "status"));
            // The status match ignores case, so "OK" also counts as a success.
            if (strcasecmp(status.c_str(), "ok") == 0) {
                {
                    // The cid is stored before loggedIn_ is set, so a caller that sees LoggedIn()
                    // true also reads the new cid.
                    std::lock_guard<std::mutex> hold(cidLock_);
                    cid_ = std::string(MessageValue(text, "cid"));
                }
                loggedIn_ = true;
                LogInfo("ThcIPCClient logged in, cid=" + Cid());
            } else {
                LogWarning("ThcIPCClient login refused: status=" + status.substr(0, 64));
            }
        } else if (type == "logoff") {
            LogInfo("ThcIPCClient the service logged us off");
        } else if (type == "question") {
            if (desk_ != nullptr) desk_->HandleQuestion(text, this);
        }
    } catch (const std::exception& e) {
        LogWarning(std::string("ThcIPCClient.OnMessage ") + e.what());
    }
}

void ThcIPCClient::OnDisconnect() {
    // Only ended_ is set here; loggedIn_ keeps its value.
    ended_ = true;
    LogInfo("ThcIPCClient the connection has ended");
}

}  // namespace nv
