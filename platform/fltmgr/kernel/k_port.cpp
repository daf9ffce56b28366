// Communication ports, the driver's side: a server port is a listening Unix socket below
// run/fltmgr/ports/ (root's folder); every accepted connection is a client port. Its control
// socket has a reader thread that sees the connection end and runs the message callback for
// FilterSendMessage on a worker thread of its own. Its message socket is read by the threads
// waiting in FltSendMessage themselves: one of them at a time (the leader) reads the answers,
// takes its own and hands the others to their threads; when its own has come it passes the
// socket on to another waiting thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>

#include "platform/fltmgr/kernel/k_internal.h"
#include "platform/fltmgr/kernel/round_trips.h"
#include "platform/fltmgr/wire/fltmgr_sockets.h"
#include "platform/fltmgr/wire/port_protocol.h"

namespace win {

// A thread in FltSendMessage waiting for its answer. Its fields are guarded by the client
// port's lock; whoever completes it (the leader that reads the answer, or the end of the
// connection) does so under that lock and touches it no more.
struct SendWaiter {
    PVOID buffer = nullptr;
    ULONG capacity = 0;
    ULONG received = 0;
    NTSTATUS status = STATUS_PORT_DISCONNECTED;
    bool done = false;
    bool givenUp = false;          // its request's caller gave it up
    std::condition_variable wake;  // completed, given up, or made the leader
};

struct _FLT_PORT {
    enum class Kind { Server, Client };
    Kind kind = Kind::Server;
    _FLT_FILTER* filter = nullptr;

    // Server port.
    std::string name;      // as the driver named it
    std::string fileName;  // below PortsDir()
    int listenFd = -1;
    int wakeFd = -1;
    std::thread acceptThread;
    PVOID serverCookie = nullptr;
    PFLT_CONNECT_NOTIFY connectNotify = nullptr;
    PFLT_DISCONNECT_NOTIFY disconnectNotify = nullptr;
    PFLT_MESSAGE_NOTIFY messageNotify = nullptr;
    LONG maxConnections = 1;
    bool adminOnly = true;
    std::atomic<int> connections{0};
    std::atomic<bool> closed{false};

    // Client port (one connection).
    _FLT_PORT* server = nullptr;
    int fd = -1;     // the control socket
    int msgFd = -1;  // the message socket
    int giveUpFd = -1;  // eventfd: wakes the leader's poll when its request is given up
    std::thread reader;
    PVOID connectionCookie = nullptr;
    _EPROCESS* peer = nullptr;
    flt::PeerCredentials peerCredentials{};
    std::mutex lock;  // guards waiters, leader, messagesBroken, ended, closedByDriver, sends, stopWorker
    std::unordered_map<uint64_t, SendWaiter*> waiters;  // not yet answered
    SendWaiter* leader = nullptr;                       // the waiter reading the message socket
    bool messagesBroken = false;                        // the message socket failed: nobody reads it
    std::vector<uint8_t> leaderBuffer;                  // the leader's receive buffer
    flt::RoundTrips roundTrips;                         // of the answered messages
    bool ended = false;
    bool closedByDriver = false;
    std::deque<std::vector<uint8_t>> sends;  // Send frames for the worker
    bool stopWorker = false;
    std::condition_variable sendsReady;
    std::thread worker;

