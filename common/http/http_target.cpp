/*
 * Two stores for THTTPTarget. The text target keeps the body in a string with its own position.
 * The file target writes through a descriptor whose offset position_ mirrors, so each seek or
 * truncate updates both.
 */
#include "common/http/http_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nv {

bool THTTPTextTarget::SeekToEnd() {
    position_ = text_.size();
    return true;
}

bool THTTPTextTarget::Clear() {
    text_.clear();
    position_ = 0;
    return true;
}

// Appends at the end, and otherwise overwrites from the position and grows the string: "abcdef" at
// position 4 with "XYZ" gives "abcdXYZ".
bool THTTPTextTarget::Write(std::string_view data) {
    if (position_ == text_.size()) {
        text_.append(data);
    } else {
        if (position_ + data.size() > text_.size()) text_.resize(position_ + data.size());
        text_.replace(position_, data.size(), data);
    }
    position_ += data.size();
    return true;
}

std::string THTTPTextTarget::TakeText() {
    position_ = 0;
    return std::move(text_);
}

// The file is opened without truncation, so old contents stay until Clear or later writes replace
// them.
THTTPFileTarget::THTTPFileTarget(const std::filesystem::path& file)
    : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) {
    if (!fd_) error_ = file.string() + ": " + std::strerror(errno);
}

uint64_t THTTPFileTarget::Size() const {
    struct stat st {};
    // A closed file or a failed fstat reads as empty, so THTTPGet will not resume it.
    if (!fd_ || ::fstat(fd_.Get(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool THTTPFileTarget::SeekToEnd() {
    if (!fd_) return false;
    const off_t end = ::lseek(fd_.Get(), 0, SEEK_END);
    if (end < 0) return false;
    position_ = static_cast<uint64_t>(end);
    return true;
}

bool THTTPFileTarget::Clear() {
    if (!fd_ || ::ftruncate(fd_.Get(), 0) != 0 || ::lseek(fd_.Get(), 0, SEEK_SET) != 0) return false;
    position_ = 0;
    return true;
}

bool THTTPFileTarget::Write(std::string_view data) {
    while (!data.empty()) {
        if (!fd_) return false;
        const ssize_t n = ::write(fd_.Get(), data.data(), data.size());
        // Interrupted writes are retried; a zero-byte write is reported as a full disk.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
        position_ += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace nv
