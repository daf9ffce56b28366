/*
 * Finds the resource section of an ELF file read through a ByteSource and splits it into
 * ResourceEntry records, failing on malformed input with a one-line reason. ReadElfResources
 * builds one ElfReader per call. Run calls ReadHeader, FindResourceSection and ReadEntries in that
 * order, because the section search needs the header's offsets and byte-order decoder, and the
 * entries need the section found. Every offset and size taken from the file is checked with Fits
 * or against the bytes remaining before it is read. On failure the reason lands in the caller's
 * error string, and the entries are emptied.
 */
#include "platform/resource/elf_resources.h"

#include <array>
#include <cstring>
#include <string_view>

namespace win {
namespace {

// These are ELF section types. PROGBITS sections hold bytes in the file; NOBITS sections take no
// file space.
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtNobits = 8;
// When the header's name-table index holds this value, the real index is stored in the link field
// of section 0.
constexpr uint16_t kShnXindex = 0xFFFF;
// Limits that keep a damaged file from making us read or allocate without bound.
constexpr uint64_t kMaxSectionCount = 1u << 20;
// Caps the number of entries collected, so a crafted table cannot grow the vector without bound.
constexpr uint64_t kMaxEntries = 1u << 20;
// The fixed part of an entry header, before the type and resource names.
constexpr size_t kEntryHeaderSize = 32;

// Decodes integers in the byte order the file declares.
class Decoder {
public:
    explicit Decoder(bool bigEndian) : bigEndian_(bigEndian) {}
    // Assembles the value one byte at a time from the most significant byte. For bytes 01 02 at
    // width 2, big-endian yields 0x0102, while little-endian reads index 1 first and yields
    // 0x0201.
    uint64_t Get(const uint8_t* p, size_t width) const {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            size_t index = bigEndian_ ? i : width - 1 - i;
            value = (value << 8) | p[index];
        }
        return value;
    }
    uint16_t U16(const uint8_t* p) const { return static_cast<uint16_t>(Get(p, 2)); }
    uint32_t U32(const uint8_t* p) const { return static_cast<uint32_t>(Get(p, 4)); }
    uint64_t U64(const uint8_t* p) const { return Get(p, 8); }

private:
    bool bigEndian_;
};

// a + b <= limit, without overflow.
bool Fits(uint64_t a, uint64_t b, uint64_t limit) { return a <= limit && b <= limit - a; }

// Keeps only the fields the reader uses. name is a byte offset into the section name table.
struct Section {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

class ElfReader {
public:
    // Holds references to both arguments, so the reader must not outlive the source or the error
    // string.
    ElfReader(const ByteSource& source, std::string& error) : source_(source), error_(error) {}

    // Entries are cleared on every call. A file with no section headers, or with no resource
    // section, gives true with no entries.
    bool Run(std::vector<ResourceEntry>& entries) {
        entries.clear();
        if (!ReadHeader()) return false;
        if (shoff_ == 0) return true;  // no section headers, hence no resources
        Section section;
        bool found = false;
        if (!FindResourceSection(section, found)) return false;
        if (!found) return true;
        return ReadEntries(section, entries);
    }

private:
    bool Fail(std::string_view why) {
        error_ = std::string(why);
        return false;
    }

    // The first read checks the 16 identification bytes. Only after the class is known does the
    // second read fetch the full 52- or 64-byte header.
    bool ReadHeader() {
        std::array<uint8_t, 64> h{};
        if (!source_.ReadAt(0, h.data(), 16)) return Fail("not an ELF file: shorter than its identification");
        if (std::memcmp(h.data(), "\x7f" "ELF", 4) != 0) return Fail("not an ELF file: no ELF magic");
        // Class 1 is 32-bit and class 2 is 64-bit. Byte order 1 is little-endian and 2 is
        // big-endian.
        if (h[4] != 1 && h[4] != 2) return Fail("damaged ELF file: unknown class");
        if (h[5] != 1 && h[5] != 2) return Fail("damaged ELF file: unknown byte order");
        is64_ = h[4] == 2;
        dec_ = Decoder(h[5] == 2);
        size_t headerSize = is64_ ? 64 : 52;
        if (!source_.ReadAt(0, h.data(), headerSize)) return Fail("damaged ELF file: header cut short");
        if (is64_) {
            shoff_ = dec_.U64(&h[40]);
            shentsize_ = dec_.U16(&h[58]);
            shnum_ = dec_.U16(&h[60]);
            shstrndx_ = dec_.U16(&h[62]);
        } else {
            shoff_ = dec_.U32(&h[32]);
            shentsize_ = dec_.U16(&h[46]);
            shnum_ = dec_.U16(&h[48]);
            shstrndx_ = dec_.U16(&h[50]);
        }
        // ReadSection always reads 40 or 64 bytes from the start of each entry, so each entry must
        // be at least that large. This also keeps the division in FindResourceSection from
        // dividing by zero.
        if (shoff_ != 0 && shentsize_ < (is64_ ? 64u : 40u)) {
            return Fail("damaged ELF file: section header entries too small");
        }
        return true;
    }

