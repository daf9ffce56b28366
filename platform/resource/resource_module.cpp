/*
 * Opens an ELF file on disk and keeps it open through a FileSource. Its bounds-checked pread reads
 * serve ReadElfResources, which builds the entry table during Open, and the later Read and CopyTo
 * calls. OpenSelf and OpenModuleOf both end in Open, after finding the file through /proc/self/exe
 * or the loaded-module list of dl_iterate_phdr. Every failing call records an errno-style code and
 * a message through SetError and returns false.
 */
#include "platform/resource/resource_module.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace win {
namespace fs = std::filesystem;

// A regular file read with pread; its size is taken once, at open.
class ResourceModule::FileSource : public ByteSource {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t Size() const override { return size_; }
    int Fd() const { return fd_; }

    // The test is written as length > size_ - offset so offset plus length cannot wrap: a 4-byte
    // read at offset 10 of a 12-byte file is refused before any I/O. pread may return fewer bytes
    // than asked, so the loop continues until all arrive.
    bool ReadAt(uint64_t offset, void* buffer, size_t length) const override {
        if (offset > size_ || length > size_ - offset) return false;
        auto* out = static_cast<char*>(buffer);
        while (length > 0) {
            ssize_t got = pread(fd_, out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;  // a file that shrank since it was opened
            out += got;
            offset += static_cast<uint64_t>(got);
            length -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
};

ResourceModule::ResourceModule() = default;
ResourceModule::~ResourceModule() = default;
ResourceModule::ResourceModule(ResourceModule&&) noexcept = default;
ResourceModule& ResourceModule::operator=(ResourceModule&&) noexcept = default;

bool ResourceModule::SetError(int error, std::string text) {
    error_ = error;
    errorText_ = std::move(text);
    return false;
}

bool ResourceModule::IsOpen() const { return file_ != nullptr; }

bool ResourceModule::Open(const fs::path& file) {
    // State is cleared before anything can fail, so a failed Open leaves the module closed with no
    // entries from an earlier file. path_ is still set, so Path() names the file that was tried.
    file_.reset();
    entries_.clear();
    path_ = file;
    // O_NONBLOCK: a FIFO or device given by mistake must not hang us; only regular files pass.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        return SetError(err, file.string() + ": " + std::strerror(err));
    }
    struct stat st {};
    // A directory or FIFO opens without error under these flags, so this regular-file test is what
    // rejects them, reported as ENOEXEC.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return SetError(ENOEXEC, file.string() + ": not a regular file");
    }
    auto source = std::make_unique<FileSource>(fd, static_cast<uint64_t>(st.st_size));
    std::string why;
    std::vector<ResourceEntry> entries;
    if (!ReadElfResources(*source, entries, why)) {
        // Error text starting with "not an ELF" means the file is of the wrong kind (ENOEXEC); any
        // other parse failure means damaged tables (EBADMSG).
        int err = why.rfind("not an ELF", 0) == 0 ? ENOEXEC : EBADMSG;
        return SetError(err, file.string() + ": " + why);
    }
    // Members change only after the parse succeeds; on each early return, source still owns the
    // descriptor and closes it.
    file_ = std::move(source);
    entries_ = std::move(entries);
    error_ = 0;
    errorText_.clear();
    return true;
}

bool ResourceModule::OpenSelf() {
    // /proc/self/exe opens the file this process was started from, even after it was
    // replaced or deleted on disk.
    if (!Open("/proc/self/exe")) return false;
    std::error_code ec;
    // Open stored the literal /proc/self/exe path; the link target replaces it so Path() names the
    // real file, and if the link cannot be read the literal path stays.
    fs::path real = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) path_ = real;
    return true;
}

