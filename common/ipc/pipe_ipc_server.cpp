/*
 * Serves the pipe transport. A listening thread reaps finished clients, reopens the listening pipe
 * when needed, accepts connections, admits each by per-user and total limits, and starts one
 * TPipeIPCServerClient thread per connection. Each client thread reads first, hands whole frames
 * to OnMessage, then writes its queued frames, bounding every read and write by the exchange
 * time-out. The server keeps clients_ under lock_ for lookups by id from any thread, while the
 * listener alone owns started_ and joins those threads. Stop sets stop_ and destroys the listener,
 * which stops and joins every client.
 */
#include "common/ipc/pipe_ipc_server.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/ipc/ipc_frames.h"
#include "common/log/log.h"

namespace nv {

using ipc_detail::kExchangePause;

namespace {

// The listening thread looks at the stop event and its finished clients this often even
// when nobody connects.
constexpr int kAcceptSliceMs = 1000;
// Opening the pipe takes a few system calls; this bounds Start only if the system stalls.
constexpr auto kFirstListenWait = std::chrono::seconds(5);
}  // namespace

// ---------------------------------------------------------------------------------------
// TPipeIPCServerClient

TPipeIPCServerClient::TPipeIPCServerClient(Token, TPipeIPCServer* server, TPipeIPCServerThread* listener,
                                           win::PipeConnection pipe, int clientId)
    : server_(server), listener_(listener), clientId_(clientId), peer_(pipe.Peer()), pipe_(std::move(pipe)) {}

// Stop wakes a blocked read or write, so the Join that follows does not wait out the exchange
// time-out.
TPipeIPCServerClient::~TPipeIPCServerClient() {
    Stop();
    Join();
}

// The frame goes out with the write that answers this client's next read.
bool TPipeIPCServerClient::QueueMessage(std::string_view text) {
    if (const char* problem = IPCTextProblem(text)) {
        LogError("TPipeIPCServer.SendMessage ClientID=" + std::to_string(clientId_) + " refused: text " + problem);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(queueMutex_);
        queue_ += MakeIPCFrame(text);
    }
    LogUser(3, 0, "COMM", "Sent message \"" + IPCLogText(text) + "\"");
    return true;
}

// pipeMutex_ and pipeClosed_ keep Disconnect from touching a pipe that Execute has already closed.
// stop_ is set first, so the pause after an exchange also ends at once.
void TPipeIPCServerClient::Stop() {
    stop_.Set();
    std::lock_guard<std::mutex> g(pipeMutex_);
    if (!pipeClosed_) pipe_.Disconnect();  // wakes a read or write that waits for the peer
}

void TPipeIPCServerClient::SetData(std::shared_ptr<void> data) {
    std::lock_guard<std::mutex> g(dataMutex_);
    data_ = std::move(data);
}

// A shared copy is returned, so the data stays alive while the caller uses it, even if SetData
// replaces it.
std::shared_ptr<void> TPipeIPCServerClient::GetData() const {
    std::lock_guard<std::mutex> g(dataMutex_);
    return data_;
}

// There is no running flag here; the listener relies on finished_, which is set at the very end of
// Execute.
void TPipeIPCServerClient::Start() {
    thread_ = std::thread([this] { Execute(); });
}

// A client released on its own thread skips the join, which could not succeed there.
void TPipeIPCServerClient::Join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::string TPipeIPCServerClient::TakeChunk() {
    std::size_t dropped = 0;
    std::string chunk;
    {
        std::lock_guard<std::mutex> g(queueMutex_);
        chunk = NextIPCChunk(queue_, &dropped);
    }
    if (dropped > 0) {
        LogError("TPipeIPCServerClient.Execute dropped " + std::to_string(dropped) + " bytes of an oversized frame");
    }
    return chunk;
}

// Runs one connection's loop of read, handle frames, write, then pause, until a time-out, an
// error, Stop or the peer's going ends it.
void TPipeIPCServerClient::Execute() {
    std::string buffer(kIPCWriteMax, '\0');
    // The time-out is read once per connection. After SetExchangeTimeout(1500 ms) it is 1500 here,
    // and a later change does not affect connections already running.
    const int timeoutMs = static_cast<int>(server_->exchangeTimeout_.count());
    auto reportTimeout = [&](const char* what) {
        LogWarning("TPipeIPCServerClient.Execute ClientID=" + std::to_string(clientId_) + " (uid " +
                   std::to_string(peer_.uid) + ") " + what + " for " + std::to_string(timeoutMs) + " ms; dropped");
    };
    for (;;) {
        std::size_t n = 0;
        win::PipeError error = pipe_.Read(buffer.data(), buffer.size(), &n, timeoutMs);
        // A read time-out means the peer wrote nothing for the whole time-out, and the connection
        // is dropped.
        if (error == win::PipeError::SemTimeout) {
            reportTimeout("wrote nothing");
            break;
        }
        if (error != win::PipeError::Success) {
            // The peer's going and our own Stop are the normal ends of a connection.
            if (error != win::PipeError::BrokenPipe && error != win::PipeError::PipeNotConnected) {
                LogWarning("TPipeIPCServerClient.Execute ReadFile lastError=" + std::to_string(win::ErrorNumber(error)));
            }
            break;
        }
        // An exception while handling frames or writing is logged and the loop goes on to its
        // pause, so the connection survives it.
        try {
            std::size_t thrownAway = TakeIPCFrames(std::string_view(buffer.data(), n), [this](std::string_view text) {
                std::string message(text);
                LogUser(3, 0, "COMM", "Received message \"" + IPCLogText(message) + "\"");
                // One failing message must not cost the ones behind it, nor this exchange.
                try {
                    server_->OnMessage(*this, message);
                } catch (...) {
                    LogError(std::string("TPipeIPCServerClient.Execute.EXCEPTION ") + ExceptionText(std::current_exception()));
                }
            });
            if (thrownAway > 0) {
                LogWarning("TPipeIPCServerClient.Execute ClientID=" + std::to_string(clientId_) + " threw away " +
                           std::to_string(thrownAway) + " bytes that were not whole frames");
            }
            // The write always answers the read, even with an empty chunk, which keeps the peer's
            // lock-step going.
            std::string chunk = TakeChunk();
            error = pipe_.Write(chunk, timeoutMs);
            // A write time-out means the peer has stopped reading, so it cannot hold this thread
            // any longer.
            if (error == win::PipeError::SemTimeout) {
                reportTimeout("read nothing");
                break;
            }
            if (error != win::PipeError::Success) {
                if (error != win::PipeError::BrokenPipe && error != win::PipeError::PipeNotConnected) {
                    LogWarning("TPipeIPCServerClient.Execute WriteFile lastError=" +
                               std::to_string(win::ErrorNumber(error)));
                }
                break;
            }
        } catch (...) {
            LogError(std::string("TPipeIPCServerClient.Execute.EXCEPTION ") + ExceptionText(std::current_exception()));
        }
        // A Stop during the pause makes WaitFor return true, and the loop ends.
        if (stop_.WaitFor(kExchangePause)) break;
    }

    // OnClientDisconnect runs while the client may still be in clients_. It is removed only
    // afterwards, and the pipe is closed under pipeMutex_ so that a concurrent Stop sees
    // pipeClosed_.
    try {
        server_->OnClientDisconnect(*this);
    } catch (...) {
        LogError(std::string("TPipeIPCServerClient.Execute.EXCEPTION ") + ExceptionText(std::current_exception()));
    }
    server_->KillClient(this);
    {
        std::lock_guard<std::mutex> g(pipeMutex_);
        pipe_.Close();
        pipeClosed_ = true;
    }
    // finished_ is set last, so ReapClients joins only threads that have nothing left to do.
    finished_ = true;
}

// ---------------------------------------------------------------------------------------
// TPipeIPCServerThread

TPipeIPCServerThread::TPipeIPCServerThread(TPipeIPCServer* server) : server_(server) {}

// Cancel wakes a pending Accept, reported as OperationAborted, which the loop ignores. The
// listening thread is joined before the clients are touched, so no new client is added. Every
// client is stopped before any is joined, so they end in parallel instead of one after another.
TPipeIPCServerThread::~TPipeIPCServerThread() {
    pipe_.Cancel();
    if (thread_.joinable()) thread_.join();
    pipe_.Close();
    {
        std::lock_guard<std::mutex> g(server_->lock_);
        server_->clients_.clear();
    }
    for (auto& client : started_) client->Stop();
    for (auto& client : started_) client->Join();
    started_.clear();
}

// If the thread cannot be created, running_ is reset and the exception goes on to the caller.
void TPipeIPCServerThread::Start() {
    running_ = true;
    try {
        thread_ = std::thread([this] { Execute(); });
    } catch (...) {
        running_ = false;
        throw;
    }
}

// Clients with a stop request leave clients_, so SendMessage no longer finds them. Finished
// threads in started_ are joined and dropped; started_ is used only by the listening thread and,
// after its join, by the destructor.
void TPipeIPCServerThread::ReapClients() {
    {
        std::lock_guard<std::mutex> g(server_->lock_);
        auto& list = server_->clients_;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const auto& c) { return c == nullptr || c->StopRequested(); }),
                   list.end());
    }
    for (auto it = started_.begin(); it != started_.end();) {
        if ((*it)->Finished()) {
            (*it)->Join();
            it = started_.erase(it);
        } else {
            ++it;
        }
    }
}

