/*
 * Encodes and decodes the byte layouts of the filter port's messages: requests are read field by
 * field at fixed offsets with bounds checks, and replies and commands are built in zeroed
 * fixed-size arrays, so reserved bytes and padding are 0. The UTF-16 name of a request becomes
 * UTF-8 through AppendUtf8.
 */
#include "service/filter/filter_wire.h"

#include <algorithm>
#include <cstring>

namespace nv {
namespace {

template <typename T>
T ReadAt(std::span<const uint8_t> buffer, std::size_t offset) {
    T value{};
    // Checking the offset first keeps the subtraction from wrapping: in a 2080-byte buffer, the
    // uint32 at 2084 reads as 0.
    if (offset <= buffer.size() && buffer.size() - offset >= sizeof(T)) std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void WriteAt(uint8_t* out, std::size_t offset, T value) {
    // No bounds check; every caller writes at fixed offsets inside its own array.
    std::memcpy(out + offset, &value, sizeof(T));
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Example: U+00E9 gives 0xC3 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string Utf16LeToUtf8(std::span<const uint8_t> bytes) {
    std::string out;
    // Half the byte count is a lower bound, since each UTF-16 unit gives at least one byte.
    out.reserve(bytes.size() / 2);
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        uint32_t unit = static_cast<uint32_t>(bytes[2 * i]) | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            uint32_t low = static_cast<uint32_t>(bytes[2 * i + 2]) | (static_cast<uint32_t>(bytes[2 * i + 3]) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600,
                // written as four bytes.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return out;
}

ScanMessage ParseScanMessage(std::span<const uint8_t> buffer) {
    ScanMessage message;
    message.messageId = ReadAt<uint64_t>(buffer, kOffMessageId);
    message.processId = ReadAt<uint32_t>(buffer, kOffProcessId);
    message.userHash = ReadAt<uint32_t>(buffer, kOffUserHash);
    message.action = ReadAt<uint32_t>(buffer, kOffAction);
    std::size_t nameBytes = ReadAt<uint32_t>(buffer, kOffNameLength);
    // Example: a claimed length of 5000 in a full 2108-byte buffer is cut to 2048, which fits the
    // 2080 bytes after offset 28; a length of 7 then drops to 6, three characters.
    nameBytes = std::min(nameBytes, kScanNameField);
    if (buffer.size() <= kOffName) {
        nameBytes = 0;
    } else {
        nameBytes = std::min(nameBytes, buffer.size() - kOffName);
    }
    nameBytes &= ~static_cast<std::size_t>(1);
    if (nameBytes > 0) message.deviceName = Utf16LeToUtf8(buffer.subspan(kOffName, nameBytes));
    return message;
}

std::array<uint8_t, kScanReplySize> MakeScanReply(uint64_t messageId, bool safeToDelete) {
    std::array<uint8_t, kScanReplySize> reply{};
    // Bytes 0 to 7, status and padding, stay 0.
    WriteAt<uint64_t>(reply.data(), 8, messageId);
    reply[16] = safeToDelete ? 1 : 0;
    return reply;
}

std::array<uint8_t, kUserCommandSize> MakeUserCommand(const UserRecord& record) {
    std::array<uint8_t, kUserCommandSize> command{};
    WriteAt<uint32_t>(command.data(), 0, kUserCommandSetUserState);
    // Bytes 4 to 7 stay 0 as the reserved word, and the bytes after the record stay 0.
    WriteAt<uint32_t>(command.data(), 8, static_cast<uint32_t>(sizeof(UserRecord)));
    std::memcpy(command.data() + 12, &record, sizeof(UserRecord));
    return command;
}

}  // namespace nv
