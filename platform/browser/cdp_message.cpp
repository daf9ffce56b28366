/*
 * Converts between protocol text and Message values. ParseMessage sorts a JSON object into a
 * reply, an error or an event by whether it carries an integer id and which member goes with it.
 * FormatCommand builds the outgoing text. FrameSplitter keeps the unfinished tail of the byte
 * stream between Append calls, and the Base64 helpers convert binary payloads.
 */
#include "platform/browser/cdp_message.h"

namespace win::cdp {
namespace {

// An empty string for a missing or non-string member, so callers test emptiness only.
std::string StringMember(const Json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// {"message":"Not found","data":"x"} gives "Not found (x)". A non-object, or an object with
// neither text, falls back to the raw JSON dump.
std::string ErrorText(const Json& error) {
    if (!error.is_object()) return error.dump();
    std::string text = StringMember(error, "message");
    auto data = error.find("data");
    if (data != error.end() && data->is_string()) text += " (" + data->get<std::string>() + ")";
    return text.empty() ? error.dump() : text;
}

}  // namespace

std::optional<Message> ParseMessage(std::string_view text) {
    // With exceptions off, bad JSON yields a discarded value, which is not an object, so it is
    // rejected below.
    Json json = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    Message message;
    message.sessionId = StringMember(json, "sessionId");
    auto id = json.find("id");
    // An id makes it a reply or an error, never an event; "error" is checked first, so an object
    // with both members counts as an error.
    if (id != json.end()) {
        if (!id->is_number_integer()) return std::nullopt;
        message.id = id->get<int64_t>();
        if (auto error = json.find("error"); error != json.end()) {
            message.kind = Message::Kind::Error;
            // The text is built before the error object is moved into payload.
            message.errorText = ErrorText(*error);
            message.payload = std::move(*error);
            return message;
        }
        auto result = json.find("result");
        if (result == json.end()) return std::nullopt;
        message.kind = Message::Kind::Reply;
        message.payload = std::move(*result);
        return message;
    }
    message.method = StringMember(json, "method");
    if (message.method.empty()) return std::nullopt;
    message.kind = Message::Kind::Event;
    if (auto params = json.find("params"); params != json.end()) message.payload = std::move(*params);
    // A missing or non-object params becomes an empty object, so event handlers can always read
    // payload as an object.
    if (!message.payload.is_object()) message.payload = Json::object();
    return message;
}

std::string FormatCommand(int64_t id, std::string_view method, const Json& params, std::string_view sessionId) {
    Json command{{"id", id}, {"method", method}};
    // A null params is left out of the command entirely.
    if (!params.is_null()) command["params"] = params;
    if (!sessionId.empty()) command["sessionId"] = sessionId;
    // Replacing invalid UTF-8 keeps a page's broken text from making the command unsendable.
    return command.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool FrameSplitter::Append(std::string_view bytes, std::vector<std::string>& frames) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\0');
        const size_t take = end == std::string_view::npos ? bytes.size() : end;
        // The limit is checked before appending. On overflow the tail is dropped and false
        // returned, but frames completed earlier in the same call stay in `frames`.
        if (partial_.size() + take > limit_) {
            partial_.clear();
            return false;
        }
        partial_.append(bytes.substr(0, take));
        // No NUL is left in this input, so the tail waits in partial_ for the next Append.
        if (end == std::string_view::npos) break;
        frames.push_back(std::move(partial_));
        partial_.clear();
        bytes.remove_prefix(end + 1);
    }
    return true;
}

namespace {
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each character of the standard alphabet to 0..63 and everything else, including '=', to -1.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
    // Only whole groups of four are taken, so an empty input decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int fill = 0;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            int v = Base64Value(c);
            // '=' is accepted only in the last group's third or fourth place and counts as zero;
            // once fill starts, any other character fails. Fill 2 leaves one byte, fill 1 leaves
            // two.
            if (c == '=' && last && j >= 2 && (fill > 0 || j == 2 || text[i + 3] == '=')) {
                ++fill;
                v = 0;
            } else if (v < 0 || fill > 0) {
                return std::nullopt;
            }
            group = group << 6 | static_cast<uint32_t>(v);
        }
        // The 24-bit group always yields its top byte; the fill decides whether the lower two
        // follow.
        out += static_cast<char>(group >> 16);
        if (fill < 2) out += static_cast<char>(group >> 8 & 0xFF);
        if (fill < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

std::string EncodeBase64(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three bytes: 5 bytes give 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
        out += kBase64Digits[group >> 18 & 63];
        out += kBase64Digits[group >> 12 & 63];
        // Bytes beyond the input count as zero in the group, and their places become '=': a last
        // group of one byte gives two digits and "==".
        out += i + 1 < bytes.size() ? kBase64Digits[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64Digits[group & 63] : '=';
    }
    return out;
}

}  // namespace win::cdp
