/*
 * Encodes and decodes whole files in memory. Encode writes a 4-byte header holding seed plus
 * internal key, compresses the content with compress2 and scrambles everything after the header
 * with a seeded generator. Decode checks the header, unscrambles a copy and inflates it under a
 * size cap. File access goes through ReadWholeFile and WriteFileReplacing. DecodeFromFile holds
 * the process-wide decoding lock, either the installed IDecodeLock or a built-in mutex, for the
 * whole read and decode, and every failure surfaces as ECryptError.
 */
#include "addon/engine/codec/crypt_zlib.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace mrg {
namespace {

// This lock is used while no IDecodeLock is installed, and it serializes decoding only within this
// process.
class BuiltInDecodeLock final : public IDecodeLock {
public:
    void Lock() override { mutex_.lock(); }
    void Unlock() override { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

BuiltInDecodeLock g_builtInLock;
std::atomic<IDecodeLock*> g_decodeLock{nullptr};

// Reads the installed lock on every call and falls back to the built-in mutex when none is set.
IDecodeLock& DecodeLock() {
    IDecodeLock* lock = g_decodeLock.load();
    return lock ? *lock : g_builtInLock;
}

class DecodeLockHold {
public:
    // The reference is kept, so Unlock reaches the lock that was locked even if SetDecodeLock
    // changes it meanwhile; an exception thrown while the hold exists still unlocks.
    DecodeLockHold() : lock_(DecodeLock()) { lock_.Lock(); }
    ~DecodeLockHold() { lock_.Unlock(); }
    DecodeLockHold(const DecodeLockHold&) = delete;
    DecodeLockHold& operator=(const DecodeLockHold&) = delete;

private:
    IDecodeLock& lock_;
};

// The scrambling generator; see the header for the constants.
class Generator {
public:
    explicit Generator(uint32_t seed) : state_(seed) {}
    // A draw in [0, k), k >= 1.
    uint32_t Draw(uint32_t k) {
        // state times k is below 2^32 times k, so shifting right by 32 gives a value in [0, k);
        // with k = 1 the draw is always 0.
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<uint32_t>((static_cast<uint64_t>(state_) * k) >> 32);
    }

private:
    uint32_t state_;
};

// One generator runs over the whole range, so its state carries from block to block while the draw
// bound restarts in each block. Byte j of a block (counting from 0) gets a draw below j + 1, taken
// modulo 256, which is added when encoding and subtracted when decoding. The first byte of each
// block therefore stays unchanged, and bytes before from are not touched.
void Scramble(std::string& data, size_t from, uint32_t seed, bool add) {
    Generator gen(seed);
    for (size_t block = from; block < data.size(); block += TCryptZlib::kBlockSize) {
        size_t end = std::min(data.size(), block + TCryptZlib::kBlockSize);
        for (size_t i = block; i < end; ++i) {
            auto k = static_cast<uint32_t>(i - block + 1);
            auto d = static_cast<unsigned char>(gen.Draw(k));
            auto b = static_cast<unsigned char>(data[i]);
            data[i] = static_cast<char>(add ? b + d : b - d);
        }
    }
}

int ZlibLevel(TCryptZlib::Compression c) {
    switch (c) {
        case TCryptZlib::Compression::None: return 0;
        case TCryptZlib::Compression::Fast: return 1;
        case TCryptZlib::Compression::Maximum: return 9;
    }
    // Reached only for a value outside the enumerators, which falls back to level 1.
    return 1;
}

// Writes little-endian, so 0x3A7C19E5 becomes E5 19 7C 3A; GetU32 reads the first four bytes back
// the same way and needs at least four.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t GetU32(std::string_view in) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[i]);
    return v;
}

// Each round decodes at most 64 KiB, so output beyond kMaxDecodedSize is caught within one round
// of passing the cap.
std::string Inflate(std::string_view compressed) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw ECryptError("zlib: inflateInit failed");
    std::string out;
    char buffer[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    zs.avail_in = static_cast<uInt>(compressed.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            std::string why = zs.msg ? zs.msg : (rc == Z_BUF_ERROR ? "data ends early" : "error");
            inflateEnd(&zs);
            throw ECryptError("zlib: " + why);
        }
        out.append(buffer, sizeof buffer - zs.avail_out);
        if (out.size() > TCryptZlib::kMaxDecodedSize) {
            inflateEnd(&zs);
            throw ECryptError("Decoded content too large");
        }
        // The input is used up and zlib still had room without reaching the stream end, so the
        // data is cut short.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            throw ECryptError("zlib: data ends early");
        }
    }
    inflateEnd(&zs);
    return out;
}

}  // namespace

