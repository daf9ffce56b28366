// The texts of the pipe "HCService": lines of the form key=value separated by CR LF, the
// first with the key "type". No line is escaped, so a value never holds CR or LF. The tray
// agent writes these messages and the service reads them.
#pragma once

#include <string>
#include <string_view>

namespace nv {

inline constexpr std::string_view kLineEnd = "\r\n";

// The value of the first line whose part before its first "=" equals key (case-sensitive);
// "" when there is none. Lines end at CR LF, and at a lone CR or LF as well.
std::string_view MessageValue(std::string_view text, std::string_view key);

// The tray's messages: "login" and "logoff" end every line with CR LF; the answer's last
// line has none.
std::string LoginText(std::string_view sid, std::string_view userDir, std::string_view clientPid);
std::string AnswerText(std::string_view cid, std::string_view sid, std::string_view qid, std::string_view answer);
std::string LogoffText(std::string_view sid, std::string_view cid);

}  // namespace nv
