// Where THTTPGet writes a body: a stream with a position that can be emptied, moved to its
// end and written at the position. Two kinds: text in memory and a file written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/root/unique_fd.h"

namespace nv {

class THTTPTarget {
public:
    virtual ~THTTPTarget() = default;
    virtual uint64_t Size() const = 0;
    virtual uint64_t Position() const = 0;
    virtual bool SeekToEnd() = 0;
    // Empties the stream (size and position 0).
    virtual bool Clear() = 0;
    // Writes all of data at the position; false when it could not.
    virtual bool Write(std::string_view data) = 0;
};

class THTTPTextTarget : public THTTPTarget {
public:
    uint64_t Size() const override { return text_.size(); }
    uint64_t Position() const override { return position_; }
    bool SeekToEnd() override;
    bool Clear() override;
    bool Write(std::string_view data) override;

    const std::string& Text() const { return text_; }
    std::string TakeText();

private:
    std::string text_;
    size_t position_ = 0;
};

// Each write goes straight to the file: nothing of the body stays in memory.
class THTTPFileTarget : public THTTPTarget {
public:
    // Opens (creates when missing, mode 0644 less the umask) the file for writing at its
    // start; IsOpen tells whether that worked, Error why not.
    explicit THTTPFileTarget(const std::filesystem::path& file);

    bool IsOpen() const { return fd_.IsOpen(); }
    const std::string& Error() const { return error_; }
    // Closes the file; later writes fail.
    void Close() { fd_.Reset(); }

    uint64_t Size() const override;
    uint64_t Position() const override { return position_; }
    bool SeekToEnd() override;
    bool Clear() override;
    bool Write(std::string_view data) override;

private:
    win::UniqueFd fd_;
    uint64_t position_ = 0;
    std::string error_;
};

}  // namespace nv
