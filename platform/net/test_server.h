// Test helper: a small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) that answers each
// request through a handler, one connection at a time, and records what it was asked. It
// can play a proxy too: a proxied request arrives with the absolute URL as its target.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace nettest {

struct Request {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // First header of that name (case ignored), or empty.
    std::string Header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool sendLength = true;       // add Content-Length
    int delayBeforeMs = 0;        // wait before the status line
    size_t chunkBytes = 0;        // > 0: send the body in pieces of this size ...
    int delayBetweenMs = 0;       // ... with this pause between them
    size_t stopAfterBytes = 0;    // > 0: close the connection after this much body
    bool silent = false;          // read the request, answer nothing until stopped
};

class LoopbackServer {
public:
    using Handler = std::function<Reply(const Request&)>;
    // A browser holds spare connections open and may send a request on any of them: it needs
    // connections served side by side (the handler then runs on several threads at once).
    enum class Connections { OneAtATime, Concurrent };
    explicit LoopbackServer(Handler handler, Connections connections = Connections::OneAtATime);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path = "/") const;
    std::vector<Request> Requests() const;

private:
    void Serve();
    void Handle(int fd);
    bool Sleep(int ms);  // false when stopping

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;  // guards requests_
    std::vector<Request> requests_;
    std::thread thread_;
    Connections connections_;
    std::vector<std::thread> workers_;  // Concurrent: touched by the serving thread only, joined by it
};

}  // namespace nettest