    // Ports go with their filter, after every callback that could use them has ended.
    ~_FLT_PORT() {
        if (fd >= 0) close(fd);
        if (msgFd >= 0) close(msgFd);
        if (giveUpFd >= 0) close(giveUpFd);
    }
};

namespace flt {
namespace {

std::atomic<uint64_t> nextMessageId{1};
std::mutex namesLock;                 // guards portNames
std::set<std::string> portNames;      // file names of open server ports
std::mutex clientsLock;                          // guards clients
std::vector<std::weak_ptr<_FLT_PORT>> clients;  // client ports, for their statistics

std::string RoundTripText(const RoundTrips& trips) {
    char text[160];
    std::snprintf(text, sizeof text, "%llu messages answered, round trip p50 %lld us, p99 %lld us",
                  static_cast<unsigned long long>(trips.Count()), static_cast<long long>(trips.Percentile(0.5).count()),
                  static_cast<long long>(trips.Percentile(0.99).count()));
    return text;
}

void ShutdownFd(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void JoinUnlessSelf(std::thread& thread) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void SetPeerThread(_ETHREAD& thread, const _FLT_PORT* client) {
    thread.caller = Caller{client->peerCredentials.pid, client->peerCredentials.uid, client->peerCredentials.gid};
    thread.process = client->peer;
}

bool SendFrame(int fd, FrameType type, int32_t status, uint64_t id, uint32_t value, std::span<const uint8_t> payload,
               int pass = -1) {
    uint8_t header[kFrameHeaderSize];
    EncodeHeader(header, type, status, id, value);
    return SendDatagram(fd, header, payload, pass);
}

// Runs the message callback for each Send frame, in order, and answers it.
void WorkerLoop(_FLT_PORT* client) {
    std::vector<uint8_t> output;
    while (true) {
        std::vector<uint8_t> request;
        {
            std::unique_lock guard(client->lock);
            client->sendsReady.wait(guard, [&] { return client->stopWorker || !client->sends.empty(); });
            if (client->sends.empty()) return;
            request = std::move(client->sends.front());
            client->sends.pop_front();
        }
        auto frame = ParseFrame(request);
        if (!frame) continue;
        output.assign(frame->value, 0);
        ULONG returned = 0;
        NTSTATUS status = STATUS_SUCCESS;
        if (client->server->messageNotify == nullptr) {
            status = STATUS_NOT_IMPLEMENTED;
        } else {
            // The callback gets its own copy of the input, as a driver receives a user buffer.
            std::vector<uint8_t> input(frame->payload.begin(), frame->payload.end());
            _ETHREAD thread;
            SetPeerThread(thread, client);
            ThreadScope scope(&thread);
            status = client->server->messageNotify(client->connectionCookie, input.empty() ? nullptr : input.data(),
                                                   static_cast<ULONG>(input.size()),
                                                   output.empty() ? nullptr : output.data(),
                                                   static_cast<ULONG>(output.size()), &returned);
        }
        if (returned > output.size()) returned = static_cast<ULONG>(output.size());
        SendFrame(client->fd, FrameType::SendDone, status, frame->id, 0,
                  std::span<const uint8_t>(output.data(), NtSuccess(status) ? returned : 0));
    }
}

// The connection is over: wake every sender, stop the worker, tell the driver.
void EndConnection(_FLT_PORT* client) {
    bool tellDriver = false;
    {
        std::lock_guard guard(client->lock);
        if (client->ended) return;
        client->ended = true;
        if (client->roundTrips.Count() > 0) {
            Log("port %s: pid %d disconnected; %s", client->server->name.c_str(),
                static_cast<int>(client->peerCredentials.pid), RoundTripText(client->roundTrips).c_str());
        }
        for (auto& [id, waiter] : client->waiters) {
            waiter->status = STATUS_PORT_DISCONNECTED;
            waiter->done = true;
            waiter->wake.notify_one();
        }
        client->waiters.clear();
        tellDriver = !client->closedByDriver;
        client->stopWorker = true;
    }
    client->sendsReady.notify_all();
    ShutdownFd(client->msgFd);  // the leader's poll returns
    JoinUnlessSelf(client->worker);
    ShutdownFd(client->fd);
    if (tellDriver && client->server->disconnectNotify != nullptr) {
        _ETHREAD thread;
            SetPeerThread(thread, client);
        ThreadScope scope(&thread);
        client->server->disconnectNotify(client->connectionCookie);
    }
    SetProcessLive(client->peer, false);
    client->server->connections.fetch_sub(1);
}

void ReaderLoop(_FLT_PORT* client) {
    std::vector<uint8_t> buffer(kMaxFrame);
    while (true) {
        ssize_t n = ReceiveDatagram(client->fd, buffer);
        if (n <= 0) break;
        auto frame = ParseFrame(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
        if (!frame) {
            Log("port %s: malformed frame from pid %d; closing the connection", client->server->fileName.c_str(),
                static_cast<int>(client->peerCredentials.pid));
            break;
        }
        if (frame->type == FrameType::Send) {
            std::lock_guard guard(client->lock);
            client->sends.emplace_back(buffer.begin(), buffer.begin() + n);
            if (!client->worker.joinable()) client->worker = std::thread(WorkerLoop, client);
            client->sendsReady.notify_one();
        } else {
            Log("port %s: unexpected frame type %u; closing the connection", client->server->fileName.c_str(),
                static_cast<unsigned>(frame->type));
            break;
        }
    }
    EndConnection(client);
}

// FltSendMessage's time-out: relative (negative, 100 ns units) or absolute system time.
Deadline DeadlineOf(const LARGE_INTEGER* timeout) {
    if (timeout == nullptr) return std::nullopt;
    int64_t ticks = timeout->QuadPart;
    if (ticks > 0) {
        // Absolute system time (100 ns since 1601).
        constexpr int64_t kEpochDelta = 116444736000000000LL;
        auto now = std::chrono::system_clock::now().time_since_epoch();
        int64_t nowTicks = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100 + kEpochDelta;
        ticks = -(ticks - nowTicks);
        if (ticks > 0) ticks = 0;
    }
    return std::chrono::steady_clock::now() + std::chrono::microseconds(-ticks / 10);
}

// The leader is gone (answered, timed out or the socket failed): another waiter takes the
// message socket, if the connection still has one. Caller holds client->lock.
void PassLeadership(_FLT_PORT* client, SendWaiter* leaving) {
    if (client->leader != leaving) return;
    client->leader = nullptr;
    if (client->ended || client->messagesBroken || client->waiters.empty()) return;
    client->leader = client->waiters.begin()->second;
    client->leader->wake.notify_one();
}

// The message socket was closed, failed or spoke out of turn (`why`, logged): nobody reads it
// again, and the connection is ended through its control socket (whose reader tells the
// driver).
void BreakMessages(_FLT_PORT* client, const char* why = nullptr) {
    std::lock_guard guard(client->lock);
    if (client->messagesBroken || client->ended) return;
    client->messagesBroken = true;
    if (why != nullptr) {
        Log("port %s: message socket of pid %d %s; closing the connection", client->server->fileName.c_str(),
            static_cast<int>(client->peerCredentials.pid), why);
    }
    ShutdownFd(client->fd);
}

// The leader waits for one answer on the message socket and gives it to its waiter; the
// caller looks at its own waiter, the deadline and the connection afterwards.
void ReadOneReply(_FLT_PORT* client, const Deadline& deadline) {
    int waitMs = PollTimeout(deadline);
    if (waitMs == 0) return;
    pollfd ready[2] = {{client->msgFd, POLLIN, 0}, {client->giveUpFd, POLLIN, 0}};
    int polled = poll(ready, 2, waitMs);
    if (polled < 0) {
        if (errno != EINTR) BreakMessages(client, "cannot be polled");
        return;
    }
    if (ready[1].revents != 0) {
        uint64_t count = 0;
        if (read(client->giveUpFd, &count, sizeof count) < 0 && errno != EAGAIN) {
            Log("port: the give-up event cannot be read: %s", std::strerror(errno));
        }
    }
    if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;  // the waiter looks at itself again
    ssize_t n = ReceiveDatagram(client->msgFd, client->leaderBuffer);
    if (n <= 0) {
        BreakMessages(client, n == 0 ? nullptr : "failed");  // closed: the client is leaving
        return;
    }
    auto frame = ParseFrame(std::span<const uint8_t>(client->leaderBuffer.data(), static_cast<size_t>(n)));
    if (!frame || frame->type != FrameType::Reply) {
        BreakMessages(client, "carried something else than a reply");
        return;
    }
    std::lock_guard guard(client->lock);
    auto it = client->waiters.find(frame->id);
    if (it == client->waiters.end()) return;  // a late reply (after a time-out) is dropped
    SendWaiter* waiter = it->second;
    client->waiters.erase(it);
    size_t bytes = std::min<size_t>(frame->payload.size(), waiter->capacity);
    if (bytes > 0) std::memcpy(waiter->buffer, frame->payload.data(), bytes);
    waiter->received = static_cast<ULONG>(bytes);
    waiter->status = frame->payload.size() > waiter->capacity ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
    waiter->done = true;
    waiter->wake.notify_one();
}

// Waits for the answer to message `id` (sent at `sent`), reading the message socket while no
// other waiter does. STATUS_TIMEOUT when the deadline passes first, STATUS_THREAD_IS_TERMINATING
// when the request is given up first.
NTSTATUS WaitForReply(_FLT_PORT* client, SendWaiter& waiter, uint64_t id, std::chrono::steady_clock::time_point sent,
                      const Deadline& deadline, bool givenUp) {
    std::unique_lock guard(client->lock);
    if (givenUp) waiter.givenUp = true;
    while (!waiter.done) {
        if (waiter.givenUp) {
            client->waiters.erase(id);  // its answer, when it comes, is dropped
            PassLeadership(client, &waiter);
            return STATUS_THREAD_IS_TERMINATING;
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            client->waiters.erase(id);
            PassLeadership(client, &waiter);
            return STATUS_TIMEOUT;
        }
        bool readable = !client->ended && !client->messagesBroken;
        if (client->leader == &waiter && !readable) PassLeadership(client, &waiter);  // the end completes us
        if (client->leader == nullptr && readable) client->leader = &waiter;
        if (client->leader == &waiter) {
            guard.unlock();
            ReadOneReply(client, deadline);
            guard.lock();
            continue;
        }
        if (deadline) {
            waiter.wake.wait_until(guard, *deadline);
        } else {
            waiter.wake.wait(guard);
        }
    }
    PassLeadership(client, &waiter);
    if (NtSuccess(waiter.status) || waiter.status == STATUS_BUFFER_OVERFLOW) {
        client->roundTrips.Add(std::chrono::steady_clock::now() - sent);
    }
    return waiter.status;
}

// The request of a waiting thread is given up: it stops waiting, even while it reads the
// message socket for the others.
void GiveUp(_FLT_PORT* client, SendWaiter& waiter) {
    std::lock_guard guard(client->lock);
    waiter.givenUp = true;
    waiter.wake.notify_one();
    if (client->leader == &waiter) {
        uint64_t one = 1;
        if (write(client->giveUpFd, &one, sizeof one) < 0) {
            Log("port: cannot wake the leader: %s", std::strerror(errno));
        }
    }
}

NTSTATUS AwaitReply(_FLT_PORT* client, SendWaiter& waiter, uint64_t id, std::chrono::steady_clock::time_point sent,
                    const Deadline& deadline) {
    Cancellation* cancellation = CurrentThread()->caller.cancellation;
    bool live = cancellation == nullptr || cancellation->OnCancel([client, &waiter] { GiveUp(client, waiter); });
    NTSTATUS status = WaitForReply(client, waiter, id, sent, deadline, !live);
    if (cancellation != nullptr) cancellation->OnCancel(nullptr);
    return status;
}

void Refuse(int fd, NTSTATUS status) {
    SendFrame(fd, FrameType::ConnectDone, status, 0, 0, {});
    close(fd);
}

void Accept(_FLT_PORT* server, int fd) {
    auto peer = PeerOf(fd);
    if (!peer) {
        close(fd);
        return;
    }
    // The port's security: only root (the system and administrators) may connect.
    if (server->adminOnly && peer->uid != 0) {
        Log("port %s: refused pid %d of uid %u", server->fileName.c_str(), static_cast<int>(peer->pid), peer->uid);
        Refuse(fd, STATUS_ACCESS_DENIED);
        return;
    }
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::vector<uint8_t> buffer(kMaxFrame);
    ssize_t n = ReceiveDatagram(fd, buffer);
    auto frame = n > 0 ? ParseFrame(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n))) : std::nullopt;
    if (!frame || frame->type != FrameType::Connect) {
        close(fd);
        return;
    }
    if (server->connections.fetch_add(1) >= server->maxConnections) {
        server->connections.fetch_sub(1);
        Refuse(fd, STATUS_CONNECTION_COUNT_LIMIT);
        return;
    }
    timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);

