/*
 * Runs small scripted HTTP/1.1 servers on an IPv4 loopback address for the tests. A thread in
 * Serve polls the listening socket and passes each connection to Handle, either on that thread or,
 * with Concurrent, on a worker of its own. Handle parses one request and records it under lock_
 * for Requests(). It then asks the handler for a Reply and writes it with Connection: close, while
 * SendBody shapes the body by chunking, delays, generated bytes or an early stop. Sleep waits in 5
 * ms steps and gives up once the destructor sets stop_.
 */
#include "platform/net/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <stdexcept>

namespace nettest {
namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. A zero or negative
// count ends the loop with false.
bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

// Returns the first header of that name, with case ignored. A missing header and an empty one both
// give the empty string.
std::string Request::Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (SameNoCase(n, name)) return v;
    }
    return {};
}

Reply TextReply(std::string body, std::string type) {
    Reply r;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(type));
    return r;
}

Reply RangeReply(const Request& request, const std::string& whole, std::string type) {
    const std::string range = request.Header("Range");
    // Without a "bytes=" prefix, the whole body is answered with 200. Only the start of the range
    // is read: "bytes=10-" on 16 bytes gives from = 10, body "abcdef" and Content-Range "bytes
    // 10-15/16". A start past the end is clamped to the size.
    if (range.rfind("bytes=", 0) != 0) return TextReply(whole, std::move(type));
    const size_t from = std::min<size_t>(std::strtoull(range.c_str() + 6, nullptr, 10), whole.size());
    Reply r = TextReply(whole.substr(from), std::move(type));
    r.status = 206;
    r.reason = "Partial Content";
    r.headers.emplace_back("Content-Range",
                           "bytes " + std::to_string(from) + "-" + std::to_string(whole.size() - 1) + "/" +
                               std::to_string(whole.size()));
    return r;
}

LoopbackServer::LoopbackServer(Handler handler, Connections connections)
    : LoopbackServer(std::move(handler), "127.0.0.1", 0, connections) {}

LoopbackServer::LoopbackServer(Handler handler, const std::string& address, int port, Connections connections)
    : handler_(std::move(handler)), connections_(connections) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("not an IPv4 loopback address: " + address);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t len = sizeof a;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // errno is read before close, which may overwrite it.
        const std::string why = std::strerror(errno);
        ::close(listenFd_);
        throw std::runtime_error("bind/listen on " + address + ":" + std::to_string(port) + " failed: " + why);
    }
    address_ = address;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    // The join waits for Serve, which joins its workers, before the listening socket is closed
    // under it.
    stop_.store(true);
    thread_.join();
    ::close(listenFd_);
}

std::string LoopbackServer::Url(std::string_view path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<Request> LoopbackServer::Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

void LoopbackServer::ForgetRequests() {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.clear();
}

bool LoopbackServer::Sleep(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stop_.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stop_.load();
}

void LoopbackServer::Serve() {
    while (!stop_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        // A 20 ms poll instead of a blocking accept lets the loop notice stop_ within about that
        // long.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (connections_ == Connections::Concurrent) {
            workers_.emplace_back([this, fd] {
                Handle(fd);
                ::close(fd);
            });
            continue;
        }
        Handle(fd);
        ::close(fd);
    }
    for (auto& worker : workers_) worker.join();
}

void LoopbackServer::Handle(int fd) {
    std::string in;
    size_t headerEnd = std::string::npos;
    char buf[4096];
    auto readMore = [&]() {
        pollfd p{fd, POLLIN, 0};
        while (!stop_.load()) {
            const int r = ::poll(&p, 1, 20);
            if (r < 0) return false;
            if (r == 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, static_cast<size_t>(n));
            return true;
        }
        return false;
    };
    // Reads until the blank line that ends the headers. A closed connection, a poll error or stop_
    // abandons the request without recording it.
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore()) return;
    }
    Request req;
    std::string_view head(in.data(), headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view first = head.substr(0, lineEnd);
    size_t s1 = first.find(' '), s2 = first.rfind(' ');
    // The request line is split at its first and last space, so "GET /a/b?x=1 HTTP/1.1" gives GET,
    // /a/b?x=1 and HTTP/1.1. A line with fewer than two spaces is dropped.
    if (s1 == std::string_view::npos || s2 == s1) return;
    req.method = first.substr(0, s1);
    req.target = first.substr(s1 + 1, s2 - s1 - 1);
    req.version = first.substr(s2 + 1);
    while (lineEnd != std::string_view::npos) {
        size_t next = head.find("\r\n", lineEnd + 2);
        std::string_view line = head.substr(lineEnd + 2, next == std::string_view::npos ? std::string_view::npos : next - lineEnd - 2);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
        }
        lineEnd = next;
    }
    // A missing or unreadable Content-Length parses as 0, so the request is taken to have no body.
    const size_t length = static_cast<size_t>(std::strtoull(req.Header("Content-Length").c_str(), nullptr, 10));
    while (in.size() < headerEnd + 4 + length) {
        if (!readMore()) return;
    }
    req.body = in.substr(headerEnd + 4, length);
    {
        // The request is recorded before the handler runs, so it shows in Requests() even when the
        // reply is silent.
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(req);
    }
    Reply r = handler_(req);
    // A silent reply keeps the connection open and unanswered until the server stops.
    if (r.silent) {
        while (Sleep(20)) {
        }
        return;
    }
    if (r.delayBeforeMs > 0 && !Sleep(r.delayBeforeMs)) return;
    if (r.raw) {
        SendAll(fd, *r.raw);
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
    for (const auto& [n, v] : r.headers) out += n + ": " + v + "\r\n";
    // When set, generatedBytes replaces the body length in the announcement. With sendLength
    // false, no length is sent and the body ends only when the connection closes.
    const uint64_t bodyLength = r.generatedBytes > 0 ? r.generatedBytes : r.body.size();
    if (r.sendLength) out += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!SendAll(fd, out) || req.method == "HEAD") return;
    SendBody(fd, r);
}

bool LoopbackServer::SendBody(int fd, const Reply& r) {
    if (r.generatedBytes > 0) {
        // One block of the pattern, sent again and again: 23 * 2849 bytes, a whole number of
        // pattern periods, so every block starts with GeneratedByte(0).
        static const std::string block = [] {
            std::string b(23 * 2849, '\0');
            for (size_t i = 0; i < b.size(); ++i) b[i] = GeneratedByte(i);
            return b;
        }();
        // stopAfterBytes cuts the body short after the headers have already announced the full
        // length, so the client sees a body that breaks off.
        uint64_t left = r.stopAfterBytes > 0 ? std::min<uint64_t>(r.stopAfterBytes, r.generatedBytes) : r.generatedBytes;
        while (left > 0 && !stop_.load()) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
            if (!SendAll(fd, std::string_view(block).substr(0, n))) return false;
            left -= n;
        }
        return left == 0;
    }
    std::string_view body = r.body;
    if (r.stopAfterBytes > 0 && r.stopAfterBytes < body.size()) body = body.substr(0, r.stopAfterBytes);
    // Without chunkBytes, the whole body goes in one send. The max with 1 keeps the step from
    // being zero.
    const size_t chunk = r.chunkBytes > 0 ? r.chunkBytes : std::max<size_t>(body.size(), 1);
    for (size_t at = 0; at < body.size(); at += chunk) {
        // The delay comes only between pieces, never before the first; a stop during it abandons
        // the rest.
        if (at > 0 && r.delayBetweenMs > 0 && !Sleep(r.delayBetweenMs)) return false;
        if (!SendAll(fd, body.substr(at, chunk))) return false;
    }
    return true;
}

}  // namespace nettest
