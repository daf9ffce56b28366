// The record with which the service tells the filter driver that a user's tray agent logged
// in (enabled 1) or left (enabled 0). Its layout is the driver's: 148 bytes, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

inline constexpr std::size_t kUserRecordSidField = 128;
// The SID text must leave room for its terminating zero.
inline constexpr std::size_t kUserRecordSidMax = kUserRecordSidField - 1;

struct UserRecord {
    uint32_t enabled = 0;              // 1: the user's tray logged in; 0: it left
    uint32_t sidLength = 0;            // bytes of the SID text (without the zero)
    char sid[kUserRecordSidField] = {};  // single-byte SID text, zero-padded
    uint32_t userHash = 0;             // Hash32 of the SID text, not lower-cased
    uint8_t clientIndex = 0;           // low byte of the tray's client id
    uint8_t padding[3] = {};
    uint32_t trayPid = 0;
};
static_assert(sizeof(UserRecord) == 148);
static_assert(offsetof(UserRecord, sid) == 8);
static_assert(offsetof(UserRecord, userHash) == 136);
static_assert(offsetof(UserRecord, clientIndex) == 140);
static_assert(offsetof(UserRecord, trayPid) == 144);

// A record for a tray. A SID longer than kUserRecordSidMax is never written past the field:
// it is cut there (the service refuses such log-ins before it builds a record).
UserRecord MakeUserRecord(bool enabled, std::string_view sid, uint32_t userHash, int cid, int32_t trayPid);
// The SID text of a record.
std::string_view RecordSid(const UserRecord& record);

// Where the service sends the records: the filter port client implements it (EnableUser of
// the port: the set-user-state command). True when the driver took the record.
class IDriverUserState {
public:
    virtual ~IDriverUserState() = default;
    virtual bool EnableUser(const UserRecord& record) = 0;
};

}  // namespace nv
