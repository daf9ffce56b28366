// The value-stream codec of the answer caches (TCryptFileWriter, TCryptFileReader): the
// file is one zlib stream (default level, 15-bit window, zlib header and checksum); every
// byte of every value is scrambled before compression as ((b + kAdd) mod 256) XOR kXor and
// unscrambled after decompression the inverse way. The two constants are fixed for all
// files: kAdd = 0xA7, kXor = 0x5C. Integers are little-endian; a string is a u32 length
// (read as signed: 0 or below is an empty string) followed by its bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mrg {

inline constexpr uint8_t kStreamAdd = 0xA7;
inline constexpr uint8_t kStreamXor = 0x5C;

class TCryptFileWriter {
public:
    TCryptFileWriter();
    ~TCryptFileWriter();  // an open writer that was not closed leaves the old file in place
    TCryptFileWriter(const TCryptFileWriter&) = delete;
    TCryptFileWriter& operator=(const TCryptFileWriter&) = delete;

    // Starts a new file; the content reaches the file's name only when Close succeeds.
    bool Open(const std::filesystem::path& file);
    // Finishes the stream and puts the file in place; false (old file kept) on any error.
    bool Close();
    bool IsOpen() const;

    bool Write(const void* bytes, size_t n);
    bool WriteString(std::string_view text);
    bool WriteU16(uint16_t v);
    bool WriteU32(uint32_t v);
    bool WriteI32(int32_t v) { return WriteU32(static_cast<uint32_t>(v)); }
    bool WriteDouble(double v);

private:
    bool Flush(int mode);

    struct State;
    std::unique_ptr<State> s_;
};

class TCryptFileReader {
public:
    // Strings longer than this are refused (a damaged length must not allocate gigabytes).
    static constexpr uint32_t kMaxString = 16u << 20;

    TCryptFileReader();
    ~TCryptFileReader();
    TCryptFileReader(const TCryptFileReader&) = delete;
    TCryptFileReader& operator=(const TCryptFileReader&) = delete;

    bool Open(const std::filesystem::path& file);
    // Reads from bytes in memory (kept by the reader).
    bool OpenMemory(std::string_view bytes);
    void Close();

    // false when the stream ends early or is damaged; the output is then undefined.
    bool Read(void* bytes, size_t n);
    bool ReadString(std::string& text);
    bool ReadU16(uint16_t& v);
    bool ReadU32(uint32_t& v);
    bool ReadI32(int32_t& v);
    bool ReadDouble(double& v);

private:
    bool Fill();

    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace mrg
