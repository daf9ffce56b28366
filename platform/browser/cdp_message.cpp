#include "platform/browser/cdp_message.h"

namespace win::cdp {
namespace {

std::string StringMember(const Json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string ErrorText(const Json& error) {
    if (!error.is_object()) return error.dump();
    std::string text = StringMember(error, "message");
    auto data = error.find("data");
    if (data != error.end() && data->is_string()) text += " (" + data->get<std::string>() + ")";
    return text.empty() ? error.dump() : text;
}

}  // namespace

std::optional<Message> ParseMessage(std::string_view text) {
    Json json = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    Message message;
    message.sessionId = StringMember(json, "sessionId");
    auto id = json.find("id");
    if (id != json.end()) {
        if (!id->is_number_integer()) return std::nullopt;
        message.id = id->get<int64_t>();
        if (auto error = json.find("error"); error != json.end()) {
            message.kind = Message::Kind::Error;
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
    if (!message.payload.is_object()) message.payload = Json::object();
    return message;
}

std::string FormatCommand(int64_t id, std::string_view method, const Json& params, std::string_view sessionId) {
    Json command{{"id", id}, {"method", method}};
    if (!params.is_null()) command["params"] = params;
    if (!sessionId.empty()) command["sessionId"] = sessionId;
    // Replacing invalid UTF-8 keeps a page's broken text from making the command unsendable.
    return command.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool FrameSplitter::Append(std::string_view bytes, std::vector<std::string>& frames) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\0');
        const size_t take = end == std::string_view::npos ? bytes.size() : end;
        if (partial_.size() + take > limit_) {
            partial_.clear();
            return false;
        }
        partial_.append(bytes.substr(0, take));
        if (end == std::string_view::npos) break;
        frames.push_back(std::move(partial_));
        partial_.clear();
        bytes.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace win::cdp