    bool ReadSection(uint64_t index, Section& out) {
        // The caller's checks keep index below (fileSize − shoff_) / shentsize_, so this product
        // stays within the file and cannot overflow. Only the leading fields are read, even when
        // entries are larger.
        uint64_t at = shoff_ + index * shentsize_;  // bounds checked by the caller
        std::array<uint8_t, 64> s{};
        if (!source_.ReadAt(at, s.data(), is64_ ? 64 : 40)) {
            return Fail("damaged ELF file: section header outside the file");
        }
        out.name = dec_.U32(&s[0]);
        out.type = dec_.U32(&s[4]);
        if (is64_) {
            out.offset = dec_.U64(&s[24]);
            out.size = dec_.U64(&s[32]);
            out.link = dec_.U32(&s[40]);
        } else {
            out.offset = dec_.U32(&s[16]);
            out.size = dec_.U32(&s[20]);
            out.link = dec_.U32(&s[24]);
        }
        return true;
    }

    bool FindResourceSection(Section& result, bool& found) {
        const uint64_t fileSize = source_.Size();
        // This check puts section 0 inside the file and ensures that fileSize − shoff_ below
        // cannot wrap.
        if (!Fits(shoff_, shentsize_, fileSize)) return Fail("damaged ELF file: section headers outside the file");
        uint64_t count = shnum_;
        uint64_t strIndex = shstrndx_;
        Section first;
        if (!ReadSection(0, first)) return false;
        // Extended numbering: the real counts live in the first section header.
        if (count == 0) count = first.size;
        if (strIndex == kShnXindex) strIndex = first.link;
        // Zero sections even after the extended lookup is a valid file with no resources.
        if (count == 0) return true;
        if (count > kMaxSectionCount) return Fail("damaged ELF file: implausible section count");
        // The check limits how many headers fit before the end of the file. For example, with
        // fileSize 1000, shoff_ 800 and shentsize_ 64, at most 3 headers fit.
        if (count > (fileSize - shoff_) / shentsize_) return Fail("damaged ELF file: section headers run past the end");
        if (strIndex >= count) return Fail("damaged ELF file: section name table index out of range");
        Section names;
        if (!ReadSection(strIndex, names)) return false;
        // The name table must have bytes in the file, all within it, before any name is read from
        // it.
        if (names.type == kShtNobits || !Fits(names.offset, names.size, fileSize)) {
            return Fail("damaged ELF file: section name table outside the file");
        }
        // Because the comparison includes the terminator, a longer name that starts with the
        // wanted name fails at the NUL byte.
        constexpr size_t kWanted = sizeof(kResourceSectionName);  // with its terminator
        // The search starts at index 1 because ELF reserves header 0 as a null entry.
        for (uint64_t i = 1; i < count; ++i) {
            Section s;
            if (!ReadSection(i, s)) return false;
            // A name offset too close to the table's end to hold the wanted name is skipped, not
            // treated as damage.
            if (s.name >= names.size || names.size - s.name < kWanted) continue;
            char text[kWanted];
            if (!source_.ReadAt(names.offset + s.name, text, kWanted)) {
                return Fail("damaged ELF file: section name outside the file");
            }
            if (std::memcmp(text, kResourceSectionName, kWanted) != 0) continue;
            // The first section with a matching name decides the outcome. If its type or bounds
            // are wrong, the whole read fails instead of looking further.
            if (s.type != kShtProgbits) return Fail("damaged resource section: not stored in the file");
            if (!Fits(s.offset, s.size, fileSize)) return Fail("damaged resource section: outside the file");
            result = s;
            found = true;
            return true;
        }
        return true;
    }

