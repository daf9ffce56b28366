// The browser's pipe is outside input: cut a byte stream into messages and parse each. What
// parses as an event must keep its method, parameters and session in a command's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/browser/cdp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Base64 of binary data: what decodes encodes back to the same text.
    if (auto decoded = win::cdp::DecodeBase64(bytes)) {
        if (win::cdp::EncodeBase64(*decoded) != bytes) std::abort();
    }
    win::cdp::FrameSplitter splitter(4096);
    std::vector<std::string> frames;
    // Fed in two pieces, as reads from a pipe come; the stream's last message ends at its end.
    const size_t half = size / 2;
    bool ok = splitter.Append(bytes.substr(0, half), frames) && splitter.Append(bytes.substr(half), frames);
    if (ok) splitter.Append(std::string_view("\0", 1), frames);
    for (const auto& frame : frames) {
        auto message = win::cdp::ParseMessage(frame);
        if (!message) continue;
        if (message->kind != win::cdp::Message::Kind::Event) continue;
        const auto text = win::cdp::FormatCommand(7, message->method, message->payload, message->sessionId);
        const auto command = win::cdp::Json::parse(text, nullptr, false);
        if (!command.is_object() || command.value("id", 0) != 7 || command.value("method", "") != message->method ||
            command.value("sessionId", "") != message->sessionId || command["params"] != message->payload) {
            std::abort();
        }
    }
    return 0;
}
