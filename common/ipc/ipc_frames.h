// The frames of the pipe transport: "@IPCS@" + text + "@IPCE@". One pipe write carries whole
// frames, at most kIPCWriteMax bytes. A text is single-byte characters without NUL and
// without the end marker, passed through unchanged.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace nv {

inline constexpr std::string_view kIPCStartMarker = "@IPCS@";
inline constexpr std::string_view kIPCEndMarker = "@IPCE@";
inline constexpr std::size_t kIPCWriteMax = 16384;
// The longest text whose frame fits one write.
inline constexpr std::size_t kIPCTextMax = kIPCWriteMax - kIPCStartMarker.size() - kIPCEndMarker.size();

std::string MakeIPCFrame(std::string_view text);

// Why a text cannot be framed (NUL, the end marker, longer than kIPCTextMax), or nullptr
// when it can. Such a text is refused when it is queued, so that it never holds up the
// frames behind it.
const char* IPCTextProblem(std::string_view text);

// Takes the frames of one pipe read, in order: the bytes up to a first NUL, frame after
// frame from the start. Data that does not begin with the start marker, and a last frame
// without its end marker, are thrown away. Every write carries whole frames, so nothing is
// carried over to the next read: a bad write loses only itself. Returns the number of bytes
// thrown away (the part after a NUL included).
std::size_t TakeIPCFrames(std::string_view bytesRead, const std::function<void(std::string_view)>& onMessage);

// The next pipe write of an outgoing queue of frames, taken off the queue: the whole queue
// when it fits one write, else the longest run of whole frames from the front that fits.
// A front frame longer than a write (never queued by us) is dropped and counted in *dropped.
std::string NextIPCChunk(std::string& queue, std::size_t* dropped = nullptr);

// A text as the communication log writes it: CR as "#13", LF as "#10".
std::string IPCLogText(std::string_view text);

}  // namespace nv
