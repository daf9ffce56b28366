// The messages of Chromium's remote-debugging protocol as they cross the pipe: each is one
// JSON object followed by a NUL byte. A command carries an id, a method, its parameters and,
// for a target's session, the session id; the browser answers with the same id and a result
// or an error, and sends events (a method and parameters, no id) when things happen.
//
// Only this module's own code includes this header: the rest of the system sees the browser
// through browser.h and html_document.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace win::cdp {

using Json = nlohmann::json;

struct Message {
    enum class Kind { Reply, Error, Event };
    Kind kind = Kind::Event;
    int64_t id = 0;          // replies and errors
    std::string method;      // events
    std::string sessionId;   // empty for the browser's own session
    Json payload;            // a reply's result, an event's parameters, an error's object
    std::string errorText;   // errors: the browser's message
};

// A message from the browser, or nullopt when the text is not one (not JSON, not an object,
// or neither an id with a result or error nor a method).
std::optional<Message> ParseMessage(std::string_view text);

// The text of a command (without the terminating NUL).
std::string FormatCommand(int64_t id, std::string_view method, const Json& params, std::string_view sessionId);

// Binary data in messages (screenshots, response bodies) is standard Base64 with "=" fill.
// nullopt for any other character or a broken length.
std::optional<std::string> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view bytes);

// Cuts the byte stream from the browser at NUL bytes. A message longer than the limit
// (a broken or hostile peer) makes Append fail; the connection is then given up.
class FrameSplitter {
public:
    static constexpr size_t kDefaultLimit = size_t{256} << 20;
    explicit FrameSplitter(size_t limit = kDefaultLimit) : limit_(limit) {}
    // Appends received bytes and moves every complete message into `frames`.
    bool Append(std::string_view bytes, std::vector<std::string>& frames);
    size_t Pending() const { return partial_.size(); }

private:
    size_t limit_;
    std::string partial_;
};

}  // namespace win::cdp
