/*
 * Turns "\\.\pipe\NAME" into one file name, which client and server both place under
 * RunDir()/pipe, and gives Windows names for PipeError values. The pipe_detail helpers are also
 * here: Deadline turns a time-out into a fixed end time, FromErrno maps errno values to PipeError,
 * and MakeAddress builds the socket address from a path.
 */
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>

#include "platform/pipe/named_pipe.h"
#include "platform/pipe/pipe_internal.h"
#include "platform/root/machine_root.h"
#include "platform/text/char_case.h"

namespace win {

// There is no default case, so a value not listed falls through to "ERROR_UNKNOWN".
const char* PipeErrorName(PipeError error) {
    switch (error) {
        case PipeError::Success: return "ERROR_SUCCESS";
        case PipeError::FileNotFound: return "ERROR_FILE_NOT_FOUND";
        case PipeError::AccessDenied: return "ERROR_ACCESS_DENIED";
        case PipeError::InvalidHandle: return "ERROR_INVALID_HANDLE";
        case PipeError::GenFailure: return "ERROR_GEN_FAILURE";
        case PipeError::InvalidParameter: return "ERROR_INVALID_PARAMETER";
        case PipeError::BrokenPipe: return "ERROR_BROKEN_PIPE";
        case PipeError::SemTimeout: return "ERROR_SEM_TIMEOUT";
        case PipeError::InvalidName: return "ERROR_INVALID_NAME";
        case PipeError::AlreadyExists: return "ERROR_ALREADY_EXISTS";
        case PipeError::PipeBusy: return "ERROR_PIPE_BUSY";
        case PipeError::PipeNotConnected: return "ERROR_PIPE_NOT_CONNECTED";
        case PipeError::MoreData: return "ERROR_MORE_DATA";
        case PipeError::OperationAborted: return "ERROR_OPERATION_ABORTED";
    }
    return "ERROR_UNKNOWN";
}

std::filesystem::path PipeDir() { return RunDir() / "pipe"; }

std::optional<std::string> LocalPipeName(std::string_view fullName) {
    // The local prefix is backslash, backslash, dot, backslash and must match exactly. "pipe\" is
    // matched ignoring case, so "\\.\PIPE\foo" gives "foo" and "\\.\pipe\" gives nothing.
    constexpr std::string_view kLocal = "\\\\.\\";
    constexpr std::string_view kPipe = "pipe\\";
    if (fullName.substr(0, kLocal.size()) != kLocal) return std::nullopt;
    fullName.remove_prefix(kLocal.size());
    if (!EqualsIgnoreCase(fullName.substr(0, kPipe.size()), kPipe)) return std::nullopt;
    std::string_view name = fullName.substr(kPipe.size());
    // NAME becomes one file name in run/pipe and nothing else. Backslashes are ordinary
    // characters there, as they are in a Windows pipe name.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (name.find('/') != std::string_view::npos) return std::nullopt;
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // MakeAddress can still refuse a shorter name when the whole path does not fit sun_path.
    if (name.size() > 255) return std::nullopt;
    return std::string(name);
}

namespace pipe_detail {

// A negative time-out means wait forever. end_ is then just the present time and RemainingMs never
// reads it.
Deadline::Deadline(int timeoutMs)
    : forever_(timeoutMs < 0),
      end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}

int Deadline::RemainingMs() const {
    if (forever_) return -1;
    auto now = std::chrono::steady_clock::now();
    // Once the end is reached this gives 0, so poll returns at once and Passed() is true.
    if (now >= end_) return 0;
    // Round a partial millisecond up, so that a short wait does not turn into a busy loop.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - now);
    // For example, 2.3 ms left gives 3.
    return static_cast<int>(left.count());
}

// ENOENT and ECONNREFUSED, what connect reports when no server is listening, both become
// FileNotFound. EAGAIN, a full backlog, becomes PipeBusy.
PipeError FromErrno(int err) {
    switch (err) {
        case ENOENT:
        case ECONNREFUSED:
        case ENOTDIR: return PipeError::FileNotFound;
        case EACCES:
        case EPERM: return PipeError::AccessDenied;
        case EPIPE:
        case ECONNRESET: return PipeError::BrokenPipe;
        case ENOTCONN: return PipeError::PipeNotConnected;
        case ENAMETOOLONG: return PipeError::InvalidName;
        case EAGAIN: return PipeError::PipeBusy;
        case EBADF: return PipeError::InvalidHandle;
        case EMSGSIZE: return PipeError::InvalidParameter;
        default: return PipeError::GenFailure;
    }
}

bool MakeAddress(const std::filesystem::path& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The check uses >= so that one byte stays free for the terminating zero that the reset above
    // already wrote.
    if (text.size() >= sizeof(address->sun_path)) return false;
    // copy writes no terminator of its own; the zeroed address supplies it.
    text.copy(address->sun_path, text.size());
    return true;
}

}  // namespace pipe_detail
}  // namespace win
