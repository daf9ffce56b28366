#include "service/ipc/rssc_server.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "common/defs/hash32.h"
#include "common/log/log.h"
#include "platform/process/process.h"
#include "service/ipc/message_text.h"

namespace nv {

MRSSCServerC::MRSSCServerC(std::shared_ptr<TProtectionLists> lists) : lists_(std::move(lists)) {}

MRSSCServerC::~MRSSCServerC() { Stop(); }

void MRSSCServerC::SetDriverUserState(std::shared_ptr<IDriverUserState> driver) { driver_.Store(std::move(driver)); }

int MRSSCServerC::GetClientIDLocked(const std::string& sid) const {
    for (std::size_t i = 0; i < loggedIn_.size(); ++i) {
        if (loggedIn_[i]->Sid() == sid) return static_cast<int>(i);
    }
    return -1;
}

int MRSSCServerC::GetClientID(const std::string& sid) const {
    std::lock_guard<std::mutex> g(listLock_);
    return GetClientIDLocked(sid);
}

std::shared_ptr<HCComServerClientC> MRSSCServerC::FindClientByHash(uint32_t userHash, std::string_view sid) const {
    std::lock_guard<std::mutex> g(listLock_);
    for (const auto& client : loggedIn_) {
        auto state = client->State();
        if (state.userHash == userHash && (sid.empty() || state.sid == sid)) return client;
    }
    return nullptr;
}

std::vector<std::shared_ptr<HCComServerClientC>> MRSSCServerC::LoggedInClients() const {
    std::lock_guard<std::mutex> g(listLock_);
    return loggedIn_;
}

void MRSSCServerC::Report(const std::string& text) const {
    if (consoleReports_) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    } else {
        LogMessage(3, text);
    }
}

bool MRSSCServerC::TellDriver(const UserRecord& record) const {
    auto driver = driver_.Load();
    if (!driver) return false;  // no filter port: nothing to tell
    bool ok = driver->EnableUser(record);
    if (!ok) {
        LogWarning("MRSSCServerC EnableUser failed for " + std::string(RecordSid(record)) +
                   " enabled=" + std::to_string(record.enabled));
    }
    return ok;
}

void MRSSCServerC::OnClientConnect(TPipeIPCServerThread&, TPipeIPCServerClient& client) {
    client.SetData(std::make_shared<HCComServerClientC>(*this, client));
}

void MRSSCServerC::OnMessage(TPipeIPCServerClient& client, const std::string& text) {
    auto record = client.Data<HCComServerClientC>();
    if (!record) return;
    try {
        switch (KindOfTrayMessage(text)) {
            case TrayMessageKind::Login:
                HandleLogin(client, *record, text);
                break;
            case TrayMessageKind::QuestionAnswer:
                HandleAnswer(*record, text);
                break;
            case TrayMessageKind::Logoff:
            case TrayMessageKind::ReloadSettings:
            case TrayMessageKind::UserInfo:
            case TrayMessageKind::IdleTime:
                LogInfo("MRSSCServerC.OnMessage " + std::string(MessageValue(text, "type")) + " from client " +
                        std::to_string(client.ClientId()));
                break;
            case TrayMessageKind::Other:
                break;  // other types, and the transport's farewell frame
        }
    } catch (...) {
        // The message is dropped without an answer; the connection goes on.
        LogWarning("MRSSCServerC.OnMessage dropped a message of client " + std::to_string(client.ClientId()) + ": " +
                   ExceptionText(std::current_exception()));
    }
}

