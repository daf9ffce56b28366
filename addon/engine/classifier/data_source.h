// The segmented binary data file ("MDataSourceC" format) that the page classifier ships in:
// little-endian; u32 magic 0x00029A52, a file header (name, u16 version), then segments
// (name, u16 version, u32 length of the segment's body). Strings are a u32 length and that
// many bytes. The reader checks every read against the end of the file and of the open
// segment and reports the first fault as an EDataSource with the line the log gets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mrg {

inline constexpr uint32_t kDataSourceMagic = 0x00029A52;
// What a writer puts in a segment's length while the segment is still open.
inline constexpr uint32_t kOpenSegmentLength = static_cast<uint32_t>(-123);
// Strings this long or longer are refused.
inline constexpr uint32_t kMaxDataSourceString = 65536;

class EDataSource : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads from a file held whole in memory (the files are small: the classifier is ~1 MB).
class MDataSourceReader {
public:
    // Takes the bytes; sourceName names the file in error lines.
    MDataSourceReader(std::string bytes, std::string sourceName);

    // Magic, name and version of the file header; a wrong magic throws
    // "ERROR - MDataSourceC.BadFileHeader(<file>)".
    void ReadFileHeader(std::string& name, uint16_t& version);
    // Name, version and length of the next segment; the segment then bounds every read.
    void BeginSegment(std::string& name, uint16_t& version);
    // The open segment must end exactly here ("ERROR - Datasource bad end" otherwise).
    void EndSegment();

    uint16_t ReadU16();
    uint32_t ReadU32();
    std::string ReadStr();
    void ReadBytes(void* out, size_t n);

    // Bytes left in the open segment (or the file when no segment is open).
    size_t Remaining() const;

private:
    void Need(size_t n);

    std::string bytes_;
    std::string sourceName_;
    size_t pos_ = 0;
    size_t segmentEnd_ = 0;
    bool inSegment_ = false;
};

// Builds a file in memory and writes it in one go.
class MDataSourceWriter {
public:
    void WriteFileHeader(std::string_view name, uint16_t version);
    void BeginSegment(std::string_view name, uint16_t version);
    // Patches the open segment's length.
    void EndSegment();

    void WriteU16(uint16_t v);
    void WriteU32(uint32_t v);
    void WriteStr(std::string_view s);
    void WriteBytes(const void* data, size_t n);

    const std::string& Bytes() const { return bytes_; }
    // Writes beside the target and renames over it, so a reader never sees half a file.
    bool SaveTo(const std::filesystem::path& file) const;

private:
    std::string bytes_;
    size_t lengthPos_ = 0;
    bool inSegment_ = false;
};

}  // namespace mrg
