// A server and a client for the transport's tests that record what happens to them, and a
// raw pipe client that plays the client's side of the exchange by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ipc/ipc_frames.h"
#include "common/ipc/pipe_ipc_client.h"
#include "common/ipc/pipe_ipc_server.h"
#include "platform/pipe/named_pipe.h"
#include "testing/wait_for.h"

namespace ipctest {

inline constexpr const char* kPipe = "NvIpcTest";
inline constexpr const char* kFullPipe = "\\\\.\\pipe\\NvIpcTest";
// Long enough never to pass in a healthy run; only a hang reaches it.
inline constexpr auto kPatience = std::chrono::seconds(20);

struct Event {
    std::string kind;  // "connect", "message", "disconnect"
    int id = -1;
    std::string text;
    uid_t uid = 0;
    pid_t pid = 0;
    bool operator==(const Event&) const = default;
};

// Events in order, with a wait for a condition on them.
class EventLog {
public:
    void Add(Event e) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            events_.push_back(std::move(e));
        }
        cv_.notify_all();
    }
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> g(mutex_);
        return events_;
    }
    bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& done) const {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, kPatience, [&] { return done(events_); });
    }
    bool WaitCount(const std::string& kind, std::size_t n) const {
        return WaitUntil([&](const std::vector<Event>& ev) { return Count(ev, kind) >= n; });
    }
    static std::size_t Count(const std::vector<Event>& ev, const std::string& kind) {
        std::size_t n = 0;
        for (const auto& e : ev) n += e.kind == kind;
        return n;
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& e : Events()) {
            if (e.kind == "message") out.push_back(e.text);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;  // guards events_
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

class RecordingServer : public nv::TPipeIPCServer {
public:
    RecordingServer() { SetPipeName(kPipe); }
    ~RecordingServer() override { Stop(); }

    EventLog log;
    // Optional answer to each message, on the client's thread.
    std::function<void(nv::TPipeIPCServerClient&, const std::string&)> onMessage;

protected:
    void OnClientConnect(nv::TPipeIPCServerThread&, nv::TPipeIPCServerClient& c) override {
        log.Add({"connect", c.ClientId(), "", c.PeerUid(), c.PeerPid()});
    }
    void OnClientDisconnect(nv::TPipeIPCServerClient& c) override { log.Add({"disconnect", c.ClientId()}); }
    void OnMessage(nv::TPipeIPCServerClient& c, const std::string& text) override {
        log.Add({"message", c.ClientId(), text});
        if (onMessage) onMessage(c, text);
    }
};

class RecordingClient : public nv::TPipeIPCClient {
public:
    RecordingClient() { SetPipeName(kPipe); }
    ~RecordingClient() override {
        Stop();
        WaitFor();
    }

    EventLog log;
    std::function<void(const std::string&)> onMessage;

protected:
    void OnMessage(const std::string& text) override {
        log.Add({"message", 0, text});
        if (onMessage) onMessage(text);
    }
    void OnDisconnect() override { log.Add({"disconnect"}); }
};

// The client's side of the exchange done by hand, one write and one read at a time.
struct RawClient {
    win::PipeConnection pipe;
    std::string pipeName = kFullPipe;

    win::PipeError Connect() { return win::ConnectPipe(pipeName, 10000, &pipe); }
    // One exchange: write bytes, read the server's answer.
    std::string Exchange(std::string_view bytes, win::PipeError* result = nullptr) {
        win::PipeError e = pipe.Write(bytes);
        std::string answer;
        if (e == win::PipeError::Success) {
            answer.resize(nv::kIPCWriteMax);
            std::size_t n = 0;
            e = pipe.Read(answer.data(), answer.size(), &n, 20000);
            answer.resize(n);
        }
        if (result != nullptr) *result = e;
        return answer;
    }
};

// Polls a condition that has no event to wait for (the server drops a client from its list
// just after OnClientDisconnect).
inline bool Eventually(const std::function<bool()>& done) {
    return nvtest::WaitFor(done, kPatience, std::chrono::milliseconds(1));
}

inline std::vector<std::string> Frames(std::string_view bytes) {
    std::vector<std::string> out;
    nv::TakeIPCFrames(bytes, [&](std::string_view t) { out.emplace_back(t); });
    return out;
}

}  // namespace ipctest
