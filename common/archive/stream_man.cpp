/*
 * Implements the process-wide registry that maps pseudo names to memory streams and opens either
 * kind of name as a cabinet file. Register, Unregister and lookups hold the mutex, but the handles
 * returned by Open work on the stream without it. Each handle keeps its own position and moves the
 * shared stream to it before every read or write, so several handles on one stream interleave
 * correctly.
 */
#include "common/archive/stream_man.h"

#include <unistd.h>

#include <cerrno>

#include "common/archive/archive_errors.h"

namespace nv {

namespace {

// A handle on a memory stream with its own position.
class StreamCabFile : public win::CabFile {
public:
    explicit StreamCabFile(TMemoryStream* stream) : stream_(stream) {}

    int64_t Read(void* buffer, size_t bytes) override {
        // The stream's own position is set from this handle first, since another handle on the
        // same stream may have moved it.
        stream_->Seek(position_, SEEK_SET);
        size_t n = stream_->Read(buffer, bytes);
        position_ += static_cast<int64_t>(n);
        return static_cast<int64_t>(n);
    }
    int64_t Write(const void* buffer, size_t bytes) override {
        stream_->Seek(position_, SEEK_SET);
        size_t n = stream_->Write(buffer, bytes);
        position_ += static_cast<int64_t>(n);
        return static_cast<int64_t>(n);
    }
    int64_t Seek(int64_t offset, int whence) override {
        // SEEK_END counts from the stream's size at the time of the call, which writes through
        // other handles may change.
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : static_cast<int64_t>(stream_->Size());
        if (base + offset < 0) {
            errno = EINVAL;
            return -1;
        }
        position_ = base + offset;
        return position_;
    }

private:
    TMemoryStream* stream_;
    int64_t position_ = 0;
};

}  // namespace

tStreamMan& tStreamMan::Instance() {
    static tStreamMan instance;
    return instance;
}

std::string tStreamMan::Register(TMemoryStream* stream) {
    std::lock_guard<std::mutex> guard(lock_);
    // next_ only counts up, so a name is not handed out twice after Unregister while the counter
    // has not wrapped.
    std::string name = "Stream_" + std::to_string(next_++);
    streams_[name] = stream;
    return name;
}

void tStreamMan::Unregister(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    streams_.erase(name);
}

bool tStreamMan::IsStreamName(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    return streams_.count(name) != 0;
}

std::unique_ptr<win::CabFile> tStreamMan::Open(const std::string& name, win::CabOpenMode mode, int* error) {
    TMemoryStream* stream = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = streams_.find(name);
        if (it != streams_.end()) stream = it->second;
    }
    // A name that is not registered is opened through the host file system.
    if (stream == nullptr) return win::HostCabFileSystem().Open(name, mode, error);
    // Opening for writing empties the stream; opening for reading leaves its contents as they are.
    if (mode == win::CabOpenMode::Write) stream->Clear();
    return std::make_unique<StreamCabFile>(stream);
}

void tStreamMan::Delete(const std::string& name) {
    // A pseudo name is refused with an exception; a host file that is already gone counts as
    // deleted.
    if (IsStreamName(name)) throw EBKCabinet(kUnexpectedStreamOperation);
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
        win::ERF erf;
        erf.Set(win::FCIERR_TEMP_FILE, errno, "cannot delete " + name);
        throw EBKCabinet(CabinetErrorMessage(true, erf), erf.erfOper);
    }
}

}  // namespace nv
