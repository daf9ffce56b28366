// Test helper: a small HTTP/1.1 server on 127.0.0.1 (an ephemeral port, or a loopback address
// and port of the test's choosing) that answers each request through a handler, one
// connection at a time, and records what it was asked. It can play a proxy too: a proxied
// request arrives with the absolute URL as its target.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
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
    // > 0: instead of body, this many bytes of GeneratedByte(0), GeneratedByte(1), ...,
    // made while sending, so that big bodies cost the server no memory.
    uint64_t generatedBytes = 0;
    // Set: sent as it is instead of a composed answer (status line, headers and body), then
    // the connection is closed.
    std::optional<std::string> raw;
};

// A 200 answer with that body and Content-Type.
Reply TextReply(std::string body, std::string type = "text/plain");
// The answer of a server that honours "Range: bytes=N-": 206 with the rest of whole from N
// on, or 200 with all of it when the request asks for no range.
Reply RangeReply(const Request& request, const std::string& whole, std::string type = "text/plain");

// The byte at offset at of a generated body.
inline char GeneratedByte(uint64_t at) { return static_cast<char>('a' + at % 23); }

class LoopbackServer {
public:
    using Handler = std::function<Reply(const Request&)>;
    // A browser holds spare connections open and may send a request on any of them: it needs
    // connections served side by side (the handler then runs on several threads at once).
    enum class Connections { OneAtATime, Concurrent };
    explicit LoopbackServer(Handler handler, Connections connections = Connections::OneAtATime);
    // Listens on that IPv4 loopback address and port (127.x.y.z; 0: an ephemeral port);
    // throws when it cannot.
    LoopbackServer(Handler handler, const std::string& address, int port,
                   Connections connections = Connections::OneAtATime);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path = "/") const;
    std::vector<Request> Requests() const;
    void ForgetRequests();

private:
    void Serve();
    void Handle(int fd);
    bool SendBody(int fd, const Reply& r);
    bool Sleep(int ms);  // false when stopping

    Handler handler_;
    int listenFd_ = -1;
    std::string address_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;  // guards requests_
    std::vector<Request> requests_;
    std::thread thread_;
    Connections connections_;
    std::vector<std::thread> workers_;  // Concurrent: touched by the serving thread only, joined by it
};

}  // namespace nettest
