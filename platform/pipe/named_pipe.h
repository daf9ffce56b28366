// Named pipes "\\.\pipe\NAME" in message mode. A pipe is a Unix-domain SOCK_SEQPACKET socket
// at <root>/run/pipe/NAME: one pipe write is one datagram (possibly empty) of at most
// kPipeMessageMax bytes, and one read returns one message. The server learns each
// connection's peer uid and pid from SO_PEERCRED; the client learns the server's the same way.
//
// Errors carry the Windows error numbers, so that log lines read as they do on Windows.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win {

inline constexpr std::size_t kPipeMessageMax = 16384;
inline constexpr int kPipeWaitForever = -1;

enum class PipeError : uint32_t {
    Success = 0,
    FileNotFound = 2,        // no server listens under the name
    AccessDenied = 5,
    InvalidHandle = 6,       // the connection or server is closed
    GenFailure = 31,         // any other system error
    InvalidParameter = 87,   // a message longer than kPipeMessageMax
    BrokenPipe = 109,        // the other end has gone
    SemTimeout = 121,        // the time-out passed
    InvalidName = 123,       // not "\\.\pipe\NAME", or NAME cannot live below run/pipe
    AlreadyExists = 183,     // a live server already listens under the name
    PipeBusy = 231,          // the server's backlog is full
    PipeNotConnected = 233,  // this end was disconnected
    MoreData = 234,          // the message is longer than the buffer; the rest follows
    OperationAborted = 995,  // cancelled
};

inline uint32_t ErrorNumber(PipeError error) { return static_cast<uint32_t>(error); }
const char* PipeErrorName(PipeError error);

// NAME of a local pipe path "\\.\pipe\NAME" ("pipe" in any letter case), or nothing when the
// path is not a local pipe path or NAME could not be one file name inside run/pipe (empty,
// "." or "..", containing "/" or NUL, longer than 255 bytes). Listen and ConnectPipe also
// give InvalidName when <root>/run/pipe/NAME is too long for a socket address.
std::optional<std::string> LocalPipeName(std::string_view fullName);

// <root>/run/pipe: the sockets, world-writable and sticky.
std::filesystem::path PipeDir();

// The credentials of the process at the other end, taken when the connection was made.
struct PipePeer {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

// One end of a connected pipe. One thread may read while another writes; Disconnect may be
// called from any thread and wakes both. Close, move and destruction need the other threads
// to be done with it.
class PipeConnection {
public:
    PipeConnection() = default;
    ~PipeConnection();
    PipeConnection(PipeConnection&& other) noexcept;
    PipeConnection& operator=(PipeConnection&& other) noexcept;
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    const PipePeer& Peer() const { return peer_; }

    // Reads one message into buffer. A message longer than size fills the buffer and gives
    // MoreData; the following reads return the rest of that message. An empty message reads
    // as Success with *bytesRead 0; the peer's close gives BrokenPipe.
    PipeError Read(void* buffer, std::size_t size, std::size_t* bytesRead,
                   int timeoutMs = kPipeWaitForever);
    // Writes one message, whole or not at all.
    PipeError Write(const void* data, std::size_t size, int timeoutMs = kPipeWaitForever);
    PipeError Write(std::string_view message, int timeoutMs = kPipeWaitForever) {
        return Write(message.data(), message.size(), timeoutMs);
    }

    // Ends the connection from this side (DisconnectNamedPipe): blocked and later reads and
    // writes here return PipeNotConnected; the peer sees BrokenPipe once it has read what
    // was already sent. The handle stays valid until Close.
    void Disconnect();
    void Close();

private:
    friend class PipeServer;
    friend PipeError ConnectPipe(std::string_view, int, PipeConnection*);
    PipeConnection(int fd, const PipePeer& peer) : fd_(fd), peer_(peer) {}

    PipeError ReadPending(void* buffer, std::size_t size, std::size_t* bytesRead);

    int fd_ = -1;
    PipePeer peer_;
    std::atomic<bool> disconnected_{false};
    // The unread rest of a message longer than the caller's buffer (reading thread only).
    std::vector<char> pending_;
    std::size_t pendingPos_ = 0;
};

// The server end of a named pipe: listens under its name and accepts connections. Any local
// user may connect. The socket of a server that died is replaced; a live server's is not.
class PipeServer {
public:
    PipeServer();
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // CreateNamedPipe: fullName is "\\.\pipe\NAME".
    PipeError Listen(std::string_view fullName);
    bool IsListening() const { return listenFd_ >= 0; }

    // ConnectNamedPipe: waits for the next client. Gives SemTimeout when timeoutMs passes and
    // OperationAborted once Cancel was called.
    PipeError Accept(PipeConnection* client, int timeoutMs = kPipeWaitForever);
    // Any thread, at any time before destruction: ends the waiting Accept and every later one.
    void Cancel();
    // Stops listening and removes the socket; accepted connections stay open.
    void Close();

private:
    int listenFd_ = -1;
    int cancelFd_ = -1;  // an eventfd for the server's whole life, so that Cancel never races
    int lockFd_ = -1;  // flock held while listening: tells a live server from a dead one
    std::filesystem::path socketPath_;
    dev_t socketDev_ = 0;
    ino_t socketIno_ = 0;
};

// CreateFile on "\\.\pipe\NAME", waiting up to timeoutMs for a server to listen
// (WaitNamedPipe); 0 tries once. FileNotFound when none listens in that time.
PipeError ConnectPipe(std::string_view fullName, int timeoutMs, PipeConnection* connection);

}  // namespace win
