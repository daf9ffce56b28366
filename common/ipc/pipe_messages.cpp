/*
 * Builds the tray's key=value message texts by plain concatenation and reads single values back
 * out of a text; the values are put in as given, unescaped.
 */
#include "common/ipc/pipe_messages.h"

namespace nv {

// Scans line by line and returns a view into text, valid only while text lives; a missing key and
// an empty value both give "". Example: for "type=login\r\nsid=S\r\n" and key "sid", the line
// "type=login" fails, CR and LF are skipped, and "S" is returned.
std::string_view MessageValue(std::string_view text, std::string_view key) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos && line.substr(0, eq) == key) return line.substr(eq + 1);
        // CR LF is one line end; a lone CR or LF is one too.
        pos = end;
        // Skipping a CR and then an LF makes CR LF a single end, while LF CR counts as two ends
        // with an empty line between them.
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
    return {};
}

std::string LoginText(std::string_view sid, std::string_view userDir, std::string_view clientPid) {
    std::string text = "type=login\r\nsid=";
    text.append(sid).append("\r\nuserDir=").append(userDir).append("\r\nclientPID=").append(clientPid);
    text += "\r\n";
    return text;
}

std::string AnswerText(std::string_view cid, std::string_view sid, std::string_view qid, std::string_view answer) {
    std::string text = "type=question_answer\r\ncid=";
    text.append(cid).append("\r\nsid=").append(sid).append("\r\nqid=").append(qid).append("\r\nanswer=").append(answer);
    return text;
}

std::string LogoffText(std::string_view sid, std::string_view cid) {
    std::string text = "type=logoff\r\nsid=";
    text.append(sid).append("\r\ncid=").append(cid).append("\r\n");
    return text;
}

}  // namespace nv
