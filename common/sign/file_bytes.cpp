/*
 * Opens the path once with O_NOFOLLOW, then checks through the open descriptor that it is a
 * regular file no larger than maxBytes and reads it in 64 KiB chunks into one string. Since every
 * later step uses the descriptor, renaming things after the open cannot change which file is read.
 * When why is given, each failure puts the path in front of its reason.
 */
#include "common/sign/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/root/unique_fd.h"

namespace nv::sign {

std::optional<std::string> ReadFileBytes(const std::string& hostPath, uint64_t maxBytes, std::string* why) {
    auto fail = [&](std::string text) -> std::optional<std::string> {
        if (why) *why = hostPath + ": " + std::move(text);
        return std::nullopt;
    };
    // O_NONBLOCK: a FIFO planted under the name must not hold the reader.
    win::UniqueFd fd(open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // ELOOP is what O_NOFOLLOW gives when the last component is a symbolic link, so that case gets
    // its own wording.
    if (!fd) return fail(errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("is not a plain file");
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return fail("is larger than " + std::to_string(maxBytes) + " bytes");
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        // An interrupted read is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        // A zero-byte read ends the file, so an empty file yields an empty string, not nullopt.
        if (n == 0) break;
        // The file may grow while it is read.
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) return fail("is larger than " + std::to_string(maxBytes) + " bytes");
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

}  // namespace nv::sign
