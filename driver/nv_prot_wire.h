// What nv_prot and the protection service exchange over the port "\NV_Prot_Port". The
// layouts are fixed (little-endian, no pointers) and the same for the 32-bit and the 64-bit
// driver; the filter manager puts its own 16-byte header in front of every message and reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvprot {

inline constexpr char16_t kPortName[] = u"\\NV_Prot_Port";

// What the driver asks about.
enum ActionCode : uint32_t {
    kActionDelete = 1,
    kActionRename = 2,        // rename or move of a file
    kActionWrite = 4,         // open for writing (append data)
    kActionFolderRename = 8,  // rename or move of a folder
    kActionHardLink = 16,
};

inline constexpr size_t kScanNameBytes = 2048;  // 1024 UTF-16 units

// Driver -> service: one question. The name is not terminated; bytes after NameLength are 0.
struct ScanRequest {
    uint32_t Reserved1;
    uint32_t Reserved2;
    uint32_t NameLength;  // bytes, at most kScanNameBytes
    char16_t Name[kScanNameBytes / 2];
    uint32_t ProcessId;
    uint8_t Reserved3;
    uint8_t Padding[3];
    uint32_t UserHash;  // Hash32 of the requesting user's SID text
    uint32_t Action;    // ActionCode
    uint8_t Reserved4[16];
};
static_assert(sizeof(ScanRequest) == 2092);
static_assert(offsetof(ScanRequest, NameLength) == 8);
static_assert(offsetof(ScanRequest, Name) == 12);
static_assert(offsetof(ScanRequest, ProcessId) == 2060);
static_assert(offsetof(ScanRequest, UserHash) == 2068);
static_assert(offsetof(ScanRequest, Action) == 2072);

// Service -> driver: the answer. 0 denies, anything else allows.
struct ScanReply {
    uint8_t SafeToDelete;
};
static_assert(sizeof(ScanReply) == 1);

inline constexpr uint32_t kCommandSetUserState = 1;

// A user whose tray agent logged in (Enabled 1) or left (0).
struct UserRecord {
    uint32_t Enabled;
    uint32_t SidLength;  // not read by the driver
    char Sid[128];       // single-byte SID text, zero-padded
    uint32_t UserHash;
    uint8_t ClientIndex;
    uint8_t Padding[3];
    uint32_t TrayProcessId;  // not read by the driver
};
static_assert(sizeof(UserRecord) == 148);
static_assert(offsetof(UserRecord, Sid) == 8);
static_assert(offsetof(UserRecord, UserHash) == 136);
static_assert(offsetof(UserRecord, ClientIndex) == 140);

// Service -> driver through FilterSendMessage. The service sends kUserCommandSentSize bytes
// (the record padded with zeros to 1024 data bytes); the driver needs the first
// sizeof(UserCommand) of them.
struct UserCommand {
    uint32_t Command;
    uint32_t Reserved;    // not read by the driver
    uint32_t DataLength;  // not read by the driver
    UserRecord Record;
};
static_assert(sizeof(UserCommand) == 160);
static_assert(offsetof(UserCommand, Record) == 12);
inline constexpr size_t kUserCommandSentSize = 12 + 1024;

}  // namespace nvprot
