/*
 * Writes and reads the answer-cache value stream. TCryptFileWriter scrambles each byte, feeds it
 * to a zlib deflate stream and writes the output to a temporary file beside the target; Close
 * syncs that file and renames it over the target. TCryptFileReader inflates from a file or an
 * in-memory copy, unscrambles each decoded piece into a buffer and hands bytes out through Read.
 * The typed writers and readers turn integers, doubles and length-prefixed strings into
 * little-endian bytes on top of Write and Read. Each class keeps its state in a State object
 * behind s_, which Open creates and Close or a failure destroys, so every other call needs a prior
 * successful Open.
 */
#include "addon/engine/codec/crypt_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mrg {
namespace {

// Scrambles one byte for the writer, and Show undoes it, so Show(Hide(b)) == b for every byte.
// Example: 0x10 + 0xA7 = 0xB7, and 0xB7 XOR 0x5C = 0xEB; Show gives 0xEB XOR 0x5C = 0xB7, and 0xB7
// minus 0xA7 = 0x10.
inline unsigned char Hide(unsigned char b) { return static_cast<unsigned char>((b + kStreamAdd) ^ kStreamXor); }
inline unsigned char Show(unsigned char b) { return static_cast<unsigned char>((b ^ kStreamXor) - kStreamAdd); }

// Keeps writing until all n bytes are out, retrying partial writes and writes interrupted by a
// signal; a zero-byte write or any other error gives false.
bool WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

// out receives deflate's output 16384 bytes at a time. scratch holds the scrambled copy of the
// caller's bytes, so the caller's buffer is never changed.
struct TCryptFileWriter::State {
    z_stream zs{};
    bool zInit = false;
    int fd = -1;
    // Set by the first failed Write; every later Write and Close then fails as well.
    bool failed = false;
    std::filesystem::path file;
    std::filesystem::path temp;
    unsigned char out[16384];
    std::vector<unsigned char> scratch;

    // Releases the zlib stream and the descriptor and deletes the temporary file, leaving the
    // target untouched; the resets make a second call do nothing.
    void Abandon() {
        if (zInit) deflateEnd(&zs);
        zInit = false;
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temp.empty()) ::unlink(temp.c_str());
        temp.clear();
    }
};

TCryptFileWriter::TCryptFileWriter() = default;

TCryptFileWriter::~TCryptFileWriter() {
    if (s_) s_->Abandon();
}

bool TCryptFileWriter::IsOpen() const { return s_ && s_->fd >= 0; }

