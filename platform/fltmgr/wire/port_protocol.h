// What travels between the host (the driver's side) and a user-mode client of a
// communication port. A connection has two SOCK_SEQPACKET Unix sockets, one frame per
// datagram:
//  - the control socket, which the client connects to the port's socket file with:
//      client -> host   Connect      payload: the connection context (at most 65535 bytes)
//      host -> client   ConnectDone  status: the NTSTATUS of the driver's connect callback;
//                                    on success it carries the message socket (SCM_RIGHTS)
//      client -> host   Send         id: sequence; value: output buffer size; payload: input
//      host -> client   SendDone     id: sequence; status; payload: the output
//  - the message socket, for the driver's questions and their answers:
//      host -> client   Message      id: message id; value: expected reply length including
//                                    the 16-byte FILTER_REPLY_HEADER (0: no reply); payload
//      client -> host   Reply        id: message id; status; payload: the reply data
// Keeping questions apart from the rest lets the threads that wait for them read the socket
// themselves: a sending driver thread takes its own answer, a client's waiting thread its own
// question, with no thread in between. Either end closing its control socket ends the
// connection.
//
// Every frame starts with a 24-byte little-endian header: type (4), status (4), id (8),
// value (4), reserved (4, zero).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace win::flt {

enum class FrameType : uint32_t {
    Connect = 1,
    ConnectDone = 2,
    Message = 3,
    Reply = 4,
    Send = 5,
    SendDone = 6,
};

inline constexpr size_t kFrameHeaderSize = 24;
// The largest payload a frame carries (messages, replies, sends and their output).
inline constexpr size_t kMaxPayload = 64 * 1024;
inline constexpr size_t kMaxFrame = kFrameHeaderSize + kMaxPayload;
inline constexpr size_t kReplyHeaderSize = 16;  // FILTER_REPLY_HEADER / FILTER_MESSAGE_HEADER

struct Frame {
    FrameType type = FrameType::Connect;
    int32_t status = 0;
    uint64_t id = 0;
    uint32_t value = 0;
    std::span<const uint8_t> payload;  // points into the parsed buffer
};

// Checks a received datagram; nullopt for anything that is not a well-formed frame.
std::optional<Frame> ParseFrame(std::span<const uint8_t> bytes);
// The header of a frame with `payloadSize` bytes following.
void EncodeHeader(uint8_t (&header)[kFrameHeaderSize], FrameType type, int32_t status, uint64_t id, uint32_t value);

}  // namespace win::flt
