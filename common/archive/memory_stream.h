// A growable block of bytes with a position: what "unpack into memory" fills and what a
// cabinet can be read from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

class TMemoryStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string_view bytes) : data_(bytes.begin(), bytes.end()) {}

    size_t Read(void* buffer, size_t bytes);
    // Writes at the position, growing the stream as needed.
    size_t Write(const void* buffer, size_t bytes);
    // whence: SEEK_SET, SEEK_CUR, SEEK_END; the new position, -1 when it would be negative.
    int64_t Seek(int64_t offset, int whence);

    size_t Size() const { return data_.size(); }
    size_t Position() const { return position_; }
    void SetSize(size_t size);
    void Clear() {
        data_.clear();
        position_ = 0;
    }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    std::string ToString() const { return std::string(data_.begin(), data_.end()); }

private:
    std::vector<uint8_t> data_;
    size_t position_ = 0;
};

}  // namespace nv
