/*
 * Holds one tray connection's fixed peer data and its log-in state. The mutex lets the
 * connection's thread replace the log-in while other threads read it.
 */
#include "service/ipc/hc_com_server_client.h"

#include "common/ipc/ipc_frames.h"
#include "common/ipc/pipe_ipc_server.h"
#include "common/log/log.h"

namespace nv {

// The id, uid and pid are copied from the connection here and stay fixed for the record's life.
HCComServerClientC::HCComServerClientC(TPipeIPCServer& server, const TPipeIPCServerClient& connection)
    : server_(server),
      pipeClientId_(connection.ClientId()),
      peerUid_(connection.PeerUid()),
      peerPid_(connection.PeerPid()) {}

bool HCComServerClientC::PostData(std::string_view text) {
    LogInfo("HCComServerClientC.PostData " + IPCLogText(text));
    return server_.SendMessage(pipeClientId_, text);
}

// Returns a copy taken under one lock, so its fields belong to one log-in. Separate calls to Cid,
// Sid and the other getters may each see a different log-in.
HCComServerClientC::Login HCComServerClientC::State() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return state_;
}

void HCComServerClientC::SetState(Login login) {
    std::lock_guard<std::mutex> g(stateMutex_);
    state_ = std::move(login);
}

bool HCComServerClientC::LoggedIn() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return state_.loggedIn;
}

int HCComServerClientC::Cid() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return state_.cid;
}

std::string HCComServerClientC::Sid() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return state_.sid;
}

uint32_t HCComServerClientC::UserHash() const {
    std::lock_guard<std::mutex> g(stateMutex_);
    return state_.userHash;
}

}  // namespace nv
