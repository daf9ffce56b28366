/*
 * Reads and writes the fixed header of a communication-port frame: six little-endian 32-bit words
 * holding the type, the status, a 64-bit id split low half then high, a value and a reserved zero,
 * followed by the payload. ParseFrame checks the size, the reserved word and the rules of each
 * type before it names the type. EncodeHeader writes the same layout ParseFrame reads.
 */
#include "platform/fltmgr/wire/port_protocol.h"

#include <cstring>

namespace win::flt {
namespace {

uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Write32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<Frame> ParseFrame(std::span<const uint8_t> bytes) {
    if (bytes.size() < kFrameHeaderSize || bytes.size() > kMaxFrame) return std::nullopt;
    const uint8_t* p = bytes.data();
    Frame frame;
    uint32_t type = Read32(p);
    frame.status = static_cast<int32_t>(Read32(p + 4));
    // The id's low word comes first: bytes 8-11 are bits 0-31 and bytes 12-15 are bits 32-63.
    frame.id = static_cast<uint64_t>(Read32(p + 8)) | static_cast<uint64_t>(Read32(p + 12)) << 32;
    frame.value = Read32(p + 16);
    // The reserved word must be zero, as EncodeHeader writes it.
    if (Read32(p + 20) != 0) return std::nullopt;
    // The payload is a view into bytes, valid only as long as the caller's buffer is.
    frame.payload = bytes.subspan(kFrameHeaderSize);
    switch (type) {
        case static_cast<uint32_t>(FrameType::Connect):
            // Connect carries at most 0xFFFF payload bytes, and its id, value and status must all
            // be zero.
            if (frame.payload.size() > 0xFFFF || frame.id != 0 || frame.value != 0 || frame.status != 0) return std::nullopt;
            break;
        case static_cast<uint32_t>(FrameType::ConnectDone):
            if (!frame.payload.empty() || frame.id != 0 || frame.value != 0) return std::nullopt;
            break;
        case static_cast<uint32_t>(FrameType::Message):
            // Every type other than Connect and ConnectDone needs a non-zero id.
            if (frame.id == 0 || frame.status != 0) return std::nullopt;
            // value is either 0 or between kReplyHeaderSize and kMaxPayload + kReplyHeaderSize,
            // both ends included.
            if (frame.value != 0 && (frame.value < kReplyHeaderSize || frame.value > kMaxPayload + kReplyHeaderSize)) {
                return std::nullopt;
            }
            break;
        case static_cast<uint32_t>(FrameType::Reply):
            if (frame.id == 0 || frame.value != 0) return std::nullopt;
            break;
        case static_cast<uint32_t>(FrameType::Send):
            if (frame.id == 0 || frame.status != 0 || frame.value > kMaxPayload) return std::nullopt;
            break;
        case static_cast<uint32_t>(FrameType::SendDone):
            if (frame.id == 0 || frame.value != 0) return std::nullopt;
            break;
        default:
            return std::nullopt;
    }
    // The type is cast only after it matched a case, so a Frame never holds an unknown FrameType.
    frame.type = static_cast<FrameType>(type);
    return frame;
}

void EncodeHeader(uint8_t (&header)[kFrameHeaderSize], FrameType type, int32_t status, uint64_t id, uint32_t value) {
    Write32(header, static_cast<uint32_t>(type));
    Write32(header + 4, static_cast<uint32_t>(status));
    Write32(header + 8, static_cast<uint32_t>(id));
    // id is split the way ParseFrame joins it, low half first.
    Write32(header + 12, static_cast<uint32_t>(id >> 32));
    Write32(header + 16, value);
    Write32(header + 20, 0);
}

}  // namespace win::flt