// The client enters clients_ before OnClientConnect, so the callback can already reach it by id.
// Its thread starts only after the callback, so no message is handled before the connect event.
void TPipeIPCServerThread::NewClient(win::PipeConnection pipe) {
    if (!server_->AdmitsConnectionOf(pipe.Peer().uid, started_)) return;  // closes with `pipe`
    std::shared_ptr<TPipeIPCServerClient> client;
    try {
        client = std::make_shared<TPipeIPCServerClient>(TPipeIPCServerClient::Token{}, server_, this,
                                                        std::move(pipe), server_->NextClientId());
        server_->AddClient(client);
        server_->OnClientConnect(*this, *client);
        client->Start();
        started_.push_back(std::move(client));
    } catch (...) {
        LogError(std::string("TPipeIPCServerThread.Execute NEW CLIENT EXCEPTION ") + ExceptionText(std::current_exception()));
        // A connection whose set-up failed is not served: it closes with its object.
        if (client) server_->KillClient(client.get());
    }
}

// Each round reaps finished clients, reopens the pipe if it is not listening, accepts for up to 1
// s and then pauses. Only stop_ ends the loop.
void TPipeIPCServerThread::Execute() {
    win::PipeError lastListenError = win::PipeError::Success;
    for (;;) {
        ReapClients();
        if (!pipe_.IsListening()) {
            win::PipeError error = pipe_.Listen(server_->PipeName());
            // The listening thread retries every 10 ms; one report per distinct failure.
            if (error != win::PipeError::Success && error != lastListenError) {
                ReportError(2, "TPipeIPCServerThread.Execute CreateNamedPipe lastError=" +
                                   std::to_string(win::ErrorNumber(error)));
            }
            lastListenError = error;
            listening_ = pipe_.IsListening();
            // Set after every listen attempt, successful or not, so Start's wait ends either way.
            firstListen_.Set();
        }
        if (pipe_.IsListening()) {
            win::PipeConnection pipe;
            win::PipeError error = pipe_.Accept(&pipe, kAcceptSliceMs);
            if (error == win::PipeError::Success) {
                NewClient(std::move(pipe));
                // Skipping the pause lets queued connections be accepted one after another.
                continue;  // more may wait: take them before the pause, so none is kept waiting
            } else if (error != win::PipeError::SemTimeout && error != win::PipeError::OperationAborted) {
                LogWarning("TPipeIPCServerThread.Execute ConnectNamedPipe lastError=" +
                           std::to_string(win::ErrorNumber(error)));
            }
        }
        if (server_->stop_.WaitFor(kExchangePause)) break;
    }
    // Setting firstListen_ again on the way out also releases a Start that is still waiting.
    listening_ = false;
    firstListen_.Set();
    running_ = false;
}

