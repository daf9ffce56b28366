// The texts the service and the tray agents exchange over the pipe: lines of the form
// key=value separated by CR LF, the first with the key "type". No line is escaped, so a value
// never holds CR or LF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ipc/pipe_messages.h"

namespace nv {

// The kinds of message a tray sends.
enum class TrayMessageKind {
    Login,
    QuestionAnswer,
    Logoff,
    ReloadSettings,  // "user_reload_settings"
    UserInfo,        // "user_info"
    IdleTime,        // "iddle_time"
    Other,           // any other type, and a text without a "type" line
};
TrayMessageKind KindOfTrayMessage(std::string_view text);

// A "login" as the service reads it. clientPid is the decimal "clientPID": a value that is
// missing or not a whole 32-bit number makes the whole log-in invalid.
struct LoginRequest {
    std::string sid;
    std::string userDir;
    int32_t clientPid = 0;
};
// Nothing (and *why set) when the text is not a valid log-in.
std::optional<LoginRequest> ParseLogin(std::string_view text, std::string* why = nullptr);

// A decimal 32-bit number: an optional sign and digits, nothing else.
std::optional<int32_t> ParseDecimal32(std::string_view text);

// "question_answer": deny exactly when "answer" is "protect" (letter case counts).
bool AnswerDenies(std::string_view text);

// "RSSC_CServer2_" followed by the seconds since midnight as upper-case hexadecimal
// without leading zeros.
std::string ServerNameText(uint32_t secondsOfDay);
// The same for the local time of day now, rounded to whole seconds.
std::string CurrentServerName();

// "type=login_answer", "status=ok" or "status=dberror", "cid=N", "serverName=NAME", lines
// joined by CR LF with no line end after the last.
std::string LoginAnswerText(bool definitionsLoaded, int cid, std::string_view serverName);

}  // namespace nv
