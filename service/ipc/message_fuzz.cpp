// Fuzzes what the service reads from a tray: the frames of one pipe read, each message's
// kind and values, the log-in with its "clientPID", the answer, and the driver record built
// from a log-in's SID. Whatever a local process writes, values never span lines, a log-in is
// valid only with a decimal 32-bit "clientPID", and the record never holds more than its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/defs/hash32.h"
#include "common/ipc/ipc_frames.h"
#include "service/ipc/message_text.h"
#include "service/ipc/user_record.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}

void OneMessage(std::string_view text) {
    for (std::string_view key : {"type", "sid", "userDir", "clientPID", "cid", "qid", "answer"}) {
        std::string_view value = nv::MessageValue(text, key);
        Check(value.find('\r') == std::string_view::npos && value.find('\n') == std::string_view::npos);
        if (!value.empty()) Check(value.data() >= text.data() && value.data() + value.size() <= text.data() + text.size());
    }
    (void)nv::KindOfTrayMessage(text);
    bool denies = nv::AnswerDenies(text);
    Check(denies == (nv::MessageValue(text, "answer") == "protect"));

    std::string why;
    auto login = nv::ParseLogin(text, &why);
    std::string_view pid = nv::MessageValue(text, "clientPID");
    if (login) {
        Check(why.empty());
        Check(nv::ParseDecimal32(pid) == login->clientPid);
        Check(pid.find_first_not_of("+-0123456789") == std::string_view::npos);
        // A valid log-in composes again to the same values.
        auto again = nv::ParseLogin(nv::LoginText(login->sid, login->userDir, std::to_string(login->clientPid)));
        Check(again && again->sid == login->sid && again->userDir == login->userDir &&
              again->clientPid == login->clientPid);
        nv::UserRecord record = nv::MakeUserRecord(true, login->sid, nv::Hash32(login->sid), login->clientPid,
                                                   login->clientPid);
        Check(record.sidLength <= nv::kUserRecordSidMax);
        Check(record.sid[nv::kUserRecordSidMax] == '\0');
        Check(nv::RecordSid(record) == std::string_view(login->sid).substr(0, nv::kUserRecordSidMax));
    } else {
        Check(!why.empty());
        Check(!nv::ParseDecimal32(pid));
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    nv::TakeIPCFrames(bytes, [](std::string_view text) { OneMessage(text); });
    // The bytes as one message text too, as if a frame had carried them.
    OneMessage(bytes);
    return 0;
}