// ---------------------------------------------------------------------------------------
// TPipeIPCServer

TPipeIPCServer::TPipeIPCServer() = default;

TPipeIPCServer::~TPipeIPCServer() { Stop(); }

void TPipeIPCServer::SetPipeName(std::string_view name) {
    // A name that already begins with two backslashes is taken as a full path; "tray", for
    // example, becomes \\.\pipe\tray.
    if (name.substr(0, 2) == "\\\\") {
        pipeName_ = std::string(name);
    } else {
        pipeName_ = "\\\\.\\pipe\\" + std::string(name);
    }
}

// Both limits are strict upper bounds. With (4, 16), a user's connection is admitted while it has
// 0–3 open, and any connection while 0–15 are open in all.
void TPipeIPCServer::SetConnectionLimits(int perUser, int total) {
    connectionsPerUser_ = perUser;
    connections_ = total;
}

void TPipeIPCServer::SetExchangeTimeout(std::chrono::milliseconds timeout) { exchangeTimeout_ = timeout; }

// Only unfinished clients in started_ are counted. Refusals are logged at most once a second, with
// the number refused since the last warning: if a user opens 40 connections with a limit of 4, the
// first refusal is logged at once and most of the other 35 are counted into a later warning.
bool TPipeIPCServer::AdmitsConnectionOf(uid_t uid,
                                        const std::vector<std::shared_ptr<TPipeIPCServerClient>>& running) const {
    int all = 0;
    int ofUser = 0;
    for (const auto& client : running) {
        if (client->Finished()) continue;
        ++all;
        if (client->PeerUid() == uid) ++ofUser;
    }
    if (ofUser < connectionsPerUser_ && all < connections_) return true;
    ++unloggedRefusals_;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastRefusalLog_ >= std::chrono::seconds(1)) {
        LogWarning("TPipeIPCServerThread.Execute refused " + std::to_string(unloggedRefusals_) +
                   " connection(s), the last of uid " + std::to_string(uid) + ": " + std::to_string(ofUser) +
                   " of its own and " + std::to_string(all) + " in all are open");
        unloggedRefusals_ = 0;
        lastRefusalLog_ = now;
    }
    return false;
}

