// The resource table of an ELF file: our build puts every resource of an executable or
// shared library into the section ".nvrsrc" (see Resources.cmake), one entry after another:
//
//   offset  size  field (in the byte order of the ELF file)
//   0       4     magic 0x5352564E ("NVRS" on little-endian machines)
//   4       4     header size: bytes from the entry's start to its data, a multiple of 8
//   8       8     data size
//   16      4     type number (when the type has no name)
//   20      4     name number (when the resource has no name)
//   24      2     length of the type name, 0 for a numbered type
//   26      2     length of the resource name, 0 for a numbered resource
//   28      2     language (0 = neutral)
//   30      2     reserved, 0
//   32      ...   type name, then resource name (ASCII, no terminator), zero-padded to 8
//   header  ...   data, zero-padded to 8; the next entry follows
//
// Zero bytes between entries (padding a linker may add) are skipped 8 at a time. The file is
// outside input: every offset and size is checked against the file before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/resource/resource_id.h"

namespace win {

inline constexpr char kResourceSectionName[] = ".nvrsrc";
inline constexpr uint32_t kResourceEntryMagic = 0x5352564E;

// Random access to the bytes of a file or a buffer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly length bytes at offset; false when they are not all there.
    virtual bool ReadAt(uint64_t offset, void* buffer, size_t length) const = 0;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, void* buffer, size_t length) const override;

private:
    const uint8_t* data_;
    size_t size_;
};

struct ResourceEntry {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint64_t offset = 0;  // of the data, from the start of the file
    uint64_t size = 0;
};

// Reads the ELF header, the section headers and the resource table. A valid ELF file
// without the section gives true and no entries. Anything else that is not a well-formed
// ELF file or resource table gives false and a one-line reason in error.
bool ReadElfResources(const ByteSource& source, std::vector<ResourceEntry>& entries,
                      std::string& error);

}  // namespace win
