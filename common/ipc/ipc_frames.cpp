/*
 * Builds frames, refuses texts that cannot be framed, splits one pipe read into frame texts, and
 * cuts an outgoing queue into writes of whole frames. The reader and the chunker both end a frame
 * at the first end marker after its start marker, so a text may hold the start marker but never
 * the end marker. Nothing is kept between reads or writes.
 */
#include "common/ipc/ipc_frames.h"

#include <utility>

namespace nv {

std::string MakeIPCFrame(std::string_view text) {
    std::string frame;
    frame.reserve(kIPCStartMarker.size() + text.size() + kIPCEndMarker.size());
    frame.append(kIPCStartMarker).append(text).append(kIPCEndMarker);
    return frame;
}

const char* IPCTextProblem(std::string_view text) {
    // kIPCTextMax is 16384 - 6 - 6 = 16372, so a text that passes always frames to at most one
    // write.
    if (text.size() > kIPCTextMax) return "longer than one pipe write";
    if (text.find('\0') != std::string_view::npos) return "contains a NUL byte";
    if (text.find(kIPCEndMarker) != std::string_view::npos) return "contains the end marker";
    return nullptr;
}

std::size_t TakeIPCFrames(std::string_view bytesRead, const std::function<void(std::string_view)>& onMessage) {
    // Without a NUL, find gives npos and substr keeps the whole read.
    std::string_view buffer = bytesRead.substr(0, bytesRead.find('\0'));
    std::size_t pos = 0;
    while (pos < buffer.size()) {
        // A partial marker such as "@IPC" compares unequal, so it ends the loop and is thrown
        // away.
        if (buffer.compare(pos, kIPCStartMarker.size(), kIPCStartMarker) != 0) break;
        std::size_t textStart = pos + kIPCStartMarker.size();
        std::size_t end = buffer.find(kIPCEndMarker, textStart);
        if (end == std::string_view::npos) break;
        pos = end + kIPCEndMarker.size();
        onMessage(buffer.substr(textStart, end - textStart));
    }
    // Counts from the full read, so bytes after a NUL are included: "@IPCS@a@IPCE@\r\n" stops at
    // 13 of 15 and returns 2.
    return bytesRead.size() - pos;
}

std::string NextIPCChunk(std::string& queue, std::size_t* dropped) {
    if (dropped != nullptr) *dropped = 0;
    for (;;) {
        if (queue.size() <= kIPCWriteMax) return std::exchange(queue, std::string());
        // Frame boundaries follow the end markers: a text may hold the start marker, never
        // the end marker.
        std::size_t cut = 0;
        while (cut < queue.size()) {
            // Searching past the front start marker keeps "@IPCS@@IPCE@" one frame.
            std::size_t end = queue.find(kIPCEndMarker, cut + kIPCStartMarker.size());
            // A tail without an end marker counts as one frame reaching the queue's end.
            std::size_t next = end == std::string::npos ? queue.size() : end + kIPCEndMarker.size();
            if (next > kIPCWriteMax) break;
            cut = next;
        }
        if (cut > 0) {
            std::string chunk = queue.substr(0, cut);
            queue.erase(0, cut);
            return chunk;
        }
        // The front frame alone does not fit a write: drop it rather than stall the queue.
        std::size_t end = queue.find(kIPCEndMarker, kIPCStartMarker.size());
        std::size_t frameEnd = end == std::string::npos ? queue.size() : end + kIPCEndMarker.size();
        if (dropped != nullptr) *dropped += frameEnd;
        queue.erase(0, frameEnd);
    }
}

std::string IPCLogText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\r') {
            out += "#13";
        } else if (c == '\n') {
            out += "#10";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace nv
