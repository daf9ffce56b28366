// PostMessage and SendMessageTimeout: one connection to the window's endpoint per message.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/winmsg/winmsg_internal.h"

namespace win {
namespace fs = std::filesystem;
using namespace winmsg;

namespace {

using Clock = std::chrono::steady_clock;

// Time left before the deadline in ms for poll (-1: no limit).
int RemainingMs(Clock::time_point deadline, bool unlimited) {
    if (unlimited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

enum class Outcome { Ok, Gone, Busy, TimedOut, NotTheOwner, Failed };

// Connects to the window's endpoint. The endpoint must be the record owner's: the socket
// file's name is only a name, and a record's writer might have linked it to another
// program's socket, so the kernel's word on the listener (SO_PEERCRED) decides.
Outcome ConnectTo(const fs::path& dir, const WindowRecord& record, UniqueFd& out) {
    UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) return Outcome::Failed;
    sockaddr_un addr{};
    socklen_t length = 0;
    UniqueFd holder;
    if (!SocketAddress(dir, HandleName(record.hwnd) + ".sock", addr, length, holder)) return Outcome::Failed;
    while (connect(s.Get(), reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        if (errno == EINTR) continue;
        if (errno == ECONNREFUSED || errno == ENOENT) return Outcome::Gone;
        if (errno == EAGAIN) return Outcome::Busy;  // its queue of waiting messages is full
        return Outcome::Failed;
    }
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(s.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0) return Outcome::Failed;
    if (peer.uid != record.uid) return Outcome::NotTheOwner;
    out = std::move(s);
    return Outcome::Ok;
}

// Sends one packet, waiting for room until the deadline.
Outcome SendPacket(int fd, const void* data, size_t size, Clock::time_point deadline, bool unlimited) {
    while (true) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(size)) return Outcome::Ok;
        if (n >= 0) return Outcome::Failed;  // a packet socket sends all or nothing
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return Outcome::Gone;
        if (errno != EAGAIN) return Outcome::Failed;
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, RemainingMs(deadline, unlimited));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return Outcome::TimedOut;
        if (r < 0) return Outcome::Failed;
    }
}

bool Fail(WinMsgError error) {
    SetError(error);
    return false;
}

WinMsgError ErrorOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ok: return WinMsgError::None;
        case Outcome::Gone: return WinMsgError::InvalidWindowHandle;
        case Outcome::Busy: return WinMsgError::NotEnoughQuota;
        case Outcome::TimedOut: return WinMsgError::Timeout;
        case Outcome::NotTheOwner: return WinMsgError::AccessDenied;
        case Outcome::Failed: break;
    }
    return WinMsgError::GenFailure;
}

RequestHeader MakeHeader(uint16_t kind, UINT msg, WPARAM wParam, LPARAM lParam) {
    RequestHeader header{};
    header.magic = kRequestMagic;
    header.version = kWireVersion;
    header.kind = kind;
    header.msg = msg;
    header.wParam = wParam;
    header.lParam = lParam;
    return header;
}

}  // namespace

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Its data would have to outlive the call; Windows refuses to post it too.
    if (msg == WM_COPYDATA) return Fail(WinMsgError::InvalidParameter);
    WindowRecord record;
    fs::path dir;
    if (!LookUpWindow(hwnd, record, dir)) return Fail(WinMsgError::InvalidWindowHandle);
    UniqueFd conn;
    Outcome outcome = ConnectTo(dir, record, conn);
    if (outcome != Outcome::Ok) return Fail(ErrorOf(outcome));
    RequestHeader header = MakeHeader(kKindPost, msg, wParam, lParam);
    // A fresh connection always has room for one small packet: this never waits.
    outcome = SendPacket(conn.Get(), &header, sizeof header, Clock::now(), false);
    if (outcome != Outcome::Ok) return Fail(ErrorOf(outcome == Outcome::TimedOut ? Outcome::Busy : outcome));
    SetError(WinMsgError::None);
    return true;
}

LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, uintptr_t* result) {
    (void)flags;  // SMTO_ABORTIFHUNG and the others: every send ends at the time-out
    const COPYDATASTRUCT* cds = nullptr;
    if (msg == WM_COPYDATA) {
        cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds == nullptr || cds->cbData > kMaxCopyData || (cds->cbData > 0 && cds->lpData == nullptr)) {
            return Fail(WinMsgError::InvalidParameter);
        }
    }
    // A window of the calling thread: its procedure is called directly, as on Windows;
    // through the endpoint the call would wait for itself.
    LocalWindow local;
    if (FindLocalWindow(hwnd, local) && local.owner == std::this_thread::get_id()) {
        MessageSender self{getpid(), geteuid(), true};
        LRESULT r = CallWindowProcAs(local.proc, hwnd, msg, wParam, lParam, self);
        if (result != nullptr) *result = static_cast<uintptr_t>(r);
        SetError(WinMsgError::None);
        return 1;
    }
    WindowRecord record;
    fs::path dir;
    if (!LookUpWindow(hwnd, record, dir)) return Fail(WinMsgError::InvalidWindowHandle);

    const bool unlimited = timeoutMs == kWinMsgInfinite;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    UniqueFd conn;
    Outcome outcome;
    // A full queue empties as the window works; wait for room until the deadline.
    while ((outcome = ConnectTo(dir, record, conn)) == Outcome::Busy) {
        if (RemainingMs(deadline, unlimited) == 0) return Fail(WinMsgError::Timeout);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (outcome != Outcome::Ok) return Fail(ErrorOf(outcome));

    RequestHeader header = MakeHeader(kKindSend, msg, wParam, lParam);
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    if (cds != nullptr) {
        header.lParam = 0;
        header.dwData = cds->dwData;
        header.dataSize = cds->cbData;
        data = static_cast<const uint8_t*>(cds->lpData);
        dataSize = cds->cbData;
    }
    size_t firstPart = std::min(dataSize, kChunk);
    std::vector<uint8_t> packet(sizeof header + firstPart);
    std::memcpy(packet.data(), &header, sizeof header);
    if (firstPart > 0) std::memcpy(packet.data() + sizeof header, data, firstPart);
    outcome = SendPacket(conn.Get(), packet.data(), packet.size(), deadline, unlimited);
    for (size_t at = firstPart; outcome == Outcome::Ok && at < dataSize; at += kChunk) {
        outcome = SendPacket(conn.Get(), data + at, std::min(kChunk, dataSize - at), deadline, unlimited);
    }
    if (outcome != Outcome::Ok) return Fail(ErrorOf(outcome));

    while (true) {
        pollfd p{conn.Get(), POLLIN, 0};
        int r = poll(&p, 1, RemainingMs(deadline, unlimited));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return Fail(WinMsgError::Timeout);
        if (r < 0) return Fail(WinMsgError::GenFailure);
        break;
    }
    ReplyPacket reply{};
    ssize_t n;
    do {
        n = recv(conn.Get(), &reply, sizeof reply, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof reply) || reply.magic != kReplyMagic || reply.status != kReplyHandled) {
        // Closed without an answer: the window went away, or its procedure failed.
        return Fail(WinMsgError::InvalidWindowHandle);
    }
    if (result != nullptr) *result = static_cast<uintptr_t>(reply.result);
    SetError(WinMsgError::None);
    return 1;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    uintptr_t result = 0;
    if (SendMessageTimeout(hwnd, msg, wParam, lParam, SMTO_NORMAL, kWinMsgInfinite, &result) == 0) return 0;
    return static_cast<LRESULT>(result);
}

}  // namespace win
