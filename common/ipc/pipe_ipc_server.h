// The server side of the pipe transport: a listening thread that accepts connections and one
// thread per connection that runs the lock-step exchange: read what the client wrote, hand
// each framed message to OnMessage, write back what was queued for that client (possibly
// nothing), wait 10 ms, again. Users subclass TPipeIPCServer and override its events.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ipc/ipc_detail.h"
#include "platform/pipe/named_pipe.h"

namespace nv {

class TPipeIPCServer;
class TPipeIPCServerThread;

// One connection and its thread. Ends when the peer goes, a read or write fails, or Stop.
class TPipeIPCServerClient : public std::enable_shared_from_this<TPipeIPCServerClient> {
    struct Token {};

public:
    TPipeIPCServerClient(Token, TPipeIPCServer* server, TPipeIPCServerThread* listener,
                         win::PipeConnection pipe, int clientId);
    ~TPipeIPCServerClient();
    TPipeIPCServerClient(const TPipeIPCServerClient&) = delete;
    TPipeIPCServerClient& operator=(const TPipeIPCServerClient&) = delete;

    // Given at connection, counting from 0; never reused by the server.
    int ClientId() const { return clientId_; }
    // The connecting process, as the system saw it at connection time.
    uid_t PeerUid() const { return peer_.uid; }
    pid_t PeerPid() const { return peer_.pid; }
    gid_t PeerGid() const { return peer_.gid; }
    TPipeIPCServer& Server() const { return *server_; }
    TPipeIPCServerThread& ListeningThread() const { return *listener_; }

    // Queues one frame for the next write; false (and logged) when the text cannot be framed.
    bool QueueMessage(std::string_view text);
    // Sets the stop event and ends the connection; the thread ends at once.
    void Stop();
    bool StopRequested() const { return stop_.IsSet(); }

    // The user's data for this connection (the service keeps its client record here).
    void SetData(std::shared_ptr<void> data);
    template <class T>
    std::shared_ptr<T> Data() const {
        return std::static_pointer_cast<T>(GetData());
    }

private:
    friend class TPipeIPCServerThread;
    friend class TPipeIPCServer;
    std::shared_ptr<void> GetData() const;
    void Start();
    void Join();
    bool Finished() const { return finished_; }
    void Execute();
    std::string TakeChunk();

    TPipeIPCServer* const server_;
    TPipeIPCServerThread* const listener_;
    const int clientId_;
    const win::PipePeer peer_;
    ipc_detail::StopSignal stop_;

    std::mutex pipeMutex_;  // guards closing pipe_ against Stop's Disconnect from other threads
    win::PipeConnection pipe_;
    bool pipeClosed_ = false;  // guarded by pipeMutex_

    std::mutex queueMutex_;  // guards queue_
    std::string queue_;

    mutable std::mutex dataMutex_;  // guards data_
    std::shared_ptr<void> data_;

    std::thread thread_;
    std::atomic<bool> finished_{false};
};

// The listening thread: one pipe instance waiting at any time.
class TPipeIPCServerThread {
public:
    explicit TPipeIPCServerThread(TPipeIPCServer* server);
    // Ends the thread, then stops every client it started and waits for their threads.
    ~TPipeIPCServerThread();
    TPipeIPCServerThread(const TPipeIPCServerThread&) = delete;
    TPipeIPCServerThread& operator=(const TPipeIPCServerThread&) = delete;

    TPipeIPCServer& Server() const { return *server_; }
    bool Running() const { return running_; }
    // True while the pipe is open for clients.
    bool Listening() const { return listening_; }

private:
    friend class TPipeIPCServer;
    void Start();
    void Execute();
    void ReapClients();
    void NewClient(win::PipeConnection pipe);