void MRSSCServerC::HandleLogin(TPipeIPCServerClient& connection, HCComServerClientC& record, const std::string& text) {
    const std::string who = "client " + std::to_string(connection.ClientId()) + " (uid " +
                            std::to_string(connection.PeerUid()) + ", pid " + std::to_string(connection.PeerPid()) + ")";
    // 1. The log-in's values; a malformed "clientPID" gets no answer.
    std::string why;
    auto login = ParseLogin(text, &why);
    if (!login) {
        LogWarning("MRSSCServerC login of " + who + " dropped: " + why);
        return;
    }
    // Only the connection's own user may log in: its SID routes that user's questions.
    if (login->sid.size() > kUserRecordSidMax) {
        LogWarning("MRSSCServerC login of " + who + " refused: sid of " + std::to_string(login->sid.size()) +
                   " characters is longer than " + std::to_string(kUserRecordSidMax));
        return;
    }
    const std::string peerSid = win::SidOfUid(connection.PeerUid());
    if (login->sid != peerSid) {
        LogWarning("MRSSCServerC login of " + who + " refused: sid \"" + login->sid +
                   "\" is not the connection's user " + peerSid);
        return;
    }
    const uint32_t userHash = Hash32(login->sid);

    // 2. The server name of the answer.
    const std::string serverName = CurrentServerName();

    // 3. The cid: a user who is still listed hands its place (and its position as cid) to
    // the new tray; anyone else gets the next counter value and joins at the end.
    int cid = -1;
    {
        std::lock_guard<std::mutex> g(listLock_);
        auto self = connection.Data<HCComServerClientC>();
        // A tray that logs in again on its connection is handled like a new log-in (it
        // finds its own place).
        cid = GetClientIDLocked(login->sid);
        if (cid >= 0) {
            loggedIn_[static_cast<std::size_t>(cid)] = self;
            // The record is listed once: at the place it took.
            for (std::size_t i = loggedIn_.size(); i-- > 0;) {
                if (i != static_cast<std::size_t>(cid) && loggedIn_[i] == self) {
                    loggedIn_.erase(loggedIn_.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        } else {
            cid = nextCid_++;
            loggedIn_.push_back(self);
        }
        HCComServerClientC::Login state;
        state.loggedIn = true;
        state.cid = cid;
        state.sid = login->sid;
        state.userHash = userHash;
        state.trayPid = login->clientPid;
        state.userDir = login->userDir;
        // 8. The record sent to the driver when this connection ends.
        state.leaveRecord = MakeUserRecord(false, login->sid, userHash, cid, login->clientPid);
        record.SetState(std::move(state));
        loggedInCount_.store(static_cast<int>(loggedIn_.size()), std::memory_order_release);
    }

    // 4. The lists that are not loaded yet.
    if (lists_) lists_->LoadMissingLists();

    // 5. The driver learns that the user has a tray.
    TellDriver(MakeUserRecord(true, login->sid, userHash, cid, login->clientPid));

    // 6. The answer: "dberror" while the system definitions hold no entry.
    bool definitionsLoaded = false;
    if (lists_) {
        auto system = lists_->SystemLists();
        definitionsLoaded = system && system->definitions && system->definitions->Count() > 0;
    }
    try {
        if (!record.PostData(LoginAnswerText(definitionsLoaded, cid, serverName))) {
            LogWarning("MRSSCServerC login of " + who + ": the answer could not be queued");
            return;
        }
    } catch (...) {
        LogError("SendMessage EXCEPTION " + ExceptionText(std::current_exception()));
        return;
    }

    // 7.
    Report("new user accepted " + login->sid);
}

void MRSSCServerC::HandleAnswer(HCComServerClientC& record, const std::string& text) {
    bool deny = AnswerDenies(text);
    if (!record.PendingAnswer().Answer(&record, deny)) {
        LogWarning("MRSSCServerC question_answer of client " + std::to_string(record.PipeClientId()) +
                   " dropped: no question of this tray is open");
    }
}

void MRSSCServerC::OnClientDisconnect(TPipeIPCServerClient& client) {
    auto record = client.Data<HCComServerClientC>();
    if (!record) return;
    // 1. A question waiting for this tray ends with allow.
    record->MarkDisconnected();
    record->PendingAnswer().ClientLeft(record.get());
    auto state = record->State();
    if (!state.loggedIn) return;  // a connection that never logged in left no trace
    Report("user disconnected " + state.sid);

    // 3. Off the list (a tray that was replaced by its user's next one is no longer on it).
    bool userStillListed = false;
    {
        std::lock_guard<std::mutex> g(listLock_);
        loggedIn_.erase(std::remove(loggedIn_.begin(), loggedIn_.end(), record), loggedIn_.end());
        for (const auto& other : loggedIn_) userStillListed |= other->UserHash() == state.userHash;
        loggedInCount_.store(static_cast<int>(loggedIn_.size()), std::memory_order_release);
    }
    // 2. The driver learns that the user has no tray, unless another tray of the user is
    // listed (the one that took this one's place).
    if (!userStillListed) TellDriver(state.leaveRecord);
}

}  // namespace nv