// stop_ is reset so a server that was stopped can start again. Start waits up to 5 s for the first
// listen attempt and returns true even if listening failed; IsListening reports that.
bool TPipeIPCServer::Start() {
    std::lock_guard<std::mutex> g(listenerMutex_);
    if (listener_) return true;  // the listening thread runs until Stop
    stop_.Reset();
    auto listener = std::make_unique<TPipeIPCServerThread>(this);
    try {
        listener->Start();
    } catch (const std::exception& e) {
        LogError(std::string("TPipeIPCServer.Start ") + e.what());
        return false;
    }
    listener->firstListen_.WaitFor(kFirstListenWait);
    listener_ = std::move(listener);
    return true;
}

void TPipeIPCServer::Stop() {
    // stop_ is set before the listener is taken, so its loop ends at its next pause.
    stop_.Set();
    std::unique_ptr<TPipeIPCServerThread> listener;
    {
        std::lock_guard<std::mutex> g(listenerMutex_);
        listener = std::move(listener_);
    }
    // Destroyed outside the lock: the client threads it waits for may ask IsActive.
    listener.reset();
}

bool TPipeIPCServer::IsActive() const {
    std::lock_guard<std::mutex> g(listenerMutex_);
    return listener_ && listener_->Running();
}

bool TPipeIPCServer::IsListening() const {
    std::lock_guard<std::mutex> g(listenerMutex_);
    return listener_ && listener_->Listening();
}

int TPipeIPCServer::ClientCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(clients_.size());
}

// The text itself is logged only when the server is inactive.
bool TPipeIPCServer::SendMessage(int clientId, std::string_view text) {
    if (!IsActive()) {
        LogWarning("TPipeIPCServer.SendMessage Active=false " + std::string(text));
        return false;
    }
    if (clientId == -1) {
        LogWarning("TPipeIPCServer.SendMessage ClientID=-1");
        return false;
    }
    auto client = FindClient(clientId);
    if (!client) {
        LogWarning("TPipeIPCServer.SendMessage ClientID=" + std::to_string(clientId) + " NOT FOUND!");
        return false;
    }
    return client->QueueMessage(text);
}

// A shared copy is returned, so the client object outlives a concurrent removal while the caller
// queues to it.
std::shared_ptr<TPipeIPCServerClient> TPipeIPCServer::FindClient(int clientId) const {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& client : clients_) {
        if (client && client->ClientId() == clientId) return client;
    }
    return nullptr;
}

// Removes the client by address, and does nothing if it is not in the list.
void TPipeIPCServer::KillClient(const TPipeIPCServerClient* client) {
    std::lock_guard<std::mutex> g(lock_);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [client](const auto& c) { return c.get() == client; }),
                   clients_.end());
}

// Each call returns the previous id plus one, so ids never repeat within one server object.
int TPipeIPCServer::NextClientId() {
    std::lock_guard<std::mutex> g(lock_);
    return ++lastClientId_;
}

void TPipeIPCServer::AddClient(std::shared_ptr<TPipeIPCServerClient> client) {
    std::lock_guard<std::mutex> g(lock_);
    clients_.push_back(std::move(client));
}

// The default events do nothing; a subclass overrides them.
void TPipeIPCServer::OnClientConnect(TPipeIPCServerThread&, TPipeIPCServerClient&) {}
void TPipeIPCServer::OnClientDisconnect(TPipeIPCServerClient&) {}
void TPipeIPCServer::OnMessage(TPipeIPCServerClient&, const std::string&) {}

}  // namespace nv