    int pair[2];
    int giveUpFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (giveUpFd < 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        Log("port %s: no message socket for pid %d: %s", server->fileName.c_str(), static_cast<int>(peer->pid),
            std::strerror(errno));
        if (giveUpFd >= 0) close(giveUpFd);
        server->connections.fetch_sub(1);
        Refuse(fd, STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    auto client = std::make_shared<_FLT_PORT>();
    client->kind = _FLT_PORT::Kind::Client;
    client->filter = server->filter;
    client->server = server;
    client->fd = fd;
    client->msgFd = pair[0];  // the driver may send as soon as its connect callback has the port
    client->giveUpFd = giveUpFd;
    client->leaderBuffer.resize(kMaxFrame);
    client->peerCredentials = *peer;
    client->peer = KnownProcess(peer->pid, peer->uid);
    SetProcessLive(client->peer, true);

    std::vector<uint8_t> context(frame->payload.begin(), frame->payload.end());
    NTSTATUS status = STATUS_SUCCESS;
    if (server->connectNotify != nullptr) {
        _ETHREAD thread;
        SetPeerThread(thread, client.get());
        ThreadScope scope(&thread);
        status = server->connectNotify(client.get(), server->serverCookie, context.empty() ? nullptr : context.data(),
                                       static_cast<ULONG>(context.size()), &client->connectionCookie);
    }
    if (!NtSuccess(status)) {
        close(pair[1]);
        SetProcessLive(client->peer, false);
        server->connections.fetch_sub(1);
        Refuse(fd, status);
        client->fd = -1;
        return;
    }
    {
        std::lock_guard guard(server->filter->lock);
        server->filter->ports.push_back(client);
    }
    {
        std::lock_guard guard(clientsLock);
        std::erase_if(clients, [](const auto& known) { return known.expired(); });
        clients.push_back(client);
    }
    // A client that is gone by now is seen by the reader, which ends the connection.
    SendFrame(fd, FrameType::ConnectDone, STATUS_SUCCESS, 0, 0, {}, pair[1]);
    close(pair[1]);
    client->reader = std::thread(ReaderLoop, client.get());
}

void AcceptLoop(_FLT_PORT* server) {
    while (true) {
        pollfd fds[2] = {{server->listenFd, POLLIN, 0}, {server->wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            Log("port %s: poll failed: %s", server->fileName.c_str(), std::strerror(errno));
            return;
        }
        if (server->closed.load() || (fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int fd = accept4(server->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Accept(server, fd);
    }
}

void CloseServer(_FLT_PORT* server) {
    if (server->closed.exchange(true)) return;
    uint64_t one = 1;
    if (write(server->wakeFd, &one, sizeof one) < 0) Log("port %s: cannot wake its listener", server->fileName.c_str());
    JoinUnlessSelf(server->acceptThread);
    close(server->listenFd);
    close(server->wakeFd);
    server->listenFd = server->wakeFd = -1;
    unlinkat(AT_FDCWD, (PortsDir() / server->fileName).c_str(), 0);
    std::lock_guard guard(namesLock);
    portNames.erase(server->fileName);
}

}  // namespace

std::string PortStatisticsText() {
    std::vector<std::shared_ptr<_FLT_PORT>> live;
    {
        std::lock_guard guard(clientsLock);
        for (const auto& known : clients) {
            if (auto client = known.lock()) live.push_back(std::move(client));
        }
    }
    std::string text;
    for (const auto& client : live) {
        std::lock_guard guard(client->lock);
        if (client->ended) continue;
        const RoundTrips& trips = client->roundTrips;
        std::string name = client->server->name;
        std::replace_if(name.begin(), name.end(), [](unsigned char c) { return c < 0x20; }, '?');  // one line each
        text += name + "\t" + std::to_string(client->peerCredentials.pid) + "\t" +
                std::to_string(trips.Count()) + "\t" + std::to_string(trips.Percentile(0.5).count()) + "\t" +
                std::to_string(trips.Percentile(0.99).count()) + "\n";
    }
    return text;
}

void ClosePortsOfFilter(_FLT_FILTER* filter) {
    std::vector<std::shared_ptr<_FLT_PORT>> ports;
    {
        std::lock_guard guard(filter->lock);
        ports = filter->ports;
    }
    for (auto& port : ports) {
        if (port->kind == _FLT_PORT::Kind::Server) CloseServer(port.get());
    }
    {
        // No listener runs any more: the list is final.
        std::lock_guard guard(filter->lock);
        ports = filter->ports;
    }
    for (auto& port : ports) {
        if (port->kind != _FLT_PORT::Kind::Client) continue;
        ShutdownFd(port->fd);
        JoinUnlessSelf(port->reader);
    }
}

void FreePortsOfFilter(_FLT_FILTER* filter) {
    std::vector<std::shared_ptr<_FLT_PORT>> ports;
    {
        std::lock_guard guard(filter->lock);
        ports.swap(filter->ports);
    }
    // Every reader and listener has been joined by ClosePortsOfFilter; the sockets close with
    // the objects.
}

}  // namespace flt

NTSTATUS FltBuildDefaultSecurityDescriptor(PSECURITY_DESCRIPTOR* descriptor, ACCESS_MASK) {
    if (descriptor == nullptr) return STATUS_INVALID_PARAMETER;
    void* block = ExAllocatePoolWithTag(PagedPool, sizeof(SECURITY_DESCRIPTOR), PoolTag("FMsd"));
    if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    *descriptor = new (block) SECURITY_DESCRIPTOR{};
    return STATUS_SUCCESS;
}

void FltFreeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
    if (descriptor != nullptr) ExFreePoolWithTag(descriptor, PoolTag("FMsd"));
}

NTSTATUS FltCreateCommunicationPort(PFLT_FILTER filter, PFLT_PORT* serverPort, POBJECT_ATTRIBUTES attributes,
                                    PVOID serverCookie, PFLT_CONNECT_NOTIFY connectNotify,
                                    PFLT_DISCONNECT_NOTIFY disconnectNotify, PFLT_MESSAGE_NOTIFY messageNotify,
                                    LONG maxConnections) {
    if (serverPort != nullptr) *serverPort = nullptr;
    if (filter == nullptr || serverPort == nullptr || attributes == nullptr || attributes->ObjectName == nullptr ||
        attributes->ObjectName->Length == 0 || connectNotify == nullptr || disconnectNotify == nullptr ||
        maxConnections <= 0) {
        return STATUS_INVALID_PARAMETER;
    }
    std::u16string_view name(attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(WCHAR));
    auto server = std::make_shared<_FLT_PORT>();
    server->kind = _FLT_PORT::Kind::Server;
    server->filter = filter;
    server->name = flt::Utf16ToUtf8(name);
    server->fileName = flt::PortFileName(server->name);
    server->serverCookie = serverCookie;
    server->connectNotify = connectNotify;
    server->disconnectNotify = disconnectNotify;
    server->messageNotify = messageNotify;
    server->maxConnections = maxConnections;
    // Every port admits only root: a descriptor from FltBuildDefaultSecurityDescriptor says
    // exactly that, and a port without one is not opened wider.
    server->adminOnly = true;
    {
        std::lock_guard guard(flt::namesLock);
        if (!flt::portNames.insert(server->fileName).second) return STATUS_OBJECT_NAME_COLLISION;
    }
    if (!win::EnsureRootFolder(flt::PortsDir(), 0700)) {
        flt::Log("port %s: folder %s is unusable: %s", server->fileName.c_str(), flt::PortsDir().c_str(),
                 std::strerror(errno));
        std::lock_guard guard(flt::namesLock);
        flt::portNames.erase(server->fileName);
        return STATUS_ACCESS_DENIED;
    }
    server->listenFd = flt::ListenUnix(flt::PortsDir(), server->fileName, 0600);
    server->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (server->listenFd < 0 || server->wakeFd < 0) {
        flt::Log("port %s: cannot listen: %s", server->fileName.c_str(), std::strerror(errno));
        if (server->listenFd >= 0) close(server->listenFd);
        if (server->wakeFd >= 0) close(server->wakeFd);
        std::lock_guard guard(flt::namesLock);
        flt::portNames.erase(server->fileName);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    server->acceptThread = std::thread(flt::AcceptLoop, server.get());
    {
        std::lock_guard guard(filter->lock);
        filter->ports.push_back(server);
    }
    *serverPort = server.get();
    return STATUS_SUCCESS;
}

void FltCloseCommunicationPort(PFLT_PORT serverPort) {
    if (serverPort == nullptr || serverPort->kind != _FLT_PORT::Kind::Server) return;
    flt::CloseServer(serverPort);
}

void FltCloseClientPort(PFLT_FILTER, PFLT_PORT* clientPort) {
    if (clientPort == nullptr || *clientPort == nullptr) return;
    PFLT_PORT client = *clientPort;
    *clientPort = nullptr;
    if (client->kind != _FLT_PORT::Kind::Client) return;
    {
        std::lock_guard guard(client->lock);
        if (!client->ended) client->closedByDriver = true;
    }
    flt::ShutdownFd(client->fd);  // the reader ends the connection
}

NTSTATUS FltSendMessage(PFLT_FILTER filter, PFLT_PORT* clientPort, PVOID senderBuffer, ULONG senderLength,
                        PVOID replyBuffer, PULONG replyLength, PLARGE_INTEGER timeout) {
    if (clientPort == nullptr) return STATUS_INVALID_PARAMETER;
    PFLT_PORT client = *clientPort;
    if (client == nullptr) return STATUS_PORT_DISCONNECTED;
    if (client->kind != _FLT_PORT::Kind::Client || client->filter != filter) return STATUS_INVALID_PARAMETER;
    if (senderLength > flt::kMaxPayload || (senderLength > 0 && senderBuffer == nullptr)) return STATUS_INVALID_PARAMETER;
    bool wantsReply = replyBuffer != nullptr;
    if (wantsReply && (replyLength == nullptr || *replyLength > flt::kMaxPayload)) return STATUS_INVALID_PARAMETER;

    SendWaiter waiter;
    uint64_t id = flt::nextMessageId.fetch_add(1);
    {
        std::lock_guard guard(client->lock);
        if (client->ended || client->closedByDriver) return STATUS_PORT_DISCONNECTED;
        if (wantsReply) {
            waiter.buffer = replyBuffer;
            waiter.capacity = *replyLength;
            client->waiters.emplace(id, &waiter);
        }
    }
    uint32_t expected = wantsReply ? *replyLength + static_cast<uint32_t>(flt::kReplyHeaderSize) : 0;
    auto sent = std::chrono::steady_clock::now();
    if (!flt::SendFrame(client->msgFd, flt::FrameType::Message, 0, id, expected,
                        std::span<const uint8_t>(static_cast<const uint8_t*>(senderBuffer), senderLength))) {
        if (wantsReply) {
            // Unless the connection's end has completed it already, it is withdrawn.
            std::lock_guard guard(client->lock);
            client->waiters.erase(id);
        }
        return STATUS_PORT_DISCONNECTED;
    }
    if (!wantsReply) return STATUS_SUCCESS;
    NTSTATUS status = flt::AwaitReply(client, waiter, id, sent, flt::DeadlineOf(timeout));
    if (NtSuccess(status) || status == STATUS_BUFFER_OVERFLOW) *replyLength = waiter.received;
    return status;
}

}  // namespace win
