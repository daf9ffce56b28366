// MRSSCServerC: the service's pipe server "HCService". Every tray agent connects, logs in
// with its user's SID and from then on receives the questions about its user's processes
// and sends the answers.
//
// A log-in is believed only for the user the connection really belongs to: its "sid" must
// be the SID of the connection's peer uid (from the socket's credentials). A log-in that
// claims another user's SID, an empty SID or one longer than the driver's record holds is
// refused: logged, no answer, no record, not listed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/pipe_ipc_server.h"
#include "common/lists/protection_lists.h"
#include "common/lists/snapshot_slot.h"
#include "service/ipc/hc_com_server_client.h"
#include "service/ipc/user_record.h"

namespace nv {

class MRSSCServerC : public TPipeIPCServer {
public:
    // lists: the service's protection lists, loaded at the first log-in.
    explicit MRSSCServerC(std::shared_ptr<TProtectionLists> lists);
    ~MRSSCServerC() override;

    // Where log-ins and departures are reported (the filter port; none without a driver).
    void SetDriverUserState(std::shared_ptr<IDriverUserState> driver);
    // Reports "new user accepted" and "user disconnected" on standard output instead of the
    // debug log (the service run with the single argument "-n").
    void SetConsoleReports(bool console) { consoleReports_ = console; }

    // The list position of the first logged-in client whose SID equals sid (case-sensitive),
    // or -1.
    int GetClientID(const std::string& sid) const;
    // The first logged-in client (in log-in order) with that user hash and, when sid is not
    // empty, that SID; nullptr when none.
    std::shared_ptr<HCComServerClientC> FindClientByHash(uint32_t userHash, std::string_view sid = {}) const;
    // The number of logged-in clients.
    int LoggedInCount() const { return loggedInCount_.load(std::memory_order_acquire); }
    std::vector<std::shared_ptr<HCComServerClientC>> LoggedInClients() const;

protected:
    void OnClientConnect(TPipeIPCServerThread& listeningThread, TPipeIPCServerClient& client) override;
    void OnClientDisconnect(TPipeIPCServerClient& client) override;
    void OnMessage(TPipeIPCServerClient& client, const std::string& text) override;

private:
    void HandleLogin(TPipeIPCServerClient& connection, HCComServerClientC& record, const std::string& text);
    void HandleAnswer(HCComServerClientC& record, const std::string& text);
    void Report(const std::string& text) const;
    bool TellDriver(const UserRecord& record) const;
    int GetClientIDLocked(const std::string& sid) const;

    const std::shared_ptr<TProtectionLists> lists_;
    SnapshotSlot<IDriverUserState> driver_;
    std::atomic<bool> consoleReports_{false};

    mutable std::mutex listLock_;  // the list lock: guards loggedIn_ and nextCid_
    std::vector<std::shared_ptr<HCComServerClientC>> loggedIn_;  // in log-in order
    int nextCid_ = 0;  // the counter of new cids
    std::atomic<int> loggedInCount_{0};  // loggedIn_.size(), readable without the lock
};

}  // namespace nv
