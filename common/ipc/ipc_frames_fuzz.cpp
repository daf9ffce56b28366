// Fuzzes the frame reader with the bytes of one pipe read, and the chunker with the frames
// it found: whatever a peer writes, the reader takes only whole frames and accounts for every
// byte, and the frames it took go out again in writes that read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/ipc/ipc_frames.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> messages;
    std::size_t taken = 0;
    std::size_t thrownAway = nv::TakeIPCFrames(bytes, [&](std::string_view text) {
        Check(text.find(nv::kIPCEndMarker) == std::string_view::npos);
        Check(text.find('\0') == std::string_view::npos);
        messages.emplace_back(text);
        taken += text.size() + nv::kIPCStartMarker.size() + nv::kIPCEndMarker.size();
    });
    Check(taken + thrownAway == size);
    if (thrownAway == 0) Check(bytes.substr(0, taken).find('\0') == std::string_view::npos);

    // Queue what was read and send it again: every write is whole frames that fit, and the
    // reader gets back the same texts in the same order.
    std::string queue;
    for (const auto& m : messages) {
        if (nv::IPCTextProblem(m) == nullptr) queue += nv::MakeIPCFrame(m);
    }
    std::vector<std::string> again;
    while (!queue.empty()) {
        std::size_t dropped = 1;
        std::string chunk = nv::NextIPCChunk(queue, &dropped);
        Check(dropped == 0);
        Check(chunk.size() <= nv::kIPCWriteMax);
        Check(!chunk.empty());
        Check(nv::TakeIPCFrames(chunk, [&](std::string_view t) { again.emplace_back(t); }) == 0);
    }
    std::vector<std::string> sendable;
    for (const auto& m : messages) {
        if (nv::IPCTextProblem(m) == nullptr) sendable.push_back(m);
    }
    Check(again == sendable);
    return 0;
}
