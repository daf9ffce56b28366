// TCryptZlib, the whole-file codec of the domain data files and the user settings file:
// a 4-byte header, then the zlib-compressed content scrambled in blocks of 16384 bytes.
//
// Fixed choices of this codec (files are read only by the build that wrote them, and every
// producer of data files links this library, so they stay in step):
//   - generator: 32-bit linear congruential, x = x * 1664525 + 1013904223 (mod 2^32); a
//     draw in [0, k) takes the new state and gives (x * k) >> 32 (high bits, unbiased
//     enough for scrambling);
//   - seed: the password's bytes packed little-endian (first byte lowest); no password
//     gives seed 0, which is what every engine file uses;
//   - internal key: 0x3A7C19E5 (header = seed + key, wrapping);
//   - decoded content is capped at kMaxDecodedSize and input files at kMaxEncodedSize, so a
//     damaged or hostile file cannot exhaust memory.
// The scrambling hides nothing from anyone who has this source: it is not encryption and
// gives no authenticity. zlib's Adler-32 check catches damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mrg {

// Raised by the codecs; what() is the text the engine logs.
class ECryptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The process-wide lock held while a file is decoded. The built-in one is a process-local
// mutex; the engine installs its named mutex (MMutexC) here. Not owned.
class IDecodeLock {
public:
    virtual ~IDecodeLock() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};
// nullptr restores the built-in lock. Call before decoding threads start.
void SetDecodeLock(IDecodeLock* lock);

class TCryptZlib {
public:
    enum class Compression { None, Fast, Maximum };  // zlib levels 0, 1, 9

    static constexpr uint32_t kDefaultInternalKey = 0x3A7C19E5u;
    static constexpr size_t kBlockSize = 16384;
    static constexpr size_t kMaxDecodedSize = size_t{256} << 20;
    static constexpr size_t kMaxEncodedSize = size_t{256} << 20;

    void SetInputFile(std::filesystem::path file) { input_ = std::move(file); }
    void SetOutputFile(std::filesystem::path file) { output_ = std::move(file); }
    // At most 4 characters; a longer one raises "Max. length 4 characters...".
    void SetPassword(std::string_view password);
    void SetCompression(Compression level) { compression_ = level; }
    // 0 and 0xFFFFFFFF raise "Value not allowed".
    void SetInternalKey(uint32_t key);

    const std::filesystem::path& InputFile() const { return input_; }
    const std::filesystem::path& OutputFile() const { return output_; }

    // Compresses, scrambles and writes the content to the output file (through a temporary
    // file renamed over it, so a failed write leaves the old file). Raises ECryptError.
    void EncodeToFile(std::string_view content) const;
    // Reads and decodes the input file under the decoding lock. Raises ECryptError.
    std::string DecodeFromFile() const;

    // The same transforms in memory: whole encoded file <-> content.
    std::string Encode(std::string_view content) const;
    std::string Decode(std::string_view encoded) const;

private:
    uint32_t Seed() const;

    std::filesystem::path input_;
    std::filesystem::path output_;
    std::string password_;
    Compression compression_ = Compression::Fast;
    uint32_t internalKey_ = kDefaultInternalKey;
};

// Convenience for the engine's own files: no password, default compression and key.
std::string DecodeEngineFile(const std::filesystem::path& file);       // raises ECryptError
void EncodeEngineFile(const std::filesystem::path& file, std::string_view content);  // raises

// Writes bytes to a file through a temporary file in the same folder renamed over it.
// Raises ECryptError with the reason.
void WriteFileReplacing(const std::filesystem::path& file, std::string_view bytes);
// Reads a whole file of at most maxSize bytes. Raises ECryptError.
std::string ReadWholeFile(const std::filesystem::path& file, size_t maxSize);

}  // namespace mrg
