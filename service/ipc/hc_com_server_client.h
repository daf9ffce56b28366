// HCComServerClientC: the service's record of one tray connection. Created when the pipe
// connection opens; listed by the server (MRSSCServerC) once its tray has logged in.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "service/ipc/pending_answer.h"
#include "service/ipc/user_record.h"

namespace nv {

class TPipeIPCServer;
class TPipeIPCServerClient;

class HCComServerClientC {
public:
    // What a log-in set: cid, the user's SID and its hash, the tray's process id and folder,
    // and the record sent to the driver when the connection ends (enabled 0).
    struct Login {
        bool loggedIn = false;
        int cid = -1;
        std::string sid;
        uint32_t userHash = 0;
        int32_t trayPid = 0;
        std::string userDir;
        UserRecord leaveRecord;
    };

    HCComServerClientC(TPipeIPCServer& server, const TPipeIPCServerClient& connection);
    HCComServerClientC(const HCComServerClientC&) = delete;
    HCComServerClientC& operator=(const HCComServerClientC&) = delete;

    // Logs "HCComServerClientC.PostData " and the text, then queues it for the tray; false
    // when the connection is gone or the text cannot be sent.
    bool PostData(std::string_view text);

    // The connection's transport id (not the cid) and its peer as the system saw it.
    int PipeClientId() const { return pipeClientId_; }
    uid_t PeerUid() const { return peerUid_; }
    pid_t PeerPid() const { return peerPid_; }

    bool Disconnected() const { return disconnected_.load(); }
    // This tray's open question and its answer (at most one open at a time).
    MPendingAnswer& PendingAnswer() { return pending_; }
    void MarkDisconnected() { disconnected_.store(true); }

    Login State() const;
    void SetState(Login login);
    bool LoggedIn() const;
    int Cid() const;
    std::string Sid() const;
    uint32_t UserHash() const;

private:
    TPipeIPCServer& server_;
    const int pipeClientId_;
    const uid_t peerUid_;
    const pid_t peerPid_;
    std::atomic<bool> disconnected_{false};
    MPendingAnswer pending_;

    mutable std::mutex stateMutex_;  // guards state_: written by the connection's thread, read by filter threads
    Login state_;
};

}  // namespace nv
