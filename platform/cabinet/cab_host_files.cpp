/*
 * Host file access for the cabinet code: HostCabFileSystem opens paths with open(2) and wraps each
 * descriptor in a HostCabFile, which owns it and forwards reads, writes and seeks to the system
 * calls, while the DOS date and time packers sit alongside.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cabinet/cab_types.h"

namespace win {

namespace {

class HostCabFile : public CabFile {
public:
    explicit HostCabFile(int fd) : fd_(fd) {}
    ~HostCabFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    HostCabFile(const HostCabFile&) = delete;
    HostCabFile& operator=(const HostCabFile&) = delete;

    // Retries only on EINTR; any other failure returns -1 with errno set, and 0 means end of file.
    int64_t Read(void* buffer, size_t bytes) override {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, bytes);
            if (n >= 0 || errno != EINTR) return n;
        }
    }
    // Loops over partial writes, so a success always reports every byte; one failed write returns
    // -1 even after earlier bytes went out.
    int64_t Write(const void* buffer, size_t bytes) override {
        size_t done = 0;
        const auto* p = static_cast<const char*>(buffer);
        while (done < bytes) {
            ssize_t n = ::write(fd_, p + done, bytes - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<int64_t>(done);
    }
    int64_t Seek(int64_t offset, int whence) override { return ::lseek(fd_, offset, whence); }
    // The descriptor is cleared before closing, so the destructor never closes it again and a
    // second Close returns true.
    bool Close() override {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

class HostFileSystem : public CabFileSystem {
public:
    std::unique_ptr<CabFile> Open(const std::string& name, CabOpenMode mode, int* error) override {
        int flags = O_CLOEXEC;
        // O_NOFOLLOW makes open fail when the last component is a symbolic link; O_TRUNC empties
        // an existing file, and the 0666 mode is reduced by the umask.
        flags |= mode == CabOpenMode::Read ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
        int fd = ::open(name.c_str(), flags, 0666);
        if (fd < 0) {
            *error = errno;
            return nullptr;
        }
        return MakeHostCabFile(fd);
    }
};

}  // namespace

CabFileSystem& HostCabFileSystem() {
    static HostFileSystem host;  // stateless: no lock needed
    return host;
}

std::unique_ptr<CabFile> MakeHostCabFile(int fd) { return std::make_unique<HostCabFile>(fd); }

// Only the year is clamped, to the 7-bit range 1980..2107; month and day are just masked. For
// example, 2024-03-15 gives (44 << 9) | (3 << 5) | 15 = 22639.
uint16_t MakeDosDate(int year, int month, int day) {
    if (year < 1980) year = 1980;
    if (year > 2107) year = 2107;
    return static_cast<uint16_t>(((year - 1980) << 9) | ((month & 0x0F) << 5) | (day & 0x1F));
}

// Seconds are halved, so an odd second is lost: 13:45:59 gives (13 << 11) | (45 << 5) | 29 =
// 28093.
uint16_t MakeDosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) | ((second / 2) & 0x1F));
}

}  // namespace win
