// A window of this process: its endpoint, its record and the dispatch of its messages.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/root/machine_root.h"
#include "platform/winmsg/winmsg_internal.h"

namespace win {
namespace fs = std::filesystem;
using namespace winmsg;

namespace {

// A new connection's message normally arrives within microseconds of the connect; a sender
// that stalls longer is set aside so the window does not hang on it.
constexpr int kFirstPacketWaitMs = 50;
constexpr int kNextPacketWaitMs = 1000;
constexpr auto kStalledConnectionLimit = std::chrono::seconds(5);
constexpr int kMaxBatch = 256;

thread_local const MessageSender* t_sender = nullptr;

// Lock: the local window registry lock, guarding g_windows (windows of this process by
// handle, for a SendMessage from the thread that owns the window).
std::mutex g_windowsLock;
std::map<HWND, LocalWindow>& Windows() {
    static std::map<HWND, LocalWindow> windows;
    return windows;
}

enum class Receive { Packet, NotYet, Failed };

// One packet of a connection, waiting at most waitMs for it.
Receive ReceivePacket(int fd, void* buffer, size_t size, size_t& got, int waitMs) {
    while (true) {
        ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0) {
            if (static_cast<size_t>(n) > size) return Receive::Failed;  // larger than any of ours
            got = static_cast<size_t>(n);
            return Receive::Packet;
        }
        if (n == 0) return Receive::Failed;  // closed without (more of) a message
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return Receive::Failed;
        if (waitMs <= 0) return Receive::NotYet;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, waitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Receive::NotYet;
        waitMs = 0;
    }
}

// Makes the window's socket file 0666: through a descriptor of the file itself, and only
// when it is our socket (never a link or a file someone put in its place).
bool AllowEveryoneToConnect(int dirFd, const std::string& name) {
    UniqueFd file(openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!file || fstat(file.Get(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return false;
    return chmod(("/proc/self/fd/" + std::to_string(file.Get())).c_str(), 0666) == 0;
}

}  // namespace

bool winmsg::FindLocalWindow(HWND hwnd, LocalWindow& out) {
    std::lock_guard<std::mutex> lock(g_windowsLock);
    auto it = Windows().find(hwnd);
    if (it == Windows().end()) return false;
    out = it->second;
    return true;
}

const MessageSender* CurrentMessageSender() { return t_sender; }

LRESULT winmsg::CallWindowProcAs(const std::shared_ptr<WindowProc>& proc, HWND hwnd, UINT msg,
                         WPARAM wParam, LPARAM lParam, const MessageSender& sender) {
    const MessageSender* previous = t_sender;
    t_sender = &sender;
    struct Restore {
        const MessageSender* previous;
        ~Restore() { t_sender = previous; }
    } restore{previous};
    return (*proc)(hwnd, msg, wParam, lParam);
}

struct Window::Pending {
    int fd;
    std::chrono::steady_clock::time_point since;
};

std::unique_ptr<Window> Window::Create(std::string_view className, WindowProc proc,
                                       std::string_view title) {
    if (className.empty() || !proc) {
        SetError(WinMsgError::InvalidParameter);
        return nullptr;
    }
    std::unique_ptr<Window> window(new Window());
    window->className_ = std::string(className);
    window->proc_ = std::make_shared<WindowProc>(std::move(proc));
    window->session_ = CurrentSessionId();
    window->owner_ = std::this_thread::get_id();
    fs::path dir = SessionWindowsDir(window->session_, true);
    if (dir.empty()) {
        SetError(WinMsgError::GenFailure);
        return nullptr;
    }
    window->dirFd_ = OpenRunFolder(dir);
    window->listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    window->epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (window->dirFd_ < 0 || window->listenFd_ < 0 || window->epollFd_ < 0) {
        SetError(WinMsgError::GenFailure);
        return nullptr;
    }

    // A handle whose socket file is still there (a dead window of long ago) is skipped.
    WindowRecord record;
    bool bound = false;
    for (int attempt = 0; attempt < 16 && !bound; ++attempt) {
        uint64_t sequence = 0;
        HWND hwnd = nullptr;
        if (!AllocateHandle(hwnd, sequence)) break;
        std::string base = HandleName(hwnd);
        struct stat st {};
        if (fstatat(window->dirFd_, (base + ".info").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        sockaddr_un addr{};
        socklen_t length = 0;
        if (!SocketAddressAt(window->dirFd_, base + ".sock", addr, length)) break;
        if (bind(window->listenFd_, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
            if (errno == EADDRINUSE) continue;
            break;
        }
        // Any user of the session may connect (post and send), as on a Windows desktop.
        if (!AllowEveryoneToConnect(window->dirFd_, base + ".sock")) {
            unlinkat(window->dirFd_, (base + ".sock").c_str(), 0);
            break;
        }
        window->hwnd_ = hwnd;
        window->baseName_ = base;
        record.sequence = sequence;
        bound = true;
    }
    if (!bound) {
        SetError(WinMsgError::GenFailure);
        return nullptr;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = window->listenFd_;
    if (listen(window->listenFd_, SOMAXCONN) != 0 ||
        epoll_ctl(window->epollFd_, EPOLL_CTL_ADD, window->listenFd_, &ev) != 0) {
        SetError(WinMsgError::GenFailure);
        return nullptr;  // the destructor removes the socket file
    }

    record.hwnd = window->hwnd_;
    record.uid = geteuid();
    record.pid = getpid();
    record.startTime = ProcessStartTime(record.pid);
    record.className = window->className_;
    record.title = std::string(title);
    // The record appears in one step (rename), after the endpoint listens: a window that
    // can be found can be reached.
    std::string text = FormatRecord(record);
    std::string temp = "." + window->baseName_ + ".tmp";
    unlinkat(window->dirFd_, temp.c_str(), 0);  // one left by a dead process of ours
    int fd = openat(window->dirFd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        fchmod(fd, 0644);
        ok = close(fd) == 0 && ok;
    }
    ok = ok && renameat(window->dirFd_, temp.c_str(), window->dirFd_, (window->baseName_ + ".info").c_str()) == 0;
    if (!ok) {
        unlinkat(window->dirFd_, temp.c_str(), 0);
        SetError(WinMsgError::GenFailure);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_windowsLock);
        Windows()[window->hwnd_] = LocalWindow{window->proc_, window->owner_};
    }
    SetError(WinMsgError::None);
    return window;
}

Window::~Window() {
    if (hwnd_ != nullptr) {
        std::lock_guard<std::mutex> lock(g_windowsLock);
        Windows().erase(hwnd_);
    }
    // The record goes first, so nobody finds a window that is closing.
    if (dirFd_ >= 0 && !baseName_.empty()) unlinkat(dirFd_, (baseName_ + ".info").c_str(), 0);
    for (const auto& p : pending_) close(p.fd);
    if (listenFd_ >= 0) close(listenFd_);
    if (dirFd_ >= 0 && !baseName_.empty()) unlinkat(dirFd_, (baseName_ + ".sock").c_str(), 0);
    if (epollFd_ >= 0) close(epollFd_);
    if (dirFd_ >= 0) close(dirFd_);
}

void Window::ForgetConnection(int connection) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->fd == connection) {
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, connection, nullptr);
            pending_.erase(it);
            return;
        }
    }
}

void Window::DropStalledConnections() {
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < pending_.size();) {
        if (now - pending_[i].since > kStalledConnectionLimit) {
            epoll_ctl(epollFd_, EPOLL_CTL_DEL, pending_[i].fd, nullptr);
            close(pending_[i].fd);
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// Reads one message from the connection and hands it to the window procedure. False when
// the message has not arrived yet (the connection is then parked, or already parked).
bool Window::Handle(int connection) {
    bool parked = false;
    for (const auto& p : pending_) parked = parked || p.fd == connection;
    std::vector<uint8_t> packet(sizeof(RequestHeader) + kChunk);
    size_t got = 0;
    Receive first = ReceivePacket(connection, packet.data(), packet.size(), got, parked ? 0 : kFirstPacketWaitMs);
    if (first == Receive::NotYet) {
        if (parked) return false;  // woken for nothing; keep waiting
        // Not here yet: watch it with the others instead of waiting.
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = connection;
        if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, connection, &ev) == 0) {
            pending_.push_back({connection, std::chrono::steady_clock::now()});
            return false;
        }
    }
    if (parked) ForgetConnection(connection);
    if (first != Receive::Packet) {
        close(connection);
        return false;
    }
    UniqueFd conn(connection);

    RequestHeader header{};
    if (got < sizeof header) return false;
    std::memcpy(&header, packet.data(), sizeof header);
    bool sent = header.kind == kKindSend;
    if (header.magic != kRequestMagic || header.version != kWireVersion ||
        (header.kind != kKindPost && header.kind != kKindSend)) {
        return false;
    }
    bool copyData = header.msg == WM_COPYDATA;
    if ((copyData && (!sent || header.dataSize > kMaxCopyData)) || (!copyData && header.dataSize != 0)) {
        return false;
    }
    std::vector<uint8_t> data;
    if (copyData) {
        data.reserve(header.dataSize);
        data.insert(data.end(), packet.begin() + sizeof header, packet.begin() + static_cast<std::ptrdiff_t>(got));
        // A sender that trickles its data holds the window no longer than a stalled one.
        const auto deadline = std::chrono::steady_clock::now() + kStalledConnectionLimit;
        while (data.size() < header.dataSize) {
            size_t more = 0;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            int waitMs = static_cast<int>(std::min<int64_t>(kNextPacketWaitMs, left.count()));
            if (waitMs <= 0 ||
                ReceivePacket(conn.Get(), packet.data(), kChunk, more, waitMs) != Receive::Packet) {
                return false;
            }
            data.insert(data.end(), packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(more));
        }
        if (data.size() != header.dataSize) return false;
    }

    ucred cred{};
    socklen_t credLength = sizeof cred;
    MessageSender sender;
    if (getsockopt(conn.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &credLength) == 0) {
        sender.pid = cred.pid;
        sender.uid = cred.uid;
    }
    sender.sent = sent;

    COPYDATASTRUCT cds;
    LPARAM lParam = static_cast<LPARAM>(header.lParam);
    if (copyData) {
        cds.dwData = static_cast<uintptr_t>(header.dwData);
        cds.cbData = static_cast<uint32_t>(data.size());
        cds.lpData = data.empty() ? nullptr : data.data();
        lParam = reinterpret_cast<LPARAM>(&cds);
    }
    // A procedure that throws leaves the sender without an answer (it sees the connection
    // close) and the exception goes on to the caller of Dispatch.
    std::shared_ptr<WindowProc> proc = proc_;
    LRESULT result = CallWindowProcAs(proc, hwnd_, header.msg, static_cast<WPARAM>(header.wParam), lParam, sender);
    if (sent) {
        ReplyPacket reply{kReplyMagic, kReplyHandled, static_cast<int64_t>(result)};
        // The sender may have given up already; that is its business.
        send(conn.Get(), &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return true;
}

int Window::Dispatch() {
    if (listenFd_ < 0) return 0;
    DropStalledConnections();
    int handled = 0;
    epoll_event events[32];
    int n = epoll_wait(epollFd_, events, 32, 0);
    for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listenFd_) {
            // A bounded batch keeps the owner's loop responsive under a flood of posts; the
            // rest waits for the next call (the descriptor stays readable).
            for (int batch = 0; batch < kMaxBatch; ++batch) {
                int connection = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (connection < 0) {
                    if (errno == EINTR) continue;
                    break;  // EAGAIN: all taken; other errors: try again on the next call
                }
                if (Handle(connection)) ++handled;
            }
        } else {
            if (Handle(fd)) ++handled;
        }
    }
    return handled;
}

}  // namespace win
