// The host's control socket (SOCK_SEQPACKET at run/fltmgr/control): one request datagram,
// one answer datagram.
//   request: op (4 bytes, little-endian), then the argument (a service name, UTF-8, at most
//            256 bytes)
//   answer:  HRESULT (4 bytes), then text (volumes: "C:\t\Device\HarddiskVolume3\t/dir\n"
//            per attached drive; query: the host's pid when the driver is loaded, else empty;
//            ports: "\NV_Prot_Port\t<pid>\t<messages>\t<p50 us>\t<p99 us>\n" per connected
//            client of a communication port)
// Only root may connect (the socket is mode 0600 and the host checks SO_PEERCRED).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace win::flt {

enum class ControlOp : uint32_t { Load = 1, Unload = 2, Volumes = 3, Query = 4, Ports = 5 };

struct ControlRequest {
    ControlOp op = ControlOp::Volumes;
    std::string argument;
};
struct ControlAnswer {
    int32_t result = 0;
    std::string text;
};

inline constexpr size_t kMaxControlArgument = 256;
inline constexpr size_t kMaxControlAnswer = 60 * 1024;

std::vector<uint8_t> EncodeRequest(const ControlRequest& request);
// nullopt for an unknown op, an oversized or malformed argument (a service name has no
// control characters, '/' or '\').
std::optional<ControlRequest> ParseRequest(std::span<const uint8_t> bytes);
std::vector<uint8_t> EncodeAnswer(const ControlAnswer& answer);
std::optional<ControlAnswer> ParseAnswer(std::span<const uint8_t> bytes);

}  // namespace win::flt
