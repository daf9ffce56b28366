/*
 * Turns a list of definition keys into the bytes of the definition file, and writes a byte buffer
 * to disk so that a reader sees either the old content or the new. EncodeDefFile appends
 * little-endian words through PutU32 and, when asked, a stable-sorted index of entry numbers.
 * WriteFileAtomically writes a temporary file beside the target, flushes it and renames it over
 * the target. It falls back to RewriteInPlace only when the temporary file cannot be created for
 * lack of permission. Failures are thrown as std::system_error carrying the errno of the call that
 * failed.
 */
#include "common/defs/def_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <system_error>

namespace nv {
namespace {

void PutU32(std::string& out, uint32_t v) {
    // Lowest byte first: 0x0A0B0C0D is written as the bytes 0D 0C 0B 0A, the file's little-endian
    // order.
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

[[noreturn]] void ThrowErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Reads errno at the moment of the call, so it must run before anything that may overwrite errno.
[[noreturn]] void ThrowErrno(const std::string& what) { ThrowErrno(errno, what); }

}  // namespace

std::string EncodeDefFile(std::string_view version, const std::vector<DefKey>& keys, bool withIndex) {
    std::string out;
    // The reserve is the exact final size, so the appends below never reallocate; version "1.0"
    // with 2 keys and an index gives 16+3+16+1+8 = 44 bytes.
    out.reserve(DefFileSize(version.size(), keys.size(), withIndex));
    PutU32(out, kDefFileMagic);
    PutU32(out, kDefFileFormat);
    // Lengths and counts are cut to 32 bits, the width the layout gives them.
    PutU32(out, static_cast<uint32_t>(version.size()));
    out.append(version);
    PutU32(out, static_cast<uint32_t>(keys.size()));
    for (const DefKey& k : keys) {
        PutU32(out, k.first);
        PutU32(out, k.second);
    }
    // The flag byte is written even without an index, which keeps the length equal to DefFileSize
    // in both cases.
    out += static_cast<char>(withIndex ? 1 : 0);
    if (withIndex) {
        std::vector<uint32_t> index(keys.size());
        std::iota(index.begin(), index.end(), 0u);
        // stable_sort keeps equal keys in entry-number order; keys (5,1),(2,9),(5,1) give the
        // index 1,0,2.
        std::stable_sort(index.begin(), index.end(),
                         [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        for (uint32_t item : index) PutU32(out, item);
    }
    return out;
}

namespace {

// A file of the caller's own in a folder the caller may not write (the custom list and the
// learnt processes in root's program folder): rewritten in place, never through a link.
// False (errno kept) when there is no such file.
bool RewriteInPlace(const std::string& path, std::string_view bytes) {
    // Saved so that a missing or unsuitable file leaves the caller with mkstemp's errno rather
    // than open's.
    const int saved = errno;
    // O_NOFOLLOW makes open fail on a symbolic link, and without O_CREAT an absent file is not
    // created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        errno = saved;
        return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        // Each pwrite goes to the running offset from the start of the file, so a short write
        // resumes exactly where it stopped.
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The truncate cuts off the tail of an old file longer than the new bytes, and the fsync
    // happens before success is reported.
    ok = ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
    // Captured before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (!ok) ThrowErrno(error, "cannot rewrite " + path);
    return true;
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    // mkstemp fills in the six X characters in place, so temp then holds the real name, in the
    // same folder as path, which is what lets rename replace it in one step.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    // Only a permission failure tries the in-place rewrite; when there is no such file,
    // RewriteInPlace restores errno and the mkstemp error is thrown on the next line.
    if (fd < 0 && (errno == EACCES || errno == EPERM) && RewriteInPlace(path, bytes)) return;
    if (fd < 0) ThrowErrno("cannot create a temporary file beside " + path);
    // Keeps the errno of the failed call across close and unlink, so the thrown error names the
    // real cause and no partial temporary file remains.
    auto fail = [&](const std::string& what) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        ThrowErrno(what);
    };
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interrupted write is retried; a short write continues after the bytes already
            // written.
            if (errno == EINTR) continue;
            fail("cannot write " + temp);
        }
        done += static_cast<size_t>(n);
    }
    // mkstemp makes the file readable by its owner only; a definition file is for everyone.
    if (::fchmod(fd, 0644) != 0) fail("cannot set the mode of " + temp);
    // The data is flushed before the rename, so a crash after the rename does not leave a file
    // under path that lacks its content.
    if (::fsync(fd) != 0) fail("cannot flush " + temp);
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        ThrowErrno("cannot close " + temp);
    }
    // On failure the temporary file is removed, but the thrown errno is still the one from rename.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        ThrowErrno("cannot replace " + path);
    }
}

}  // namespace nv