    // A zero length means the id is a number, which must fit in 16 bits. Otherwise the name is
    // read as length bytes starting at at.
    bool ReadName(uint64_t at, uint16_t length, uint32_t number, ResourceId& out) {
        if (length == 0) {
            if (number > 0xFFFF) return Fail("damaged resource table: resource number out of range");
            out = ResourceId(static_cast<uint16_t>(number));
            return true;
        }
        std::string text(length, '\0');
        if (!source_.ReadAt(at, text.data(), length)) return Fail("damaged resource table: name outside the file");
        if (text.find('\0') != std::string::npos) return Fail("damaged resource table: name holds a NUL");
        out = ResourceId(std::string_view(text));
        return true;
    }

    bool ReadEntries(const Section& section, std::vector<ResourceEntry>& entries) {
        const uint64_t size = section.size;
        uint64_t pos = 0;
        // The loop runs while at least 8 bytes remain. Fewer trailing bytes are ignored.
        while (size - pos >= 8) {
            uint8_t h[kEntryHeaderSize];
            // Only the magic is read at first, so 8-byte zero padding can be skipped without
            // requiring a full entry header there.
            if (!source_.ReadAt(section.offset + pos, h, 4)) return Fail("damaged resource table: cut short");
            uint32_t magic = dec_.U32(h);
            if (magic == 0) {  // padding between the tables of two object files
                pos += 8;
                continue;
            }
            if (magic != kResourceEntryMagic) return Fail("damaged resource table: bad entry magic");
            if (size - pos < kEntryHeaderSize || !source_.ReadAt(section.offset + pos, h, kEntryHeaderSize)) {
                return Fail("damaged resource table: entry header cut short");
            }
            uint32_t headerSize = dec_.U32(&h[4]);
            uint64_t dataSize = dec_.U64(&h[8]);
            uint32_t typeNumber = dec_.U32(&h[16]);
            uint32_t nameNumber = dec_.U32(&h[20]);
            uint16_t typeLength = dec_.U16(&h[24]);
            uint16_t nameLength = dec_.U16(&h[26]);
            uint16_t language = dec_.U16(&h[28]);
            // The header size must be a multiple of 8, must have room for the fixed part plus both
            // names, and must end inside the section.
            if (headerSize % 8 != 0 ||
                headerSize < kEntryHeaderSize + uint64_t{typeLength} + nameLength ||
                headerSize > size - pos) {
                return Fail("damaged resource table: bad entry header size");
            }
            // Since headerSize ≤ size − pos, this subtraction cannot wrap.
            if (dataSize > size - pos - headerSize) return Fail("damaged resource table: data runs past the section");
            if (entries.size() >= kMaxEntries) return Fail("damaged resource table: too many entries");
            ResourceEntry entry;
            // The type name comes first after the fixed header, and the resource name follows it.
            uint64_t namesAt = section.offset + pos + kEntryHeaderSize;
            if (!ReadName(namesAt, typeLength, typeNumber, entry.type)) return false;
            if (!ReadName(namesAt + typeLength, nameLength, nameNumber, entry.name)) return false;
            entry.language = language;
            entry.offset = section.offset + pos + headerSize;
            entry.size = dataSize;
            entries.push_back(std::move(entry));
            uint64_t advance = headerSize + dataSize;
            // The step rounds up to the next multiple of 8. For example, a 40-byte header with 5
            // data bytes advances 45, padded to 48.
            uint64_t padded = advance + (8 - advance % 8) % 8;
            // The padded step can exceed what remains only when the entry ends the section without
            // its padding, so nothing follows it.
            if (padded > size - pos) break;  // the last entry's padding may be missing
            pos += padded;
        }
        return true;
    }

    const ByteSource& source_;
    std::string& error_;
    Decoder dec_{false};
    bool is64_ = false;
    uint64_t shoff_ = 0;
    // The header fields are stored as 64-bit values, so offset and size arithmetic on them cannot
    // overflow 16-bit widths.
    uint64_t shentsize_ = 0;
    uint64_t shnum_ = 0;
    uint64_t shstrndx_ = 0;
};

}  // namespace

// A read succeeds only if the whole range lies within the buffer. A zero-length read at any offset
// up to the size succeeds without copying.
bool MemorySource::ReadAt(uint64_t offset, void* buffer, size_t length) const {
    if (!Fits(offset, length, size_)) return false;
    if (length != 0) std::memcpy(buffer, data_ + offset, length);
    return true;
}

bool ReadElfResources(const ByteSource& source, std::vector<ResourceEntry>& entries,
                      std::string& error) {
    ElfReader reader(source, error);
    if (reader.Run(entries)) return true;
    // The reader may have stored some entries before failing. Clearing them means a false result
    // never comes with partial entries.
    entries.clear();
    return false;
}

}  // namespace win
