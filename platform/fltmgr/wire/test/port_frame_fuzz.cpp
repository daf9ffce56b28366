// Fuzz target: what the user side parses from the sockets it reads (the port's frames and
// the control socket's answers), and the requests the host parses from any local user.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/fltmgr/wire/control_protocol.h"
#include "platform/fltmgr/wire/port_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    if (auto frame = win::flt::ParseFrame(bytes)) {
        // The payload lies inside the input, and a re-encoded header parses the same.
        if (frame->payload.data() != data + win::flt::kFrameHeaderSize ||
            frame->payload.size() != size - win::flt::kFrameHeaderSize) {
            std::abort();
        }
        uint8_t header[win::flt::kFrameHeaderSize];
        win::flt::EncodeHeader(header, frame->type, frame->status, frame->id, frame->value);
        if (std::memcmp(header, data, sizeof header) != 0) std::abort();
        if (frame->type == win::flt::FrameType::Message && frame->value != 0 &&
            frame->value < win::flt::kReplyHeaderSize) {
            std::abort();
        }
    }
    if (auto answer = win::flt::ParseAnswer(bytes)) {
        if (answer->text.size() + 4 != size) std::abort();
    }
    if (auto request = win::flt::ParseRequest(bytes)) {
        auto again = win::flt::EncodeRequest(*request);
        if (again.size() != size || std::memcmp(again.data(), data, size) != 0) std::abort();
        for (char c : request->argument) {
            if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) std::abort();
        }
    }
    return 0;
}