namespace {

// The caller fills in address or fileName; the callback fills in found, isMain and path.
struct ModuleSearch {
    uintptr_t address = 0;
    std::string_view fileName;
    bool found = false;
    bool isMain = false;
    std::string path;
};

bool SameNameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int ByAddress(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ModuleSearch*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        // Subtracting start first keeps the test free of overflow: the address is inside when it
        // lies in [start, start + p_memsz).
        if (search->address >= start && search->address - start < ph.p_memsz) {
            search->found = true;
            // The main program is listed with an empty name, so its path stays empty and the
            // caller opens it through /proc/self/exe.
            search->isMain = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
            if (!search->isMain) search->path = info->dlpi_name;
            return 1;
        }
    }
    return 0;
}

int ByName(struct dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ModuleSearch*>(data);
    std::string path;
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
        std::error_code ec;
        // If the link cannot be read, the path is empty and the main program is skipped.
        path = fs::read_symlink("/proc/self/exe", ec).string();
    } else {
        path = info->dlpi_name;
    }
    if (!path.empty() && SameNameNoCase(fs::path(path).filename().string(), search->fileName)) {
        search->found = true;
        search->path = path;
        return 1;
    }
    return 0;
}

}  // namespace

bool ResourceModule::OpenModuleOf(const void* address) {
    ModuleSearch search;
    search.address = reinterpret_cast<uintptr_t>(address);
    dl_iterate_phdr(ByAddress, &search);
    if (!search.found) return SetError(ENOENT, "no loaded module holds that address");
    if (search.isMain) return OpenSelf();
    return Open(search.path);
}

fs::path ResourceModule::FindLoadedModule(std::string_view fileName) {
    ModuleSearch search;
    search.fileName = fileName;
    dl_iterate_phdr(ByName, &search);
    return search.found ? fs::path(search.path) : fs::path();
}

const ResourceEntry* ResourceModule::Find(const ResourceId& name, const ResourceId& type) const {
    for (const auto& entry : entries_) {
        if (entry.type == type && entry.name == name) return &entry;
    }
    return nullptr;
}

bool ResourceModule::Read(const ResourceEntry& entry, std::string& out) {
    if (!file_) return SetError(EBADF, "module not open");
    // entry.size is 64-bit and may exceed what the container can hold, so it is checked before the
    // narrowing cast and resize.
    if (entry.size > out.max_size()) return SetError(EFBIG, "resource too large");
    out.resize(static_cast<size_t>(entry.size));
    if (!file_->ReadAt(entry.offset, out.data(), out.size())) {
        out.clear();
        return SetError(EIO, path_.string() + ": resource data cannot be read");
    }
    return true;
}

bool ResourceModule::Read(const ResourceEntry& entry, std::vector<uint8_t>& out) {
    if (!file_) return SetError(EBADF, "module not open");
    if (entry.size > out.max_size()) return SetError(EFBIG, "resource too large");
    out.resize(static_cast<size_t>(entry.size));
    if (!file_->ReadAt(entry.offset, out.data(), out.size())) {
        out.clear();
        return SetError(EIO, path_.string() + ": resource data cannot be read");
    }
    return true;
}

bool ResourceModule::CopyTo(const ResourceEntry& entry, int fd) {
    if (!file_) return SetError(EBADF, "module not open");
    constexpr size_t kChunk = 256 * 1024;
    // The buffer holds at most 256 KiB and never more than the resource. An empty resource gets an
    // empty buffer, and the loop below never runs.
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(kChunk, entry.size)));
    uint64_t done = 0;
    while (done < entry.size) {
        size_t part = static_cast<size_t>(std::min<uint64_t>(buffer.size(), entry.size - done));
        if (!file_->ReadAt(entry.offset + done, buffer.data(), part)) {
            return SetError(EIO, path_.string() + ": resource data cannot be read");
        }
        size_t written = 0;
        // write may take fewer bytes than given, so it is repeated until the whole chunk is out,
        // and again after EINTR.
        while (written < part) {
            ssize_t n = write(fd, buffer.data() + written, part - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int err = errno;
                return SetError(err, std::string("writing the resource: ") + std::strerror(err));
            }
            written += static_cast<size_t>(n);
        }
        done += part;
    }
    return true;
}

}  // namespace win
