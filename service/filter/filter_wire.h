// The messages of the filter port "\NV_Prot_Port", as the service sees them (little-endian,
// the same for the 32-bit and the 64-bit driver):
//
//   request   the buffer given to FilterGetMessage, 2108 bytes: the filter manager's 16-byte
//             message header (reply length, padding, message id) and the driver's 2092-byte
//             ScanRequest (two reserved words, name length in bytes, 2048 bytes of UTF-16
//             name, process id, a reserved byte and padding, user hash, action, 16 reserved
//             bytes);
//   reply     17 bytes: the reply header (status 0, padding, the message id) and one byte,
//             SafeToDelete: 1 lets the operation pass, 0 denies it;
//   command   1036 bytes for FilterSendMessage: command 1 (set user state), a reserved word,
//             the data length 148, then 1024 bytes holding the 148-byte UserRecord.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "service/ipc/user_record.h"

namespace nv {

inline constexpr std::size_t kFilterMessageHeaderSize = 16;
inline constexpr std::size_t kScanRequestSize = 2092;
inline constexpr std::size_t kScanMessageSize = kFilterMessageHeaderSize + kScanRequestSize;  // 2108
inline constexpr std::size_t kScanNameField = 2048;  // bytes: at most 1024 UTF-16 characters
inline constexpr std::size_t kScanReplySize = 17;
inline constexpr std::size_t kUserCommandSize = 1036;
inline constexpr uint32_t kUserCommandSetUserState = 1;

// Offsets in the 2108-byte request buffer.
inline constexpr std::size_t kOffMessageId = 8;
inline constexpr std::size_t kOffNameLength = 24;
inline constexpr std::size_t kOffName = 28;
inline constexpr std::size_t kOffProcessId = 2076;
inline constexpr std::size_t kOffUserHash = 2084;
inline constexpr std::size_t kOffAction = 2088;
static_assert(kOffName + kScanNameField == kOffProcessId);

// One request as the driver sent it. The name is the device path
// ("\Device\HarddiskVolume3\x\a.txt"), converted to UTF-8.
struct ScanMessage {
    uint64_t messageId = 0;
    std::string deviceName;
    uint32_t processId = 0;
    uint32_t userHash = 0;
    uint32_t action = 0;
};

// Reads a request buffer of any length: fields that lie past its end read as 0, the name
// never reaches past the name field or the buffer, an odd byte count drops its last byte,
// and UTF-16 that does not pair up becomes U+FFFD.
ScanMessage ParseScanMessage(std::span<const uint8_t> buffer);

// UTF-16LE bytes as UTF-8.
std::string Utf16LeToUtf8(std::span<const uint8_t> bytes);

// The reply to a message: header with status 0 and the message id, then SafeToDelete.
std::array<uint8_t, kScanReplySize> MakeScanReply(uint64_t messageId, bool safeToDelete);

// The set-user-state command carrying a record.
std::array<uint8_t, kUserCommandSize> MakeUserCommand(const UserRecord& record);

}  // namespace nv
