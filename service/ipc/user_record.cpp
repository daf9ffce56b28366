/*
 * Builds the driver's user record from a tray's log-in data and reads its SID text back, keeping
 * the SID within kUserRecordSidMax bytes on the way in and on the way out.
 */
#include "service/ipc/user_record.h"

#include <algorithm>
#include <cstring>

namespace nv {

UserRecord MakeUserRecord(bool enabled, std::string_view sid, uint32_t userHash, int cid, int32_t trayPid) {
    UserRecord record;
    record.enabled = enabled ? 1 : 0;
    std::size_t n = std::min(sid.size(), kUserRecordSidMax);
    std::memcpy(record.sid, sid.data(), n);  // the rest of the field stays zero
    record.sidLength = static_cast<uint32_t>(n);
    record.userHash = userHash;
    record.clientIndex = static_cast<uint8_t>(cid & 0xFF);
    record.trayPid = static_cast<uint32_t>(trayPid);
    return record;
}

std::string_view RecordSid(const UserRecord& record) {
    // The length is clamped again, so a sidLength above 127 still reads only inside the field.
    return std::string_view(record.sid, std::min<std::size_t>(record.sidLength, kUserRecordSidMax));
}

}  // namespace nv
