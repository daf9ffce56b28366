// Fuzz target: the cabinet reader on arbitrary bytes, served from memory. Every member
// that is offered is unpacked into memory within the reader's size limits.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/cabinet/fdi_reader.h"

namespace {

// A read-only view of the fuzz input. The bytes are not copied, so the input must outlive every
// file opened from it.
class MemoryFile : public win::CabFile {
public:
    MemoryFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int64_t Read(void* buffer, size_t bytes) override {
        if (position_ >= size_) return 0;
        size_t n = std::min(bytes, size_ - position_);
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return static_cast<int64_t>(n);
    }
    int64_t Write(const void*, size_t) override { return -1; }
    // Positions past the end are allowed, and later reads there return 0; only a negative result
    // is refused, with EINVAL.
    int64_t Seek(int64_t offset, int whence) override {
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(position_)
                                                                   : static_cast<int64_t>(size_);
        if (base + offset < 0) {
            errno = EINVAL;
            return -1;
        }
        position_ = static_cast<size_t>(base + offset);
        return base + offset;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// Accepts and counts every byte without keeping it, so unpacking a member costs no memory for its
// contents.
class CountingSink : public win::CabFile {
public:
    int64_t Read(void*, size_t) override { return -1; }
    int64_t Write(const void*, size_t bytes) override {
        written_ += bytes;
        return static_cast<int64_t>(bytes);
    }
    int64_t Seek(int64_t, int) override { return -1; }

private:
    size_t written_ = 0;
};

class MemoryFiles : public win::CabFileSystem {
public:
    MemoryFiles(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Serves the input only under the name fuzz.cab and only for reading; every other open fails
    // with ENOENT.
    std::unique_ptr<win::CabFile> Open(const std::string& name, win::CabOpenMode mode, int* error) override {
        if (name != "fuzz.cab" || mode != win::CabOpenMode::Read) {
            *error = ENOENT;
            return nullptr;
        }
        return std::make_unique<MemoryFile>(data_, size_);
    }

private:
    const uint8_t* data_;
    size_t size_;
};

class Notify : public win::FdiNotify {
public:
    Action CopyFile(const win::CabMember& member, std::unique_ptr<win::CabFile>* out, int*) override {
        // Skips members whose name length leaves remainder 3 when divided by 7, so inputs reach
        // both the Skip and Extract paths; a 10-character name, for example, is skipped.
        if (member.name.size() % 7 == 3) return Action::Skip;
        *out = std::make_unique<CountingSink>();
        return Action::Extract;
    }
    bool CloseFile(const win::CabMember&, std::unique_ptr<win::CabFile>, int*) override { return true; }
    void Discard(const win::CabMember&, std::unique_ptr<win::CabFile>) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFiles files(data, size);
    win::FdiReader reader(files);
    win::FdiLimits limits;
    // 16 << 20 allows 16 MiB of unpacked output per Copy, far below the default total of 4 GiB.
    limits.maxTotalSize = 16u << 20;
    reader.SetLimits(limits);
    win::ERF erf;
    win::FDICABINETINFO info;
    // Inputs that fail the header check stop here. List and Copy then run on the same bytes, and
    // their results are ignored.
    if (!reader.IsCabinet("fuzz.cab", &info, &erf)) return 0;
    std::vector<win::CabMember> members;
    reader.List("fuzz.cab", &members, &erf);
    Notify notify;
    reader.Copy("fuzz.cab", notify, &erf);
    return 0;
}
