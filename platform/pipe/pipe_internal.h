// Helpers shared by the pipe sources: time-outs, errno mapping and socket addresses.
#pragma once

#include <sys/un.h>

#include <chrono>
#include <filesystem>

#include "platform/pipe/named_pipe.h"

namespace win::pipe_detail {

// A time-out turned into a deadline, so that EINTR and spurious wake-ups do not extend it.
class Deadline {
public:
    explicit Deadline(int timeoutMs);
    // Milliseconds left for poll(): -1 forever, 0 when passed.
    int RemainingMs() const;
    bool Passed() const { return RemainingMs() == 0; }

private:
    bool forever_;
    std::chrono::steady_clock::time_point end_;
};

PipeError FromErrno(int err);

// The socket address of a path; false when it does not fit sun_path.
bool MakeAddress(const std::filesystem::path& path, sockaddr_un* address);

}  // namespace win::pipe_detail
