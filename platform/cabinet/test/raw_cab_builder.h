// Builds cabinets byte by byte for tests: members with any name (also names a writer
// refuses), a chosen version or compression type, and LZX folders made of one LZX
// "uncompressed block" (valid LZX that needs no compressor). Each member gets its own
// folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cabtest {

struct RawMember {
    std::string name;  // stored as given (bytes)
    std::string data;
    uint16_t date = (45 << 9) | (6 << 5) | 15;  // 2025-06-15
    uint16_t time = (13 << 11) | (30 << 5) | 10;  // 13:30:20
    uint16_t attribs = 0x20;
};

enum class RawFolderKind { Stored, LzxUncompressedBlock, CustomType };

struct RawCabOptions {
    RawFolderKind kind = RawFolderKind::Stored;
    uint16_t customType = 0;     // with CustomType: the folder type field, data stored
    uint8_t versionMajor = 1;
    uint8_t versionMinor = 3;
    bool checksums = true;
};

inline void Put16(std::string* s, uint16_t v) {
    s->push_back(static_cast<char>(v & 0xFF));
    s->push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string* s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void Set32(std::string* s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The cabinet data-block checksum.
inline uint32_t CabChecksum(const std::string& data, uint32_t seed) {
    uint32_t sum = seed;
    size_t i = 0;
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(data[k])); };
    for (; i + 4 <= data.size(); i += 4) sum ^= b(i) | (b(i + 1) << 8) | (b(i + 2) << 16) | (b(i + 3) << 24);
    uint32_t ul = 0;
    switch (data.size() & 3) {
        case 3: ul |= b(i++) << 16; [[fallthrough]];
        case 2: ul |= b(i++) << 8; [[fallthrough]];
        case 1: ul |= b(i); break;
        default: break;
    }
    return sum ^ ul;
}

// The data blocks of one folder: (stored bytes, uncompressed size).
inline std::vector<std::pair<std::string, uint16_t>> FolderBlocks(const std::string& data, const RawCabOptions& o) {
    std::vector<std::pair<std::string, uint16_t>> blocks;
    const size_t kFrame = 32768;
    if (o.kind != RawFolderKind::LzxUncompressedBlock) {
        for (size_t at = 0; at < data.size() || blocks.empty(); at += kFrame) {
            std::string part = data.substr(at, kFrame);
            blocks.emplace_back(part, static_cast<uint16_t>(part.size()));
            if (data.empty()) break;
        }
        return blocks;
    }
    // LZX bit stream: 16-bit little-endian words read from the high bit. Header: 1 bit
    // "no E8 translation" (0), then block type 3 (uncompressed) in 3 bits and the block
    // size in 24 bits: 28 bits, padded to 32. Then R0, R1, R2 (12 bytes, all 1) and the
    // raw bytes, plus one pad byte when the block size is odd. Frames are 32768 bytes;
    // each data block holds one frame.
    uint32_t bits = (0u << 27) | (3u << 24) | static_cast<uint32_t>(data.size() & 0xFFFFFF);
    bits <<= 4;  // 28 bits at the top of 32
    std::string stream;
    Put16(&stream, static_cast<uint16_t>(bits >> 16));
    Put16(&stream, static_cast<uint16_t>(bits & 0xFFFF));
    for (int r = 0; r < 3; ++r) Put32(&stream, 1);
    size_t headerBytes = stream.size();
    for (size_t at = 0; at < data.size(); at += kFrame) {
        std::string frame = data.substr(at, kFrame);
        std::string block = at == 0 ? stream.substr(0, headerBytes) + frame : frame;
        if (at + kFrame >= data.size() && (data.size() & 1)) block.push_back('\0');
        blocks.emplace_back(block, static_cast<uint16_t>(frame.size()));
    }
    return blocks;
}

inline std::string BuildRawCab(const std::vector<RawMember>& members, const RawCabOptions& o = {}) {
    uint16_t type = o.kind == RawFolderKind::Stored ? 0
                    : o.kind == RawFolderKind::LzxUncompressedBlock ? static_cast<uint16_t>(0x0003 | (21 << 8))
                                                                     : o.customType;
    std::string head;
    head += "MSCF";
    Put32(&head, 0);
    Put32(&head, 0);  // cbCabinet, set at the end
    Put32(&head, 0);
    Put32(&head, 0);  // coffFiles, set below
    Put32(&head, 0);
    head.push_back(static_cast<char>(o.versionMinor));
    head.push_back(static_cast<char>(o.versionMajor));
    Put16(&head, static_cast<uint16_t>(members.size()));  // one folder per member
    Put16(&head, static_cast<uint16_t>(members.size()));
    Put16(&head, 0);   // flags
    Put16(&head, 0x4E56);  // set id
    Put16(&head, 0);
    const size_t folderTable = head.size();
    for (size_t i = 0; i < members.size(); ++i) {
        Put32(&head, 0);
        Put16(&head, 0);
        Put16(&head, type);
    }
    Set32(&head, 16, static_cast<uint32_t>(head.size()));
    for (size_t i = 0; i < members.size(); ++i) {
        Put32(&head, static_cast<uint32_t>(members[i].data.size()));
        Put32(&head, 0);
        Put16(&head, static_cast<uint16_t>(i));
        Put16(&head, members[i].date);
        Put16(&head, members[i].time);
        Put16(&head, members[i].attribs);
        head += members[i].name;
        head.push_back('\0');
    }
    std::string cab = head;
    for (size_t i = 0; i < members.size(); ++i) {
        auto blocks = FolderBlocks(members[i].data, o);
        Set32(&cab, folderTable + 8 * i, static_cast<uint32_t>(cab.size()));
        cab[folderTable + 8 * i + 4] = static_cast<char>(blocks.size() & 0xFF);
        cab[folderTable + 8 * i + 5] = static_cast<char>(blocks.size() >> 8);
        for (const auto& [bytes, uncompressed] : blocks) {
            std::string sizes;
            Put16(&sizes, static_cast<uint16_t>(bytes.size()));
            Put16(&sizes, uncompressed);
            uint32_t sum = o.checksums ? CabChecksum(sizes, CabChecksum(bytes, 0)) : 0;
            Put32(&cab, sum);
            cab += sizes;
            cab += bytes;
        }
    }
    Set32(&cab, 8, static_cast<uint32_t>(cab.size()));
    return cab;
}

}  // namespace cabtest