void SetDecodeLock(IDecodeLock* lock) { g_decodeLock.store(lock); }

void TCryptZlib::SetPassword(std::string_view password) {
    if (password.size() > 4) throw ECryptError("Max. length 4 characters...");
    password_ = std::string(password);
}

void TCryptZlib::SetInternalKey(uint32_t key) {
    if (key == 0 || key == 0xFFFFFFFFu) throw ECryptError("Value not allowed");
    internalKey_ = key;
}

// Packs up to four password bytes little-endian: bytes 0x01, 0x02 give 0x0201, and no password
// gives 0.
uint32_t TCryptZlib::Seed() const {
    uint32_t seed = 0;
    for (size_t i = 0; i < password_.size(); ++i) {
        seed |= static_cast<uint32_t>(static_cast<unsigned char>(password_[i])) << (8 * i);
    }
    return seed;
}

std::string TCryptZlib::Encode(std::string_view content) const {
    uLongf bound = compressBound(static_cast<uLong>(content.size()));
    std::string out;
    // The header is seed plus key, wrapping modulo 2^32. Decode subtracts the key and compares the
    // result with the seed, so a different password or key fails before any inflation.
    PutU32(out, Seed() + internalKey_);
    // compressBound is the largest size compress2 can produce; afterwards bound holds the actual
    // size, and the string is cut to it.
    out.resize(4 + bound);
    int rc = compress2(reinterpret_cast<Bytef*>(out.data() + 4), &bound,
                       reinterpret_cast<const Bytef*>(content.data()),
                       static_cast<uLong>(content.size()), ZlibLevel(compression_));
    if (rc != Z_OK) throw ECryptError("zlib: compress failed");
    out.resize(4 + bound);
    // Only the compressed bytes are scrambled; the header stays readable.
    Scramble(out, 4, Seed(), true);
    return out;
}

std::string TCryptZlib::Decode(std::string_view encoded) const {
    if (encoded.size() < 4 || GetU32(encoded) - internalKey_ != Seed()) {
        throw ECryptError("Bad password or file is not encrypted!");
    }
    std::string data(encoded);
    Scramble(data, 4, Seed(), false);
    return Inflate(std::string_view(data).substr(4));
}

void TCryptZlib::EncodeToFile(std::string_view content) const {
    if (output_.empty()) throw ECryptError("No output file");
    std::error_code ec;
    // Refuses to overwrite the input with its own encoding. An error from equivalent, for example
    // when the output does not exist yet, counts as not the same file.
    if (!input_.empty() && (input_ == output_ || std::filesystem::equivalent(input_, output_, ec))) {
        throw ECryptError("You cannot use the source file as the target file..");
    }
    WriteFileReplacing(output_, Encode(content));
}

std::string TCryptZlib::DecodeFromFile() const {
    // The hold covers both the file read and the decoding, and it is released when the function
    // returns or throws.
    DecodeLockHold hold;
    return Decode(ReadWholeFile(input_, kMaxEncodedSize));
}

std::string DecodeEngineFile(const std::filesystem::path& file) {
    TCryptZlib codec;
    codec.SetInputFile(file);
    return codec.DecodeFromFile();
}

void EncodeEngineFile(const std::filesystem::path& file, std::string_view content) {
    TCryptZlib codec;
    codec.SetOutputFile(file);
    codec.EncodeToFile(content);
}

// Reading fails as soon as more than maxSize bytes have come in, so a file of exactly maxSize is
// accepted and at most one extra 64 KiB read is held.
std::string ReadWholeFile(const std::filesystem::path& file, size_t maxSize) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ECryptError("Cannot open " + file.string() + ": " + std::strerror(errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            throw ECryptError("Cannot read " + file.string() + ": " + std::strerror(err));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > maxSize) {
            ::close(fd);
            throw ECryptError("File too large: " + file.string());
        }
    }
    ::close(fd);
    return out;
}

void WriteFileReplacing(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path temp = file;
    temp += ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw ECryptError("Cannot create " + temp.string() + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw ECryptError("Cannot write " + temp.string() + ": " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    // Syncing before the rename means the name switches only to content already on disk; after the
    // temporary file exists, every failure deletes it and the old file stays.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        throw ECryptError("Cannot write " + temp.string());
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw ECryptError("Cannot replace " + file.string() + ": " + std::strerror(err));
    }
}

}  // namespace mrg
