/*
 * Implements a byte vector with one position: reads stop at the end, writes grow the vector, and
 * seeks may move the position past the end.
 */
#include "common/archive/memory_stream.h"

#include <cstdio>
#include <cstring>

namespace nv {

size_t TMemoryStream::Read(void* buffer, size_t bytes) {
    // A position at or past the end reads nothing; otherwise the count is clipped, e.g. 10 bytes
    // asked at position 7 of 12 yield 5.
    if (position_ >= data_.size()) return 0;
    size_t n = std::min(bytes, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t bytes) {
    if (bytes == 0) return 0;
    // A gap left by an earlier seek past the end is filled with zero bytes by resize.
    if (position_ + bytes > data_.size()) data_.resize(position_ + bytes);
    std::memcpy(data_.data() + position_, buffer, bytes);
    position_ += bytes;
    return bytes;
}

int64_t TMemoryStream::Seek(int64_t offset, int whence) {
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(position_)
                                                               : static_cast<int64_t>(data_.size());
    int64_t target = base + offset;
    // Only a negative target is refused, leaving the position unchanged.
    if (target < 0) return -1;
    position_ = static_cast<size_t>(target);
    return target;
}

void TMemoryStream::SetSize(size_t size) {
    data_.resize(size);
    if (position_ > size) position_ = size;
}

}  // namespace nv
