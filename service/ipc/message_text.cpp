/*
 * Reads and builds the key=value texts of the tray pipe: it classifies a message by its type,
 * parses a log-in's values, and composes the server name and the log-in answer sent back.
 */
#include "service/ipc/message_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

namespace nv {

TrayMessageKind KindOfTrayMessage(std::string_view text) {
    std::string_view type = MessageValue(text, "type");
    if (type == "login") return TrayMessageKind::Login;
    if (type == "question_answer") return TrayMessageKind::QuestionAnswer;
    if (type == "logoff") return TrayMessageKind::Logoff;
    if (type == "user_reload_settings") return TrayMessageKind::ReloadSettings;
    if (type == "user_info") return TrayMessageKind::UserInfo;
    if (type == "iddle_time") return TrayMessageKind::IdleTime;
    return TrayMessageKind::Other;
}

std::optional<int32_t> ParseDecimal32(std::string_view text) {
    std::size_t start = 0;
    bool negative = false;
    // One leading sign is allowed, but "+" or "-" alone leaves no digits and fails.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        start = 1;
    }
    std::string_view digits = text.substr(start);
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Stopping once the value exceeds 2^31 keeps it far from int64 overflow. 2^31 itself
        // passes here only so that "-2147483648" works; the INT32_MAX check below rejects it when
        // positive.
        if (value > int64_t{1} << 31) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<LoginRequest> ParseLogin(std::string_view text, std::string* why) {
    LoginRequest login;
    // sid and userDir are taken as they are, empty when missing; only clientPID can make the
    // log-in fail.
    login.sid = std::string(MessageValue(text, "sid"));
    login.userDir = std::string(MessageValue(text, "userDir"));
    std::string_view pid = MessageValue(text, "clientPID");
    auto number = ParseDecimal32(pid);
    if (!number) {
        // Only the first 32 characters of the bad value are quoted.
        if (why != nullptr) *why = "clientPID \"" + std::string(pid.substr(0, 32)) + "\" is not a decimal number";
        return std::nullopt;
    }
    login.clientPid = *number;
    return login;
}

bool AnswerDenies(std::string_view text) { return MessageValue(text, "answer") == "protect"; }

std::string ServerNameText(uint32_t secondsOfDay) {
    char hex[16];
    auto [end, ec] = std::to_chars(hex, hex + sizeof hex, secondsOfDay, 16);
    std::string name = "RSSC_CServer2_";
    // to_chars writes lower-case digits, which are raised here: 3600 gives "e10", so the name ends
    // in "E10", and 0 gives "0".
    for (char* p = hex; p < end; ++p) name += static_cast<char>(*p >= 'a' ? *p - 'a' + 'A' : *p);
    return name;
}

std::string CurrentServerName() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    double fraction = duration<double>(now.time_since_epoch()).count();
    fraction -= std::floor(fraction);
    // The sub-second part of the epoch time is added to the local time of day before rounding. For
    // example, 13:05:07.6 gives 47107.6, which rounds to 47108, hex B804, and 23:59:59.6 rounds up
    // to 86400.
    double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction;
    return ServerNameText(static_cast<uint32_t>(std::lround(seconds)));
}

std::string LoginAnswerText(bool definitionsLoaded, int cid, std::string_view serverName) {
    std::string text = "type=login_answer\r\nstatus=";
    text += definitionsLoaded ? "ok" : "dberror";
    text += "\r\ncid=" + std::to_string(cid) + "\r\nserverName=";
    text += serverName;
    return text;
}

}  // namespace nv