// A file already open in this writer is abandoned first. The temporary name is the target plus
// ".tmp" and the process id, so it sits in the target's folder for Close's rename.
bool TCryptFileWriter::Open(const std::filesystem::path& file) {
    if (s_) s_->Abandon();
    s_ = std::make_unique<State>();
    s_->file = file;
    s_->temp = file;
    s_->temp += ".tmp" + std::to_string(::getpid());
    s_->fd = ::open(s_->temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (s_->fd < 0) {
        s_->temp.clear();
        s_.reset();
        return false;
    }
    if (deflateInit(&s_->zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
        // Abandon also deletes the temporary file just created.
        s_->Abandon();
        s_.reset();
        return false;
    }
    s_->zInit = true;
    return true;
}

// Each round gives deflate a fresh 16384-byte buffer and writes out what it produced. Without
// Z_FINISH the work is done once all input is consumed and the buffer was not filled; a full
// buffer (avail_out 0) means more output may be pending, so another round runs. With Z_FINISH
// rounds continue until deflate reports the stream end.
bool TCryptFileWriter::Flush(int mode) {
    State& s = *s_;
    for (;;) {
        s.zs.next_out = s.out;
        s.zs.avail_out = sizeof s.out;
        int rc = deflate(&s.zs, mode);
        if (rc == Z_STREAM_ERROR) return false;
        size_t have = sizeof s.out - s.zs.avail_out;
        if (have > 0 && !WriteAll(s.fd, s.out, have)) return false;
        if (mode == Z_FINISH ? rc == Z_STREAM_END : (s.zs.avail_in == 0 && s.zs.avail_out != 0)) {
            return true;
        }
    }
}

bool TCryptFileWriter::Write(const void* bytes, size_t n) {
    if (!IsOpen() || s_->failed) return false;
    auto* p = static_cast<const unsigned char*>(bytes);
    s_->scratch.resize(n);
    for (size_t i = 0; i < n; ++i) s_->scratch[i] = Hide(p[i]);
    size_t done = 0;
    while (done < n) {
        // avail_in is a zlib uInt, so input goes in pieces of at most 2^30 bytes; a 3 GiB write
        // takes three pieces.
        size_t chunk = std::min<size_t>(n - done, 1u << 30);
        s_->zs.next_in = s_->scratch.data() + done;
        s_->zs.avail_in = static_cast<uInt>(chunk);
        if (!Flush(Z_NO_FLUSH)) {
            s_->failed = true;
            return false;
        }
        done += chunk;
    }
    return true;
}

bool TCryptFileWriter::WriteString(std::string_view text) {
    // The reader takes the length as signed, so this cap keeps every written length positive.
    if (text.size() > 0x7FFFFFFFu) return false;
    return WriteU32(static_cast<uint32_t>(text.size())) && Write(text.data(), text.size());
}

bool TCryptFileWriter::WriteU16(uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    return Write(b, 2);
}

bool TCryptFileWriter::WriteU32(uint32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    return Write(b, 4);
}

bool TCryptFileWriter::WriteDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
    return Write(b, 8);
}

bool TCryptFileWriter::Close() {
    if (!IsOpen()) return false;
    State& s = *s_;
    // There is no more input, so Z_FINISH emits the rest of the stream and zlib's checksum.
    s.zs.next_in = nullptr;
    s.zs.avail_in = 0;
    bool ok = !s.failed && Flush(Z_FINISH);
    deflateEnd(&s.zs);
    s.zInit = false;
    // Syncing before the rename means the target name never points at content that is not yet on
    // disk; close runs even when earlier steps failed.
    ok = ok && ::fsync(s.fd) == 0;
    ok = (::close(s.fd) == 0) && ok;
    s.fd = -1;
    // Only a file that was fully written, synced and closed replaces the target; otherwise the
    // temporary file is removed and the old target stays.
    ok = ok && ::rename(s.temp.c_str(), s.file.c_str()) == 0;
    if (!ok) ::unlink(s.temp.c_str());
    s.temp.clear();
    s_.reset();
    return ok;
}

struct TCryptFileReader::State {
    z_stream zs{};
    bool zInit = false;
    int fd = -1;
    std::string memory;  // OpenMemory's bytes
    bool fromMemory = false;
    bool ended = false;   // the zlib stream is complete
    bool failed = false;  // damaged data or an I/O error
    unsigned char in[16384];
    std::vector<unsigned char> out;  // decoded bytes not yet read
    size_t outPos = 0;

    ~State() {
        if (zInit) inflateEnd(&zs);
        if (fd >= 0) ::close(fd);
    }
};

TCryptFileReader::TCryptFileReader() = default;
TCryptFileReader::~TCryptFileReader() = default;

bool TCryptFileReader::Open(const std::filesystem::path& file) {
    // Any earlier stream is dropped first. On failure s_ stays empty, and the local state's
    // destructor closes the descriptor.
    s_.reset();
    auto s = std::make_unique<State>();
    s->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (s->fd < 0) return false;
    if (inflateInit(&s->zs) != Z_OK) return false;
    s->zInit = true;
    s_ = std::move(s);
    return true;
}

bool TCryptFileReader::OpenMemory(std::string_view bytes) {
    s_.reset();
    auto s = std::make_unique<State>();
    s->memory = std::string(bytes);
    s->fromMemory = true;
    if (inflateInit(&s->zs) != Z_OK) return false;
    s->zInit = true;
    // The whole input is handed to zlib at once, so Fill never reads a descriptor here. Moving the
    // unique_ptr into s_ moves only the pointer, not the State, so next_in stays valid.
    s->zs.next_in = reinterpret_cast<Bytef*>(s->memory.data());
    s->zs.avail_in = static_cast<uInt>(s->memory.size());
    s_ = std::move(s);
    return true;
}

void TCryptFileReader::Close() { s_.reset(); }

// Decodes the next piece of the stream into out; false when nothing more comes.
bool TCryptFileReader::Fill() {
    // Each call replaces the buffer with up to 65536 decoded bytes and resets outPos; once ended
    // or failed is set, every later call returns false.
    State& s = *s_;
    if (s.ended || s.failed) return false;
    s.out.resize(65536);
    s.outPos = 0;
    for (;;) {
        if (s.zs.avail_in == 0 && !s.fromMemory) {
            ssize_t n;
            do {
                // A read of 0 bytes at end of file leaves avail_in at 0, which the next check
                // treats as a truncated stream.
                n = ::read(s.fd, s.in, sizeof s.in);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                s.failed = true;
                return false;
            }
            s.zs.next_in = s.in;
            s.zs.avail_in = static_cast<uInt>(n);
        }
        if (s.zs.avail_in == 0) {  // the input ends before the stream does
            s.failed = true;
            s.out.clear();
            return false;
        }
        s.zs.next_out = s.out.data();
        s.zs.avail_out = static_cast<uInt>(s.out.size());
        int rc = inflate(&s.zs, Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress this round, not damage, so the loop tries again with
        // more input.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            s.failed = true;
            s.out.clear();
            return false;
        }
        size_t have = s.out.size() - s.zs.avail_out;
        // The last piece and the stream end can arrive together: the piece is returned now and the
        // next call returns false.
        if (rc == Z_STREAM_END) s.ended = true;
        if (have > 0) {
            s.out.resize(have);
            for (auto& b : s.out) b = Show(b);
            return true;
        }
        if (s.ended) {
            s.out.clear();
            return false;
        }
    }
}

// Copies from the decoded buffer and calls Fill whenever it is used up. Fill returns true only
// with at least one byte, so every round makes progress. On failure, the bytes already copied
// remain in the destination.
bool TCryptFileReader::Read(void* bytes, size_t n) {
    if (!s_) return false;
    auto* p = static_cast<unsigned char*>(bytes);
    while (n > 0) {
        if (s_->outPos >= s_->out.size() && !Fill()) return false;
        size_t take = std::min(n, s_->out.size() - s_->outPos);
        std::memcpy(p, s_->out.data() + s_->outPos, take);
        s_->outPos += take;
        p += take;
        n -= take;
    }
    return true;
}

bool TCryptFileReader::ReadString(std::string& text) {
    text.clear();
    int32_t len;
    if (!ReadI32(len)) return false;
    // A length of 0 or less reads as an empty string, matching the signed reading of WriteString's
    // length.
    if (len <= 0) return true;
    if (static_cast<uint32_t>(len) > kMaxString) return false;
    // Grow with the data actually present, not with the claimed length.
    size_t left = static_cast<size_t>(len);
    char buffer[4096];
    while (left > 0) {
        size_t take = std::min(left, sizeof buffer);
        if (!Read(buffer, take)) return false;
        text.append(buffer, take);
        left -= take;
    }
    return true;
}

bool TCryptFileReader::ReadU16(uint16_t& v) {
    unsigned char b[2];
    if (!Read(b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool TCryptFileReader::ReadU32(uint32_t& v) {
    unsigned char b[4];
    if (!Read(b, 4)) return false;
    v = 0;
    // Byte 3 goes in first and ends up highest, so bytes 01 00 00 00 give 1.
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
    return true;
}

bool TCryptFileReader::ReadI32(int32_t& v) {
    uint32_t u;
    if (!ReadU32(u)) return false;
    // The same bits are read as signed, so 0xFFFFFFFF gives -1.
    v = static_cast<int32_t>(u);
    return true;
}

bool TCryptFileReader::ReadDouble(double& v) {
    unsigned char b[8];
    if (!Read(b, 8)) return false;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
    std::memcpy(&v, &bits, 8);
    return true;
}

}  // namespace mrg