    TPipeIPCServer* const server_;
    win::PipeServer pipe_;  // used by the listening thread; Cancel from any thread
    std::atomic<bool> running_{false};
    std::atomic<bool> listening_{false};
    ipc_detail::StopSignal firstListen_;  // set once the first attempt to listen is done
    // Every client thread this listener started; the listening thread joins the finished
    // ones, the destructor the rest (after the listening thread has ended).
    std::vector<std::shared_ptr<TPipeIPCServerClient>> started_;
    std::thread thread_;
};

class TPipeIPCServer {
public:
    TPipeIPCServer();
    // Stops the server. A subclass must call Stop() in its own destructor, because the
    // connection threads call its event operations until then.
    virtual ~TPipeIPCServer();
    TPipeIPCServer(const TPipeIPCServer&) = delete;
    TPipeIPCServer& operator=(const TPipeIPCServer&) = delete;

    // A name that begins with two backslashes is the full pipe name; any other gets
    // "\\.\pipe\" in front.
    void SetPipeName(std::string_view name);

    // Any local user may connect, so no user may take more than a share of the server: at
    // most perUser connections of one uid (SO_PEERCRED) and total of all; a connection
    // beyond either is closed at once, unserved. Set before Start.
    static constexpr int kDefaultConnectionsPerUser = 8;
    static constexpr int kDefaultConnections = 256;
    void SetConnectionLimits(int perUser, int total);
    // The longest a connection's read or write may wait for its peer; a client that says
    // nothing, or never reads, is dropped then. The lock-step exchange writes every 10 ms,
    // so a live peer never comes near it. Set before Start.
    static constexpr std::chrono::milliseconds kDefaultExchangeTimeout{60000};
    void SetExchangeTimeout(std::chrono::milliseconds timeout);
    const std::string& PipeName() const { return pipeName_; }

    // Starts the listening thread when it is not active; true when it is active. Returns
    // once the thread has tried to open the pipe, so that a client may connect right after
    // (the service signals its readiness to the trays then).
    bool Start();
    // Sets the stop event, ends the listening thread and every connection, and waits for
    // their threads. OnClientDisconnect is called for each connection that ends.
    void Stop();
    bool IsActive() const;
    // True while the pipe is open for clients (IsActive also while it retries to open it).
    bool IsListening() const;
    int ClientCount() const;

    // Queues one message for a client; false (and logged) when the server is not active,
    // the client is not connected or the text cannot be framed.
    bool SendMessage(int clientId, std::string_view text);
    std::shared_ptr<TPipeIPCServerClient> FindClient(int clientId) const;
    // Removes the client from the list (not from its thread; see TPipeIPCServerClient::Stop).
    void KillClient(const TPipeIPCServerClient* client);

protected:
    // On the listening thread, before the client's thread runs.
    virtual void OnClientConnect(TPipeIPCServerThread& listeningThread, TPipeIPCServerClient& client);
    // On the client's thread, after its loop has ended.
    virtual void OnClientDisconnect(TPipeIPCServerClient& client);
    // One received message, on the client's thread.
    virtual void OnMessage(TPipeIPCServerClient& client, const std::string& text);

private:
    friend class TPipeIPCServerThread;
    friend class TPipeIPCServerClient;
    int NextClientId();
    void AddClient(std::shared_ptr<TPipeIPCServerClient> client);

    // True when one more connection of that uid stays within the limits (listening thread).
    bool AdmitsConnectionOf(uid_t uid, const std::vector<std::shared_ptr<TPipeIPCServerClient>>& running) const;

    std::string pipeName_;
    ipc_detail::StopSignal stop_;
    // Set before Start, read by the threads afterwards.
    // Refusals not yet logged, and when the last line was written (listening thread only):
    // a flood of refused connections writes one line a second.
    mutable int unloggedRefusals_ = 0;
    mutable std::chrono::steady_clock::time_point lastRefusalLog_{};
    int connectionsPerUser_ = kDefaultConnectionsPerUser;
    int connections_ = kDefaultConnections;
    std::chrono::milliseconds exchangeTimeout_ = kDefaultExchangeTimeout;

    mutable std::mutex lock_;  // the server lock: guards clients_ and lastClientId_
    std::vector<std::shared_ptr<TPipeIPCServerClient>> clients_;  // in the order of connection
    int lastClientId_ = -1;

    mutable std::mutex listenerMutex_;  // guards listener_ (Start, Stop, IsActive)
    std::unique_ptr<TPipeIPCServerThread> listener_;
};

}  // namespace nv
