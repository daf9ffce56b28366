/*
 * Encodes and decodes the control socket's request and answer datagrams: a 4-byte little-endian
 * word (op or result) followed by raw text. The host parses requests strictly with ParseRequest
 * and replies with EncodeAnswer, which caps the text so that ParseAnswer on the client accepts it.
 */
#include "platform/fltmgr/wire/control_protocol.h"

#include <algorithm>

namespace win::flt {
namespace {

// Little-endian whatever the machine's byte order: 3 becomes 03 00 00 00, and Get32 reads it back
// the same way.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<uint8_t> EncodeRequest(const ControlRequest& request) {
    std::vector<uint8_t> out;
    Put32(out, static_cast<uint32_t>(request.op));
    out.insert(out.end(), request.argument.begin(), request.argument.end());
    return out;
}

std::optional<ControlRequest> ParseRequest(std::span<const uint8_t> bytes) {
    // At least the op word and at most 260 bytes, 4 + kMaxControlArgument.
    if (bytes.size() < 4 || bytes.size() > 4 + kMaxControlArgument) return std::nullopt;
    uint32_t op = Get32(bytes.data());
    // Only the five values of ControlOp pass, so the cast below always gives a named op.
    if (op < 1 || op > 5) return std::nullopt;
    ControlRequest request;
    request.op = static_cast<ControlOp>(op);
    request.argument.assign(bytes.begin() + 4, bytes.end());
    for (unsigned char c : request.argument) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return std::nullopt;
    }
    bool needsName = request.op != ControlOp::Volumes && request.op != ControlOp::Ports;
    // Volumes and Ports take no argument and the others need one: Load with "" (true == true) and
    // Volumes with "x" (false == false) are both refused.
    if (needsName == request.argument.empty()) return std::nullopt;
    return request;
}

std::vector<uint8_t> EncodeAnswer(const ControlAnswer& answer) {
    std::vector<uint8_t> out;
    Put32(out, static_cast<uint32_t>(answer.result));
    // Text beyond kMaxControlAnswer is cut so the datagram stays within what ParseAnswer accepts.
    size_t n = std::min(answer.text.size(), kMaxControlAnswer);
    out.insert(out.end(), answer.text.begin(), answer.text.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

std::optional<ControlAnswer> ParseAnswer(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4 || bytes.size() > 4 + kMaxControlAnswer) return std::nullopt;
    ControlAnswer answer;
    // The result is taken as raw bits, and the text is not checked.
    answer.result = static_cast<int32_t>(Get32(bytes.data()));
    answer.text.assign(bytes.begin() + 4, bytes.end());
    return answer;
}

}  // namespace win::flt
