/*
 * Implements the little-endian reader and writer for the segmented data file. The reader walks a
 * byte string held in memory with a single cursor. Every read goes through Need, which checks it
 * against the file end and, while a segment is open, against that segment's end, so damaged bytes
 * surface as an EDataSource. The writer appends to a string and leaves a placeholder length in
 * BeginSegment, which EndSegment overwrites once the body's size is known. Segments do not nest:
 * beginning one first closes the open one.
 */
#include "addon/engine/classifier/data_source.h"

#include <cstring>
#include <fstream>
#include <system_error>

#include "addon/engine/base/engine_log.h"

namespace mrg {

MDataSourceReader::MDataSourceReader(std::string bytes, std::string sourceName)
    : bytes_(std::move(bytes)), sourceName_(std::move(sourceName)) {}

// While a segment is open, its end bounds the count instead of the file end. The comparison yields
// zero rather than a wrapped value when the cursor sits at or past that end.
size_t MDataSourceReader::Remaining() const {
    size_t end = inSegment_ ? segmentEnd_ : bytes_.size();
    return end > pos_ ? end - pos_ : 0;
}

void MDataSourceReader::Need(size_t n) {
    // The segment bound is tested first. A read that runs past the segment gets this message even
    // when the file still has the bytes, as in the "segment shorter than its words" test.
    if (inSegment_ && n > segmentEnd_ - pos_) throw EDataSource("ERROR - reading beyond segment");
    if (n > bytes_.size() - pos_) {
        throw EDataSource("ERROR MDataSourceC.Read - Reading beyond end of file ?");
    }
}

void MDataSourceReader::ReadBytes(void* out, size_t n) {
    Need(n);
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
}

uint16_t MDataSourceReader::ReadU16() {
    unsigned char b[2];
    ReadBytes(b, 2);
    // Low byte first, whatever the host order: the bytes 0x34 0x12 give 0x1234.
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t MDataSourceReader::ReadU32() {
    unsigned char b[4];
    ReadBytes(b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

std::string MDataSourceReader::ReadStr() {
    uint32_t len = ReadU32();
    // The length is checked before Need, so a huge length from damaged bytes gets its own line.
    // For example, 70000 yields "MDataSourceC.ReadStr - too long 70000".
    if (len >= kMaxDataSourceString) {
        throw EDataSource("MDataSourceC.ReadStr - too long " + std::to_string(len));
    }
    Need(len);
    std::string s = bytes_.substr(pos_, len);
    pos_ += len;
    return s;
}

void MDataSourceReader::ReadFileHeader(std::string& name, uint16_t& version) {
    uint32_t magic = 0;
    try {
        magic = ReadU32();
    } catch (const EDataSource&) {
        magic = 0;  // a file shorter than its magic is a foreign file too
    }
    // A wrong magic, like a file shorter than four bytes, ends the load before any name is read.
    if (magic != kDataSourceMagic) {
        throw EDataSource("ERROR - MDataSourceC.BadFileHeader(" + sourceName_ + ")");
    }
    name = ReadStr();
    version = ReadU16();
}

void MDataSourceReader::BeginSegment(std::string& name, uint16_t& version) {
    if (inSegment_) EndSegment();
    name = ReadStr();
    version = ReadU16();
    uint32_t length = ReadU32();
    // The placeholder a writer leaves in an unclosed segment is refused before the bounds check,
    // so it gets its own message.
    if (length == kOpenSegmentLength) throw EDataSource("Bad segment size - segment not closed");
    if (length > bytes_.size() - pos_) {
        throw EDataSource("ERROR MDataSourceC.Read - Reading beyond end of file ?");
    }
    // From here on, Need and Remaining measure against segmentEnd_. EndSegment later insists that
    // the body was read to exactly this point.
    segmentEnd_ = pos_ + length;
    inSegment_ = true;
}

void MDataSourceReader::EndSegment() {
    if (!inSegment_ || pos_ != segmentEnd_) throw EDataSource("ERROR - Datasource bad end");
    inSegment_ = false;
}

void MDataSourceWriter::WriteBytes(const void* data, size_t n) {
    bytes_.append(static_cast<const char*>(data), n);
}

void MDataSourceWriter::WriteU16(uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    WriteBytes(b, 2);
}

void MDataSourceWriter::WriteU32(uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    WriteBytes(b, 4);
}

void MDataSourceWriter::WriteStr(std::string_view s) {
    if (s.size() >= kMaxDataSourceString) throw EDataSource("MDataSourceC.WriteStr - too long");
    WriteU32(static_cast<uint32_t>(s.size()));
    WriteBytes(s.data(), s.size());
}

void MDataSourceWriter::WriteFileHeader(std::string_view name, uint16_t version) {
    WriteU32(kDataSourceMagic);
    WriteStr(name);
    WriteU16(version);
}

void MDataSourceWriter::BeginSegment(std::string_view name, uint16_t version) {
    if (inSegment_) EndSegment();
    WriteStr(name);
    WriteU16(version);
    // Records where the four length bytes go, so EndSegment can patch them in place.
    lengthPos_ = bytes_.size();
    WriteU32(kOpenSegmentLength);
    inSegment_ = true;
}

void MDataSourceWriter::EndSegment() {
    if (!inSegment_) return;
    // The body is everything written after the length field. With lengthPos_ 22 and 62 bytes in
    // all, the length is 62 - 26 = 36.
    size_t length = bytes_.size() - (lengthPos_ + 4);
    // A length at or above the placeholder is refused, so a finished segment can never read as an
    // open one.
    if (length >= kOpenSegmentLength) throw EDataSource("MDataSourceC.EndSegment - segment too long");
    auto v = static_cast<uint32_t>(length);
    // Writes the length low byte first over the placeholder, the same layout WriteU32 uses.
    for (int i = 0; i < 4; ++i) bytes_[lengthPos_ + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    inSegment_ = false;
}

bool MDataSourceWriter::SaveTo(const std::filesystem::path& file) const {
    // The temporary file sits in the target's directory, so the rename below stays within one
    // directory.
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        // Closing before the check flushes the stream, so a failure that shows only when buffered
        // bytes are written still makes this return false.
        out.close();
        if (!out) {
            LogError("MDataSourceC.SaveTo cannot write " + tmp.string());
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    // If the rename fails, the temporary file is removed and false is returned.
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        LogError("MDataSourceC.SaveTo cannot replace " + file.string() + ": " + ec.message());
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace mrg
