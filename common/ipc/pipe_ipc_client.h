// The client side of the pipe transport: a worker thread that connects to "\\.\pipe\NAME"
// and runs the lock-step exchange: write what was queued (possibly nothing), read the
// server's answer, hand each framed message to OnMessage, pause 10 ms, again. When it ends
// it sends the farewell frame "logoff" CR LF. Users subclass TPipeIPCClient and override its
// events.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/ipc/ipc_detail.h"
#include "platform/pipe/named_pipe.h"

namespace nv {

class TPipeIPCClient;

// The farewell text the worker sends, framed, when it ends.
inline constexpr std::string_view kIPCFarewell = "logoff\r\n";

class TPipeIPCClientThread {
public:
    TPipeIPCClientThread(TPipeIPCClient* owner, std::string fullPipeName, std::optional<uid_t> serverUid);
    ~TPipeIPCClientThread();
    TPipeIPCClientThread(const TPipeIPCClientThread&) = delete;
    TPipeIPCClientThread& operator=(const TPipeIPCClientThread&) = delete;

    bool Running() const { return running_; }
    // Queues one frame for the next write; false (and logged) when the text cannot be framed
    // or the thread no longer sends.
    bool QueueMessage(std::string_view text);
    // Asks the thread to end after its current exchange.
    void Terminate() { terminate_.Set(); }
    // Waits until the thread has ended (not from the thread itself).
    void Join();

private:
    friend class TPipeIPCClient;
    void Start();
    void Execute();
    bool Exchange(std::string& buffer);
    void SayFarewell();
    std::string TakeChunk();

    TPipeIPCClient* const owner_;
    const std::string fullPipeName_;
    const std::optional<uid_t> serverUid_;
    win::PipeConnection pipe_;  // used by the worker thread only
    ipc_detail::StopSignal terminate_;
    std::atomic<bool> running_{false};

    std::mutex queueMutex_;  // guards queue_ and sending_
    std::string queue_;
    bool sending_ = true;  // false once the farewell is queued: nothing can follow it

    std::mutex joinMutex_;  // guards joining thread_
    std::thread thread_;
};

class TPipeIPCClient {
public:
    TPipeIPCClient();
    // Stops the worker and waits for it. A subclass must call Stop() and WaitFor() in its own
    // destructor, because the worker calls its event operations until it ends.
    virtual ~TPipeIPCClient();
    TPipeIPCClient(const TPipeIPCClient&) = delete;
    TPipeIPCClient& operator=(const TPipeIPCClient&) = delete;

    // The name below "\\.\pipe\"; ignored while the worker is active.
    void SetPipeName(std::string_view name);
    std::string PipeName() const;
    // Only a server run by this user will do (the tray asks for root's service, so that no
    // other user's program can pose as it); taken at the next Start.
    void RequireServerUid(uid_t uid);

    // Starts a worker thread, which connects and then exchanges until stopped; true when it
    // is active. A worker that cannot connect, or finds a server of another user than the one
    // required, ends at once (IsActive turns false) without OnDisconnect. A new connection needs a new Start.
    bool Start();
    // Asks the worker to end after its current exchange; does not wait.
    void Stop();
    // Waits until the worker has ended.
    void WaitFor();
    bool IsActive() const;

    // Queues one message for the worker's next write; false when not active or the text
    // cannot be framed.
    bool SendMessage(std::string_view text);

protected:
    // One received message, on the worker thread.
    virtual void OnMessage(const std::string& text);
    // On the worker thread when it ends after a successful connection; once per connection.
    virtual void OnDisconnect();

private:
    friend class TPipeIPCClientThread;
    std::shared_ptr<TPipeIPCClientThread> CurrentThread() const;

    mutable std::mutex threadMutex_;  // guards pipeName_, serverUid_ and thread_
    std::string pipeName_;
    std::optional<uid_t> serverUid_;
    std::shared_ptr<TPipeIPCClientThread> thread_;
};

}  // namespace nv
